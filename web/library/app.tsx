import { Cat } from "lucide-react";
import { type FormEvent, useEffect, useRef, useState } from "react";
import { z } from "zod";
import { invoke, listen, rejectionMessage } from "../shared/bridge.ts";

// A stand-in for the library window until its real views land: it shows what
// the backend reports and offers the two settings a user may need before
// then (the language and the server address).

const settingsShape = z.object({ locale: z.string(), apiBaseUrl: z.string() }).passthrough();
const stateShape = z.object({ appVersion: z.string(), settings: settingsShape, revision: z.number().optional() }).passthrough();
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
    },
};

export function App() {
    const [state, setState] = useState<AppState | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    const [notice, setNotice] = useState<string | null>(null);
    const [view, setView] = useState<string | null>(null);
    const [address, setAddress] = useState("");
    // Snapshots can arrive out of order; one older than the last applied is stale.
    const lastRevision = useRef(-1);

    function isFresh(snapshot: AppState): boolean {
        if (snapshot.revision === undefined)
            return true;
        if (snapshot.revision <= lastRevision.current)
            return false;
        lastRevision.current = snapshot.revision;
        return true;
    }

    useEffect(() => {
        let active = true;
        const stopNavigate = listen("kobalune://navigate", (payload) => {
            console.info("[library] navigate " + JSON.stringify(payload));
            const parsed = navigateShape.safeParse(payload);
            if (parsed.success)
                setView(parsed.data.view);
        });
        const stopState = listen("kobalune://state", (payload) => {
            const parsed = stateShape.safeParse(payload);
            if (!parsed.success || !isFresh(parsed.data))
                return;
            console.info("[library] state event locale=" + parsed.data.settings.locale);
            setState(parsed.data);
        });

        invoke("get_state").then(
            (answer) => {
                const parsed = stateShape.safeParse(answer);
                if (!parsed.success) {
                    console.info("[library] get_state answered an unexpected shape");
                    return;
                }
                console.info("[library] state " + parsed.data.appVersion + " locale=" + parsed.data.settings.locale + " keys=" + Object.keys(answer as object).join(","));
                if (!active)
                    return;
                setAddress(parsed.data.settings.apiBaseUrl);
                if (isFresh(parsed.data))
                    setState(parsed.data);
            },
            (reason: unknown) => {
                const message = rejectionMessage(reason);
                console.info("[library] get_state failed: " + message);
                if (active)
                    setProblem(message);
            },
        );

        return () => {
            active = false;
            stopNavigate();
            stopState();
        };
    }, []);

    const locale = state?.settings.locale === "en" ? "en" : "tr";
    const t = texts[locale];

    function changeSettings(patch: object) {
        setNotice(null);
        invoke("set_settings", { patch }).then(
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
            </form>
            <ul className="placeholder-status" aria-label="Status">
                <li>{state ? t.version + " " + state.appVersion : t.connecting}</li>
                {view !== null && <li>{t.view}: {view}</li>}
                {notice !== null && <li>{notice}</li>}
                {problem !== null && <li className="placeholder-problem" role="alert">{problem}</li>}
            </ul>
        </main>
    );
}
