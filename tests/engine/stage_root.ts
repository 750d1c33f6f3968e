// A stage page's stylesheet and root element, as the stage controller puts
// them into the page, for engine pages that test parts of it alone.
import { PAGE_CSS } from "../../web/stage/controller.ts";

export function stageRoot(): HTMLDivElement {
    const style = document.createElement("style");
    style.textContent = PAGE_CSS;
    document.head.appendChild(style);
    const root = document.createElement("div");
    root.id = "stage";
    document.body.appendChild(root);
    return root;
}
