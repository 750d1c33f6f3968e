import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app.tsx";
import "./library.css";

const container = document.getElementById("root");
if (!container)
    throw new Error("The library page has no #root element");

createRoot(container).render(
    <StrictMode>
        <App />
    </StrictMode>,
);
