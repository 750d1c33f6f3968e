import { Cat } from "lucide-react";
import { type FormEvent, useEffect, useRef, useState } from "react";
import { z } from "zod";
import { rejectionMessage } from "../shared/bridge.ts";
import { EVENTS, IMPORT_FILE_TYPES } from "../shared/index.ts";
import { ipcBridge, on, pickMediaFiles, useFileDrop } from "./bridge.ts";
import { useStore } from "./store/context.ts";

// A stand-in for the library window until its real views land: it shows what
// the backend reports, offers the two settings a user may need before then
// (the language and the server address), and lists the files the user picks
// or drops onto the window.

const settingsShape = z.object({ locale: z.string(), apiBaseUrl: z.string() }).passthrough();
const stateShape = z.object({ appVersion: z.string(), settings: settingsShape }).passthrough();
const navigateShape = z.object({ view: z.string() }).passthrough();

type AppState = z.infer<typeof stateShape>;

const texts = {
    en: {
        line: "Your library is on its way.",
        connecting: "Connecting…",
        version: "Version",
        view: "View",
        server: "Server address",
        save: "Save",
        saved: "Saved.",
        language: "Türkçe",
        pick: "Choose pictures…",
        picked: "Chosen",
        dropped: "Dropped",
        dropHere: "Drop the files anywhere in this window",
    },
    tr: {
        line: "Kütüphanen yolda.",
        connecting: "Bağlanıyor…",
        version: "Sürüm",
        view: "Görünüm",
        server: "Sunucu adresi",
        save: "Kaydet",
        saved: "Kaydedildi.",
        language: "English",
        pick: "Resim seç…",
        picked: "Seçilenler",
        dropped: "Bırakılanlar",
        dropHere: "Dosyaları bu pencerede herhangi bir yere bırak",
    },
};

export function App() {
    const [state, setState] = useState<AppState | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    const [notice, setNotice] = useState<string | null>(null);
    const [view, setView] = useState<string | null>(null);
    const [address, setAddress] = useState("");
    const [picked, setPicked] = useState<string[] | null>(null);
    const [dropped, setDropped] = useState<string[] | null>(null);
    const [dragging, setDragging] = useState(false);
    const { app } = useStore();

    useEffect(
        () =>
            useFileDrop({
                onEnter: () => {
                    console.info("[library] drag entered");
                    setDragging(true);
                },
                onLeave: () => {
                    console.info("[library] drag left");
                    setDragging(false);
                },
                onDrop: (references) => {
                    console.info("[library] dropped " + JSON.stringify(references));
                    setDragging(false);
                    setDropped(references);
                },
            }),
        [],
    );

    useEffect(() => {
        const stopNavigate = on(EVENTS.navigate, (payload) => {
            console.info("[library] navigate " + JSON.stringify(payload));
            const parsed = navigateShape.safeParse(payload);
            if (parsed.success)
                setView(parsed.data.view);
        });
        return () => {
            void stopNavigate.then((stop) => stop());
        };
    }, []);

    // The store reads the state and follows its events; this page only shows it.
    const seen = useRef(false);
    useEffect(() => {
        if (!app)
            return;
        const parsed = stateShape.safeParse(app);
        if (!parsed.success) {
            console.info("[library] the state has an unexpected shape");
            return;
        }
        if (!seen.current) {
            seen.current = true;
            console.info("[library] state " + parsed.data.appVersion + " locale=" + parsed.data.settings.locale + " keys=" + Object.keys(app).join(","));
            setAddress(parsed.data.settings.apiBaseUrl);
        } else {
            console.info("[library] state event locale=" + parsed.data.settings.locale);
        }
        setState(parsed.data);
    }, [app]);

    const locale = state?.settings.locale === "en" ? "en" : "tr";
    const t = texts[locale];

    function changeSettings(patch: object) {
        setNotice(null);
        ipcBridge.setSettings(patch).then(
            () => {
                console.info("[library] settings saved");
                setProblem(null);
                setNotice(t.saved);
            },
            (reason: unknown) => {
                const message = rejectionMessage(reason);
                console.info("[library] set_settings failed: " + message);
                setProblem(message);
            },
        );
    }

    function pickFiles() {
        pickMediaFiles({ multiple: true, title: t.pick, extensions: IMPORT_FILE_TYPES }).then(
            (references) => {
                console.info("[library] picked " + JSON.stringify(references));
                setPicked(references);
            },
            (reason: unknown) => setProblem(rejectionMessage(reason)),
        );
    }

    function saveAddress(event: FormEvent) {
        event.preventDefault();
        changeSettings({ apiBaseUrl: address });
    }

    return (
        <main className="placeholder">
            <h1 className="placeholder-title">
                <Cat aria-hidden="true" size={28} />
                Kobalune
            </h1>
            <p className="placeholder-line">{t.line}</p>
            <form className="placeholder-form" onSubmit={saveAddress}>
                <label className="placeholder-field">
                    <span>{t.server}</span>
                    <input name="apiBaseUrl" value={address} autoFocus spellCheck={false} onChange={(event) => setAddress(event.target.value)} />
                </label>
                <button type="submit">{t.save}</button>
                <button type="button" onClick={() => changeSettings({ locale: locale === "en" ? "tr" : "en" })}>
                    {t.language}
                </button>
                <button type="button" onClick={pickFiles}>
                    {t.pick}
                </button>
            </form>
            <p className={dragging ? "placeholder-drop placeholder-drop-active" : "placeholder-drop"}>{t.dropHere}</p>
            <ul className="placeholder-status" aria-label="Status">
                <li>{state ? t.version + " " + state.appVersion : t.connecting}</li>
                {view !== null && <li>{t.view}: {view}</li>}
                {notice !== null && <li>{notice}</li>}
                {picked !== null && <li data-testid="picked">{t.picked}: {picked.join(", ")}</li>}
                {dropped !== null && <li data-testid="dropped">{t.dropped}: {dropped.join(", ")}</li>}
                {problem !== null && <li className="placeholder-problem" role="alert">{problem}</li>}
            </ul>
        </main>
    );
}
