import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { LibraryRoot } from "./app.tsx";
import { initBridge } from "./bridge.ts";
import "./library.css";

// A forgotten rejection is logged here and goes no further, so it never
// reaches the host as an error.
window.addEventListener("unhandledrejection", (event) => {
    console.warn("Unhandled promise rejection", event.reason);
    event.preventDefault();
});

const container = document.getElementById("root");
if (!container)
    throw new Error("The library page has no #root element");

function render(): void {
    createRoot(container!).render(
        <StrictMode>
            <LibraryRoot />
        </StrictMode>,
    );
}

// The page renders even when its bridge cannot start: commands then fail
// and show their own errors.
initBridge().then(render, (error: unknown) => {
    console.error("IPC bridge failed to start", error);
    render();
});
