// The create wizard: a file of the user's (or several pictures as a frame
// animation) becomes a character on the desktop in five steps. The import
// itself is the backend's; the wizard measures what came in, lets the user
// name it, give it motion, size and a start position, and puts it on screen.
import { ArrowLeft, ArrowRight, Check, Film, ImageIcon, LoaderCircle, PartyPopper, Plus, Upload } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../api.ts";
import { insideShell, ipcBridge, pickMediaFiles, useFileDrop } from "../bridge.ts";
import { localAssetToSource } from "../catalog.ts";
import { useI18n } from "../i18n/index.ts";
import { useStore } from "../store/context.ts";
import { useToast } from "../store/toast.tsx";
import type { LocalAsset, LocalAssetPatch } from "../types.ts";
import { CharacterPreview, Field, PreviewPlayer, Segmented } from "../widgets/index.ts";
import {
    CREATE_STEPS,
    CUSTOM_SIZE,
    type CreateStep,
    drawnBox,
    FRAME_FPS,
    FRAME_PICKER_TYPES,
    isFrameAnimation,
    isStillPicture,
    MOTION_CHOICES,
    naturalSort,
    planFrames,
    probeMedia,
    referenceDisplay,
    SIZE_CHOICES,
    type SizeChoice,
    sizeInPixels,
    START_CELLS,
    type StartCell,
    startPositionFields,
    usableFiles,
} from "./create-logic.ts";
import { FakeDesktop } from "./fake-desktop.tsx";
import { NAME_LIMIT } from "./mine.tsx";
import { PublishForm } from "./publish.tsx";
import { IMPORT_FILE_TYPES } from "../../shared/constants.ts";
import { cutText } from "../../shared/text.ts";

const MINI_WIDTH = 440;
const FPS_DELAY_MS = 250;

export function CreateStepper({ step }: { step: CreateStep }) {
    const { t } = useI18n();
    const current = CREATE_STEPS.indexOf(step);
    return (
        <ol className="stepper">
            {CREATE_STEPS.map((name, index) => {
                const state = index < current ? "is-done" : index === current ? "is-on" : "";
                return (
                    <li key={name} className={`step-dot ${state}`.trim()} aria-current={index === current ? "step" : undefined}>
                        <span className="step-num">{index < current ? <Check size={11} aria-hidden="true" /> : index + 1}</span>
                        <span>{t(`create.steps.${name}`)}</span>
                    </li>
                );
            })}
        </ol>
    );
}

interface UploadStepProps {
    importing: boolean;
    fileOver: boolean;
    onChoose(): void;
    onChooseFrames(): void;
}

function UploadStep({ importing, fileOver, onChoose, onChooseFrames }: UploadStepProps) {
    const { t } = useI18n();
    const classes = ["dropzone"];
    if (fileOver)
        classes.push("is-over");
    if (importing)
        classes.push("is-busy");
    return (
        <div className="create-upload">
            <div className={classes.join(" ")} data-testid="dropzone">
                <div className="dropzone-icon" aria-hidden="true">
                    {importing ? <LoaderCircle size={28} className="spin" /> : <ImageIcon size={28} />}
                </div>
                <h2 className="dropzone-title">{t(importing ? "create.importing" : fileOver ? "create.dropNow" : "create.drop")}</h2>
                <p className="muted small">{t("create.formats")}</p>
                <button type="button" className="btn btn-primary btn-lg" disabled={importing} onClick={onChoose}>
                    <Upload size={18} aria-hidden="true" />
                    {t("create.chooseFile")}
                </button>
            </div>
            <div className="create-alt">
                <button type="button" className="alt-card" disabled={importing} onClick={onChooseFrames}>
                    <Film size={22} aria-hidden="true" />
                    <span>
                        <strong>{t("create.framesTitle")}</strong>
                        <span className="muted small">{t("create.framesBody")}</span>
                    </span>
                </button>
                <div className="alt-card">
                    <PartyPopper size={22} aria-hidden="true" />
                    <span>
                        <strong>{t("create.stillTitle")}</strong>
                        <span className="muted small">{t("create.stillBody")}</span>
                    </span>
                </div>
            </div>
        </div>
    );
}

interface StageProps {
    asset: LocalAsset;
    step: CreateStep;
    size: number;
    cell: StartCell;
    desk: boolean;
    onDesk(desk: boolean): void;
    onCell(cell: StartCell): void;
}

function Stage({ asset, step, size, cell, desk, onDesk, onCell }: StageProps) {
    const { app } = useStore();
    const { t } = useI18n();
    const source = useMemo(() => localAssetToSource(asset), [asset]);
    const preview = <CharacterPreview character={source.character} motion={source.motionPreset} alt={asset.name} />;

    if (step === "size" || step === "position") {
        const display = referenceDisplay(app?.displays);
        const areaWidth = display?.workArea.width || 1920;
        const ratio = display && display.workArea.width && display.workArea.height ? `${display.workArea.width} / ${display.workArea.height}` : "16 / 9";
        // Drawn at MINI_WIDTH the miniature shows the character at this scale;
        // a narrower stage shrinks the miniature, and the character's share of
        // its width stays the same.
        const scale = MINI_WIDTH / areaWidth;
        const box = drawnBox(asset.width, asset.height, size);
        const shown = step === "position" ? cell : "bottom-right";
        return (
            <div className="create-stage">
                <div className="mini-screen" style={{ aspectRatio: ratio }} data-testid="mini-screen">
                    <div className={`mini-char pos-${shown}`} style={{ width: `${((box.width * scale) / MINI_WIDTH) * 100}%`, aspectRatio: `${box.width} / ${box.height}` }}>
                        {preview}
                    </div>
                    <div className="mini-taskbar" />
                    {step === "position" && (
                        <div className="pos-grid" role="radiogroup" aria-label={t("create.startPosition")}>
                            {START_CELLS.map((name) => (
                                <button
                                    key={name}
                                    type="button"
                                    role="radio"
                                    aria-checked={name === cell}
                                    aria-label={t(`create.cells.${name}`)}
                                    className={name === cell ? "pos-cell is-on" : "pos-cell"}
                                    onClick={() => onCell(name)}
                                />
                            ))}
                        </div>
                    )}
                </div>
            </div>
        );
    }
    return (
        <div className="create-stage-col">
            {desk ? <FakeDesktop>{preview}</FakeDesktop> : <div className="create-stage checker">{preview}</div>}
            {step === "preview" && (
                <Segmented
                    size="sm"
                    label={t("preview.background")}
                    value={desk ? "desk" : "clear"}
                    options={[
                        { value: "clear", label: t("preview.transparent") },
                        { value: "desk", label: t("preview.onDesktop") },
                    ]}
                    onChange={(value) => onDesk(value === "desk")}
                />
            )}
        </div>
    );
}

interface PreviewPanelProps {
    asset: LocalAsset;
    onChange(patch: LocalAssetPatch, delayed?: boolean): void;
}

function PreviewPanel({ asset, onChange }: PreviewPanelProps) {
    const { t } = useI18n();
    const [name, setName] = useState(asset.name);
    useEffect(() => setName(asset.name), [asset.name]);
    const still = isStillPicture(asset);
    const frames = isFrameAnimation(asset);
    const chosen = asset.motionPreset && asset.motionPreset !== "none" ? asset.motionPreset : null;
    const picture = useMemo(() => ({ type: "image" as const, src: asset.path }), [asset.path]);
    const sizeText = asset.width && asset.height ? `${asset.width} × ${asset.height}px` : t("create.sizeUnknown");
    const kindText = frames ? t("mine.frames", { count: asset.frames?.length ?? 0 }) : asset.assetType.toUpperCase();
    const fps = asset.fps || FRAME_FPS;

    const saveName = () => {
        const trimmed = name.trim();
        if (trimmed !== "" && trimmed !== asset.name)
            onChange({ name: trimmed });
    };

    const motionOption = (preset: string | null) => {
        const on = preset === chosen;
        return (
            <button
                key={preset ?? "still"}
                type="button"
                role="radio"
                aria-checked={on}
                className={on ? "motion-opt is-on" : "motion-opt"}
                onClick={() => onChange({ motionPreset: preset })}
            >
                <span className="motion-thumb checker">
                    <PreviewPlayer anim={picture} motion={preset} />
                </span>
                <span>{t(preset ? `motions.${preset}` : "create.still")}</span>
            </button>
        );
    };

    return (
        <div className="create-panel">
            <Field label={t("common.name")}>
                <input className="input" value={name} onChange={(event) => setName(cutText(event.target.value, NAME_LIMIT))} onBlur={saveName} />
            </Field>
            <p className="muted small" data-testid="asset-facts">
                {sizeText} · {kindText}
            </p>
            {still && (
                <>
                    <h3 className="panel-title">{t("create.bringToLife")}</h3>
                    <div className="motion-grid" role="radiogroup" aria-label={t("create.motion")}>
                        {motionOption(null)}
                        {MOTION_CHOICES.map((preset) => motionOption(preset))}
                    </div>
                </>
            )}
            {frames && (
                <label className="slider slider-wide">
                    <span className="field-label">{t("onscreen.speed")}</span>
                    <input
                        type="range"
                        min={1}
                        max={30}
                        step={1}
                        value={fps}
                        aria-label={t("onscreen.speed")}
                        onChange={(event) => onChange({ fps: Number(event.target.value) }, true)}
                    />
                    <span className="slider-value">{fps} fps</span>
                </label>
            )}
        </div>
    );
}

function SizePanel({ choice, custom, onChoice, onCustom }: { choice: SizeChoice; custom: number; onChoice(choice: SizeChoice): void; onCustom(size: number): void }) {
    const { t } = useI18n();
    return (
        <div className="create-panel">
            <h3 className="panel-title">{t("create.howBig")}</h3>
            <Segmented size="lg" label={t("onscreen.size")} value={choice} options={SIZE_CHOICES.map((value) => ({ value, label: t(`sizes.${value}`) }))} onChange={onChoice} />
            {choice === "custom" && (
                <label className="slider slider-wide">
                    <input
                        type="range"
                        min={CUSTOM_SIZE.min}
                        max={CUSTOM_SIZE.max}
                        step={CUSTOM_SIZE.step}
                        value={custom}
                        aria-label={t("sizes.custom")}
                        onChange={(event) => onCustom(Number(event.target.value))}
                    />
                    <span className="slider-value">{custom}px</span>
                </label>
            )}
            <p className="muted small">{t("create.resizeHint")}</p>
        </div>
    );
}

export function CreateWizard() {
    const { addSource, navigate } = useStore();
    const { app } = useStore();
    const { t } = useI18n();
    const toast = useToast();
    const [step, setStep] = useState<CreateStep>("upload");
    const [asset, setAsset] = useState<LocalAsset | null>(null);
    const [importing, setImporting] = useState(false);
    const [fileOver, setFileOver] = useState(false);
    const [desk, setDesk] = useState(false);
    const [sizeChoice, setSizeChoice] = useState<SizeChoice>("medium");
    const [customSize, setCustomSize] = useState<number>(CUSTOM_SIZE.start);
    const [cell, setCell] = useState<StartCell>("bottom-right");
    const [adding, setAdding] = useState(false);
    const fpsTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const fpsPending = useRef<(() => void) | null>(null);
    const importingRef = useRef(false);
    const stepRef = useRef(step);
    stepRef.current = step;
    const live = useRef(true);

    useEffect(() => {
        live.current = true;
        return () => {
            live.current = false;
            // A rate still waiting for the slider to settle is kept, not dropped.
            if (fpsTimer.current)
                clearTimeout(fpsTimer.current);
            fpsTimer.current = null;
            fpsPending.current?.();
        };
    }, []);

    const takeIn = useCallback(
        async (references: readonly string[]) => {
            if (references.length === 0 || importingRef.current)
                return;
            const paths = usableFiles(references, insideShell);
            if (paths.length === 0) {
                toast.error(t("create.unsupported"));
                return;
            }
            importingRef.current = true;
            setImporting(true);
            try {
                let imported: LocalAsset;
                if (paths.length >= 2) {
                    const plan = planFrames(paths, t("create.defaultAnimation"));
                    if (plan.capped)
                        toast.info(t("create.firstFrames", { count: plan.paths.length }));
                    imported = await ipcBridge.importLocalFrames<LocalAsset>(plan.paths, plan.name, FRAME_FPS);
                } else {
                    imported = await ipcBridge.importLocalFile<LocalAsset>(paths[0]!);
                }
                try {
                    const measured = await probeMedia(imported, t);
                    if (measured.width > 0 && measured.height > 0)
                        imported = await ipcBridge.updateLocalAsset<LocalAsset>(imported.id, { width: measured.width, height: measured.height });
                } catch (error) {
                    toast.error(errorText(error));
                }
                if (!live.current)
                    return;
                setAsset(imported);
                setStep("preview");
            } catch (error) {
                toast.error(t("create.importFailed", { error: errorText(error) }));
            } finally {
                importingRef.current = false;
                if (live.current)
                    setImporting(false);
            }
        },
        [t, toast],
    );
    const takeInRef = useRef(takeIn);
    takeInRef.current = takeIn;

    useEffect(
        () =>
            useFileDrop({
                onEnter: () => {
                    console.info("[library] drag entered");
                    if (stepRef.current === "upload")
                        setFileOver(true);
                },
                onLeave: () => setFileOver(false),
                onDrop: (references) => {
                    console.info("[library] dropped " + JSON.stringify(references));
                    setFileOver(false);
                    if (stepRef.current === "upload")
                        void takeInRef.current(references);
                },
            }),
        [],
    );

    const choose = () => {
        if (importingRef.current)
            return;
        pickMediaFiles({ title: t("create.pickFile"), extensions: IMPORT_FILE_TYPES }).then(
            (references) => {
                console.info("[library] picked " + JSON.stringify(references));
                void takeIn(references);
            },
            (error: unknown) => toast.error(errorText(error)),
        );
    };

    const chooseFrames = () => {
        if (importingRef.current)
            return;
        pickMediaFiles({ multiple: true, title: t("create.pickFrames"), extensions: FRAME_PICKER_TYPES }).then(
            (references) => {
                console.info("[library] picked " + JSON.stringify(references));
                if (references.length === 1) {
                    toast.info(t("create.needTwoFrames"));
                    return;
                }
                void takeIn(naturalSort(references));
            },
            (error: unknown) => toast.error(errorText(error)),
        );
    };

    const sendChange = useCallback(
        (id: string, patch: LocalAssetPatch) => {
            ipcBridge.updateLocalAsset<LocalAsset>(id, patch).then(
                (updated) => {
                    if (live.current)
                        setAsset((current) => (current && current.id === updated.id ? { ...current, ...updated } : current));
                },
                (error: unknown) => toast.error(errorText(error)),
            );
        },
        [toast],
    );

    const changeAsset = (patch: LocalAssetPatch, delayed = false) => {
        if (!asset)
            return;
        const id = asset.id;
        setAsset({ ...asset, ...patch });
        if (!delayed) {
            sendChange(id, patch);
            return;
        }
        if (fpsTimer.current)
            clearTimeout(fpsTimer.current);
        const send = () => {
            fpsTimer.current = null;
            fpsPending.current = null;
            sendChange(id, patch);
        };
        fpsPending.current = send;
        fpsTimer.current = setTimeout(send, FPS_DELAY_MS);
    };

    const reset = () => {
        setAsset(null);
        setStep("upload");
        setSizeChoice("medium");
        setCell("bottom-right");
    };

    const size = sizeInPixels(sizeChoice, customSize);

    const addToDesktop = async () => {
        if (!asset || adding)
            return;
        setAdding(true);
        const overlay = await addSource(localAssetToSource(asset), "create", { size, ...startPositionFields(cell, app?.displays, size) });
        if (!live.current)
            return;
        setAdding(false);
        if (overlay)
            setStep("done");
    };

    let body;
    if (step === "upload" || !asset) {
        body = <UploadStep importing={importing} fileOver={fileOver} onChoose={choose} onChooseFrames={chooseFrames} />;
    } else {
        let panel;
        if (step === "preview")
            panel = <PreviewPanel asset={asset} onChange={changeAsset} />;
        else if (step === "size")
            panel = <SizePanel choice={sizeChoice} custom={customSize} onChoice={setSizeChoice} onCustom={setCustomSize} />;
        else if (step === "position")
            panel = (
                <div className="create-panel">
                    <h3 className="panel-title">{t("create.whereStart")}</h3>
                    <p className="muted small">{t("create.whereHint")}</p>
                </div>
            );
        else
            panel = (
                <div className="create-panel">
                    <div className="done-hero">
                        <div className="done-emoji" aria-hidden="true">
                            🎉
                        </div>
                        <h2>{t("create.doneTitle", { name: asset.name })}</h2>
                        <p className="muted">{t("create.doneBody")}</p>
                        <div className="row-btns">
                            <button type="button" className="btn btn-soft" onClick={() => navigate("onscreen")}>
                                {t("create.adjust")}
                            </button>
                            <button type="button" className="btn btn-ghost" onClick={reset}>
                                <Plus size={16} aria-hidden="true" />
                                {t("create.another")}
                            </button>
                        </div>
                    </div>
                    <PublishForm asset={asset} />
                </div>
            );
        const back = step === "preview" ? reset : () => setStep(step === "position" ? "size" : "preview");
        body = (
            <>
                <div className="create-body">
                    <Stage asset={asset} step={step} size={size} cell={cell} desk={desk} onDesk={setDesk} onCell={setCell} />
                    {panel}
                </div>
                {step !== "done" && (
                    <div className="create-nav">
                        <button type="button" className="btn btn-ghost" onClick={back}>
                            <ArrowLeft size={16} aria-hidden="true" />
                            {t(step === "preview" ? "create.startOver" : "common.back")}
                        </button>
                        {step === "position" ? (
                            <button type="button" className="btn btn-primary btn-lg" disabled={adding} aria-busy={adding} onClick={() => void addToDesktop()}>
                                {adding ? <LoaderCircle size={18} className="spin" aria-hidden="true" /> : <Plus size={18} aria-hidden="true" />}
                                {t("card.addToScreen")}
                            </button>
                        ) : (
                            <button type="button" className="btn btn-primary" onClick={() => setStep(step === "preview" ? "size" : "position")}>
                                {t("common.next")}
                                <ArrowRight size={16} aria-hidden="true" />
                            </button>
                        )}
                    </div>
                )}
            </>
        );
    }

    return (
        <div className="view view-create">
            <header className="view-head">
                <div>
                    <h1 className="view-title">{t("nav.create")}</h1>
                    <p className="view-sub">{t("create.sub")}</p>
                </div>
            </header>
            <CreateStepper step={step} />
            {body}
        </div>
    );
}
