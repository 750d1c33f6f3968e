import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app.tsx";
import { initBridge } from "./bridge.ts";
import "./library.css";

const container = document.getElementById("root");
if (!container)
    throw new Error("The library page has no #root element");

function render(): void {
    createRoot(container!).render(
        <StrictMode>
            <App />
        </StrictMode>,
    );
}

// The page renders even when its bridge cannot start: it then shows what it
// can without the backend.
initBridge().then(render, (error: unknown) => {
    console.error("IPC bridge failed to start", error);
    render();
});
