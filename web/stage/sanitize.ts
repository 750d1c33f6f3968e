// Cleans the text of a character's SVG picture before it enters the page.
import {
    ALLOWED_ELEMENTS,
    SVG_NS,
    animationTargetForbidden,
    attributeAllowed,
    cleanStyleText,
} from "./svg_rules.ts";

function cleanElement(el: Element): void {
    const local = el.localName;
    for (const attr of Array.from(el.attributes)) {
        if (!attributeAllowed(local, attr.localName, attr.value))
            el.removeAttributeNode(attr);
    }
    if (local === "style")
        el.textContent = cleanStyleText(el.textContent ?? "");
    for (const child of Array.from(el.childNodes)) {
        if (child.nodeType === Node.ELEMENT_NODE) {
            const c = child as Element;
            const keep = c.namespaceURI === SVG_NS
                && ALLOWED_ELEMENTS.has(c.localName)
                && !animationTargetForbidden(c.localName, c.getAttribute("attributeName"));
            if (keep)
                cleanElement(c);
            else
                c.remove();
        } else if (child.nodeType !== Node.TEXT_NODE && child.nodeType !== Node.CDATA_SECTION_NODE) {
            child.remove();
        }
    }
}

/**
 * The cleaned SVG element, imported into this document, or null when the
 * text is not a well-formed SVG document.
 */
export function sanitizeSvg(text: string): SVGSVGElement | null {
    if (typeof DOMParser === "undefined")
        return null;
    const doc = new DOMParser().parseFromString(text, "image/svg+xml");
    const root = doc.documentElement;
    if (!root || root.localName.toLowerCase() !== "svg" || root.namespaceURI !== SVG_NS)
        return null;
    if (doc.getElementsByTagName("parsererror").length > 0)
        return null;
    cleanElement(root);
    root.removeAttribute("width");
    root.removeAttribute("height");
    root.setAttribute("preserveAspectRatio", "xMidYMid meet");
    return document.importNode(root, true) as unknown as SVGSVGElement;
}
