// My characters: what this computer has imported (the local library) and,
// with an account and a connection, what the account has uploaded, with
// their review status. Both kinds can be renamed, deleted and put on screen.
import { Check, LoaderCircle, Pencil, Plus, Trash2 } from "lucide-react";
import { type KeyboardEvent, useEffect, useRef, useState } from "react";
import { formatBytes, formatRelativeTime } from "../../shared/constants.ts";
import { cutText } from "../../shared/text.ts";
import { type AssetSummary, errorText } from "../api.ts";
import { ipcBridge } from "../bridge.ts";
import { localAssetToSource } from "../catalog.ts";
import { useI18n } from "../i18n/index.ts";
import { useAsync } from "../store/async.ts";
import { useConfirm } from "../store/confirm.tsx";
import { useStore } from "../store/context.ts";
import { useToast } from "../store/toast.tsx";
import type { LocalAsset } from "../types.ts";
import { AssetPreview, CardGrid, CharacterPreview, EmptyState, SectionHead } from "../widgets/index.ts";

export const NAME_LIMIT = 60;
export const UPLOADS_PAGE_LIMIT = 60;

export const STATUS_TONES: Readonly<Record<string, string>> = {
    draft: "muted",
    processing: "info",
    pending_review: "warn",
    published: "ok",
    rejected: "bad",
    blocked: "bad",
    reported: "warn",
};

/** Uploads that cannot go on screen until the server is done with them. */
const NOT_ADDABLE = new Set(["processing", "blocked"]);

function timestampOf(text: string): number {
    const value = Date.parse(text);
    return Number.isNaN(value) ? Date.now() : value;
}

export interface InlineNameProps {
    value: string;
    onSave(name: string): Promise<unknown>;
}

/** A name with a pencil that turns it into a small editor; a failed save keeps the editor open. */
export function InlineName({ value, onSave }: InlineNameProps) {
    const { t } = useI18n();
    const [editing, setEditing] = useState(false);
    const [text, setText] = useState(value);
    const [saving, setSaving] = useState(false);
    const input = useRef<HTMLInputElement>(null);
    // Enter saves and the editor then loses focus: one save only.
    const busy = useRef(false);

    useEffect(() => setText(value), [value]);
    useEffect(() => {
        if (editing)
            input.current?.select();
    }, [editing]);

    const close = () => {
        setEditing(false);
        setText(value);
    };

    const save = async () => {
        if (busy.current)
            return;
        const name = cutText(text.trim(), NAME_LIMIT);
        if (name === "" || name === value) {
            close();
            return;
        }
        busy.current = true;
        setSaving(true);
        try {
            await onSave(name);
            setEditing(false);
        } catch {
            // The caller has told the user; the edited text stays for another try.
        } finally {
            busy.current = false;
            setSaving(false);
        }
    };

    const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
        if (event.key === "Enter") {
            event.preventDefault();
            void save();
        } else if (event.key === "Escape") {
            event.stopPropagation();
            close();
        }
    };

    if (!editing) {
        return (
            <div className="inline-name">
                <span className="card-name">{value}</span>
                <button type="button" className="icon-btn icon-btn-sm" aria-label={t("mine.renameAria", { name: value })} onClick={() => setEditing(true)}>
                    <Pencil size={13} aria-hidden="true" />
                </button>
            </div>
        );
    }
    return (
        <div className="inline-name is-editing">
            <input
                ref={input}
                className="input input-sm"
                value={text}
                aria-label={t("common.name")}
                autoFocus
                onChange={(event) => setText(cutText(event.target.value, NAME_LIMIT))}
                onKeyDown={onKeyDown}
                onBlur={() => void save()}
            />
            {saving ? <LoaderCircle size={14} className="spin" aria-hidden="true" /> : <Check size={14} aria-hidden="true" />}
        </div>
    );
}

interface CardCalls {
    /** Saves a new name; the card's own record follows from the answer. */
    rename(name: string): Promise<void>;
    /** Deletes the item where it lives. */
    remove(): Promise<unknown>;
    /** Takes the card out of its list. */
    removed(): void;
    add(): Promise<unknown>;
}

/**
 * What both kinds of card do with their item: rename (a failure is told and
 * keeps the editor open), delete after the confirmation with `body`, and add
 * to the screen with the button busy meanwhile.
 */
function useCardActions(name: string, body: string, calls: CardCalls) {
    const { confirm } = useConfirm();
    const { t } = useI18n();
    const toast = useToast();
    const [busy, setBusy] = useState(false);

    const rename = async (newName: string) => {
        try {
            await calls.rename(newName);
        } catch (error) {
            toast.error(errorText(error));
            throw error;
        }
    };

    const remove = async () => {
        if (!(await confirm({ title: t("mine.deleteTitle", { name }), body: t(body), confirmLabel: t("common.delete"), danger: true })))
            return;
        try {
            await calls.remove();
            calls.removed();
            toast.info(t("mine.deleted", { name }));
        } catch (error) {
            toast.error(errorText(error));
        }
    };

    const add = async () => {
        setBusy(true);
        try {
            await calls.add();
        } finally {
            setBusy(false);
        }
    };

    return { busy, rename, remove: () => void remove(), add: () => void add() };
}

function DeleteButton({ name, onClick }: { name: string; onClick(): void }) {
    const { t } = useI18n();
    return (
        <button type="button" className="icon-btn icon-btn-sm danger" aria-label={t("mine.deleteAria", { name })} onClick={onClick}>
            <Trash2 size={14} aria-hidden="true" />
        </button>
    );
}

function AddSmallButton({ busy, disabled, onClick }: { busy: boolean; disabled?: boolean; onClick(): void }) {
    const { t } = useI18n();
    return (
        <button type="button" className="btn btn-primary btn-sm" disabled={busy || disabled} aria-busy={busy} onClick={onClick}>
            {busy ? <LoaderCircle size={14} className="spin" aria-hidden="true" /> : <Plus size={14} aria-hidden="true" />}
            <span>{t("common.add")}</span>
        </button>
    );
}

export interface LocalAssetCardProps {
    asset: LocalAsset;
    onChanged(asset: LocalAsset): void;
    onDeleted(): void;
}

export function LocalAssetCard({ asset, onChanged, onDeleted }: LocalAssetCardProps) {
    const { addSource } = useStore();
    const { t, locale } = useI18n();
    const source = localAssetToSource(asset);
    const badge = asset.assetType === "frames" ? t("mine.frames", { count: asset.frames?.length ?? 0 }) : asset.assetType.toUpperCase();
    const actions = useCardActions(asset.name, "mine.deleteLocalBody", {
        rename: async (name) => onChanged(await ipcBridge.updateLocalAsset<LocalAsset>(asset.id, { name })),
        remove: () => ipcBridge.deleteLocalAsset(asset.id),
        removed: onDeleted,
        add: () => addSource(source, "library"),
    });

    return (
        <div className="card card-md card-local" data-asset-id={asset.id}>
            <div className="card-media checker">
                <CharacterPreview character={source.character} motion={source.motionPreset} alt={asset.name} lazy />
                <div className="card-badges">
                    <span className="badge">{badge}</span>
                </div>
            </div>
            <div className="card-body">
                <div className="card-text">
                    <InlineName value={asset.name} onSave={actions.rename} />
                    <div className="card-meta">
                        <span>{formatBytes(asset.fileSize)}</span>
                        <span>{formatRelativeTime(timestampOf(asset.createdAt), Date.now(), locale)}</span>
                    </div>
                </div>
                <div className="card-actions">
                    <DeleteButton name={asset.name} onClick={actions.remove} />
                    <AddSmallButton busy={actions.busy} onClick={actions.add} />
                </div>
            </div>
        </div>
    );
}

export interface UploadCardProps {
    asset: AssetSummary;
    onRemoved(): void;
    onRenamed(name: string): void;
}

export function UploadCard({ asset, onRemoved, onRenamed }: UploadCardProps) {
    const { api, addToScreen, openDetail } = useStore();
    const { t, locale } = useI18n();
    const status = String(asset.status ?? "");
    const tone = STATUS_TONES[status] ?? "muted";
    const actions = useCardActions(asset.name, "mine.deleteCloudBody", {
        rename: async (name) => {
            await api.updateAsset(asset.id, { name });
            onRenamed(name);
        },
        remove: () => api.deleteAsset(asset.id),
        removed: onRemoved,
        add: () => addToScreen(asset, "library"),
    });

    return (
        <div className="card card-md card-upload" data-asset-id={asset.id}>
            <button type="button" className="card-media checker" aria-label={t("card.openAria", { name: asset.name })} onClick={() => openDetail(asset)}>
                <AssetPreview asset={asset} />
                <div className="card-badges">
                    <span className={`badge status status-${tone}`}>{t(`status.${status}`)}</span>
                </div>
            </button>
            <div className="card-body">
                <div className="card-text">
                    <InlineName value={asset.name} onSave={actions.rename} />
                    <div className="card-meta">
                        <span>{t(`visibility.${asset.visibility}`)}</span>
                        <span>{formatRelativeTime(timestampOf(asset.createdAt), Date.now(), locale)}</span>
                    </div>
                    {status === "rejected" && asset.rejectionReason && (
                        <p className="inline-error">{t("mine.rejectReason", { reason: asset.rejectionReason })}</p>
                    )}
                </div>
                <div className="card-actions">
                    <DeleteButton name={asset.name} onClick={actions.remove} />
                    <AddSmallButton busy={actions.busy} disabled={NOT_ADDABLE.has(status)} onClick={actions.add} />
                </div>
            </div>
        </div>
    );
}

function LocalSkeleton() {
    return (
        <div className="card-grid">
            <div className="card card-md is-skeleton" aria-hidden="true">
                <div className="card-media skeleton" />
            </div>
        </div>
    );
}

export function MyCharactersView() {
    const { api, online, app, navigate, dataVersion } = useStore();
    const { t } = useI18n();
    const toast = useToast();
    const [local, setLocal] = useState<LocalAsset[] | null>(null);
    const [uploads, setUploads] = useState<AssetSummary[]>([]);
    const token = app?.account?.token ?? null;
    const showUploads = online === true && Boolean(token);

    useEffect(() => {
        let live = true;
        ipcBridge.listLocalAssets<LocalAsset[]>().then(
            (list) => {
                if (live)
                    setLocal(Array.isArray(list) ? list : []);
            },
            (error: unknown) => {
                if (!live)
                    return;
                setLocal([]);
                toast.error(errorText(error));
            },
        );
        return () => {
            live = false;
        };
        // Read once per visit of the view.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);

    const loaded = useAsync<AssetSummary[]>(
        async () => (showUploads ? (await api.myAssets(1, UPLOADS_PAGE_LIMIT)).items : []),
        [online, token, dataVersion],
    );
    useEffect(() => {
        if (loaded.data)
            setUploads(loaded.data);
    }, [loaded.data]);

    let localSection;
    if (local === null)
        localSection = <LocalSkeleton />;
    else if (local.length === 0)
        localSection = (
            <EmptyState
                emoji="📂"
                title={t("mine.emptyTitle")}
                body={t("mine.emptyBody")}
                action={<button type="button" className="btn btn-soft" onClick={() => navigate("create")}>{t("mine.uploadSomething")}</button>}
            />
        );
    else
        localSection = (
            <div className="card-grid">
                {local.map((asset) => (
                    <LocalAssetCard
                        key={asset.id}
                        asset={asset}
                        onChanged={(changed) => setLocal((list) => list && list.map((item) => (item.id === changed.id ? changed : item)))}
                        onDeleted={() => setLocal((list) => list && list.filter((item) => item.id !== asset.id))}
                    />
                ))}
            </div>
        );

    let uploadSection = null;
    if (showUploads) {
        let content;
        if (loaded.loading && !loaded.data)
            content = <CardGrid items={[]} loading skeletons={3} />;
        else if (loaded.error)
            content = <p className="inline-error">{errorText(loaded.error)}</p>;
        else if (uploads.length === 0)
            content = <p className="muted">{t("mine.cloudEmpty")}</p>;
        else
            content = (
                <div className="card-grid">
                    {uploads.map((asset) => (
                        <UploadCard
                            key={asset.id}
                            asset={asset}
                            onRemoved={() => setUploads((list) => list.filter((item) => item.id !== asset.id))}
                            onRenamed={(name) => setUploads((list) => list.map((item) => (item.id === asset.id ? { ...item, name } : item)))}
                        />
                    ))}
                </div>
            );
        uploadSection = (
            <section className="mine-section mine-cloud">
                <SectionHead title={t("mine.cloudTitle")} subtitle={t("mine.cloudSub")} />
                {content}
            </section>
        );
    }

    return (
        <div className="view view-mine">
            <header className="view-head">
                <div>
                    <h1 className="view-title">{t("nav.mine")}</h1>
                    <p className="view-sub">{t("mine.sub")}</p>
                </div>
                <div className="view-head-side">
                    <button type="button" className="btn btn-primary" onClick={() => navigate("create")}>
                        <Plus size={16} aria-hidden="true" />
                        {t("nav.create")}
                    </button>
                </div>
            </header>
            <section className="mine-section mine-local">
                <SectionHead title={t("mine.localTitle")} subtitle={t("mine.localSub")} />
                {localSection}
            </section>
            {uploadSection}
        </div>
    );
}
