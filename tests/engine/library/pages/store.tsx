// The library page's store and its providers, mounted on their own with the
// page's stylesheet, for the tests. `window.__store` holds what the views
// would use: the store's latest value, the toasts, the confirmation, the
// loaders. The page shows a few of the store's values as text too.
//
// Session storage "kobalune.test.fastClock" = N makes the store's long waits
// (the health check's and the device sign-in's back-off) N times shorter, so
// a test sees whole back-off sequences; the waits asked for are kept in
// `window.__waits`.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { initBridge } from "../../../../web/library/bridge.ts";
import { loadSeedCatalog, seedAsset } from "../../../../web/library/catalog.ts";
import { I18nProvider } from "../../../../web/library/i18n/index.ts";
import "../../../../web/library/library.css";
import { ConfirmProvider, useConfirm } from "../../../../web/library/store/confirm.tsx";
import { useStore } from "../../../../web/library/store/context.ts";
import { loadAssets, loadCategories, loadHome, loadSuggestions } from "../../../../web/library/store/loaders.ts";
import { Modal } from "../../../../web/library/store/modal.tsx";
import type { Timers } from "../../../../web/library/store/health.ts";
import { StoreProvider } from "../../../../web/library/store/store.tsx";
import { ToastProvider, useToast } from "../../../../web/library/store/toast.tsx";

declare global {
    interface Window {
        __store?: unknown;
        __waits?: number[];
    }
}

const factor = Number(sessionStorage.getItem("kobalune.test.fastClock") || "1");
window.__waits = [];
const start = Date.now();
const timers: Timers = {
    now: () => start + (Date.now() - start) * factor,
    setTimeout(fn, ms) {
        window.__waits!.push(ms);
        return window.setTimeout(fn, ms / factor);
    },
    clearTimeout: (handle) => window.clearTimeout(handle as number),
};

/** The built-in catalog's record of a slug, as the views get it. */
async function seed(slug: string, locale = "tr") {
    const catalog = await loadSeedCatalog();
    const entry = catalog.entries.find((candidate) => candidate.slug === slug);
    if (!entry)
        throw new Error("no catalog entry " + slug);
    return seedAsset(entry, catalog, locale);
}

function Probe() {
    const store = useStore();
    const toast = useToast();
    const { confirm } = useConfirm();
    window.__store = { store, toast, confirm, loadHome, loadAssets, loadCategories, loadSuggestions, seed };
    const { app, online, dataVersion, favorites, route } = store;
    const [sheet, setSheet] = useState(false);
    return (
        <main className="main-scroll">
            <button type="button" data-testid="open-sheet" onClick={() => setSheet(true)}>
                Open the sheet
            </button>
            <Modal open={sheet} onClose={() => setSheet(false)} variant="sheet" title="A sheet">
                <input data-testid="sheet-first" />
                <button type="button" data-autofocus data-testid="sheet-button">
                    Inside
                </button>
                <button type="button" data-testid="sheet-last">
                    Last
                </button>
            </Modal>
            <dl>
                <dt>online</dt>
                <dd data-testid="online">{String(online)}</dd>
                <dt>data version</dt>
                <dd data-testid="data-version">{dataVersion}</dd>
                <dt>account</dt>
                <dd data-testid="account">{app?.account?.token ? (app.account.isAnonymous ? "device" : "registered") : "none"}</dd>
                <dt>on screen</dt>
                <dd data-testid="onscreen">{app ? app.overlays.length : "-"}</dd>
                <dt>favourites</dt>
                <dd data-testid="favorites">{Object.keys(favorites.items).join(",")}</dd>
                <dt>pending</dt>
                <dd data-testid="pending">{JSON.stringify(favorites.pending)}</dd>
                <dt>route</dt>
                <dd data-testid="route">{route}</dd>
            </dl>
        </main>
    );
}

function render() {
    createRoot(document.getElementById("root")!).render(
        <I18nProvider>
            <ToastProvider>
                <ConfirmProvider>
                    <StoreProvider timers={timers}>
                        <Probe />
                    </StoreProvider>
                </ConfirmProvider>
            </ToastProvider>
        </I18nProvider>,
    );
}

initBridge().then(render, render);
