import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app.tsx";
import { initBridge } from "./bridge.ts";
import { I18nProvider } from "./i18n/index.ts";
import { ConfirmProvider } from "./store/confirm.tsx";
import { StoreProvider } from "./store/store.tsx";
import { ToastProvider } from "./store/toast.tsx";
import "./library.css";

const container = document.getElementById("root");
if (!container)
    throw new Error("The library page has no #root element");

function render(): void {
    // The store shows notices and asks questions, so those two wrap it.
    createRoot(container!).render(
        <StrictMode>
            <I18nProvider>
                <ToastProvider>
                    <ConfirmProvider>
                        <StoreProvider>
                            <App />
                        </StoreProvider>
                    </ConfirmProvider>
                </ToastProvider>
            </I18nProvider>
        </StrictMode>,
    );
}

// The page renders even when its bridge cannot start: it then shows what it
// can without the backend.
initBridge().then(render, (error: unknown) => {
    console.error("IPC bridge failed to start", error);
    render();
});
