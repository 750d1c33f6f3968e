// The string-level rules of the SVG sanitizer: which elements, attribute
// values and style texts a character picture may keep. Kept free of the DOM
// so they can be checked without a browser; sanitize.ts applies them to a
// parsed document.

export const SVG_NS = "http://www.w3.org/2000/svg";

/** SVG elements a picture may contain, by local name. Everything else goes. */
export const ALLOWED_ELEMENTS: ReadonlySet<string> = new Set([
    "svg", "g", "defs", "desc", "title", "symbol", "use", "image", "switch", "a", "view",
    "path", "rect", "circle", "ellipse", "line", "polyline", "polygon",
    "text", "tspan", "textPath",
    "linearGradient", "radialGradient", "stop", "pattern", "clipPath", "mask", "marker",
    "filter", "feBlend", "feColorMatrix", "feComponentTransfer", "feComposite", "feConvolveMatrix",
    "feDiffuseLighting", "feDisplacementMap", "feDistantLight", "feDropShadow", "feFlood",
    "feFuncA", "feFuncB", "feFuncG", "feFuncR", "feGaussianBlur", "feImage", "feMerge",
    "feMergeNode", "feMorphology", "feOffset", "fePointLight", "feSpecularLighting",
    "feSpotLight", "feTile", "feTurbulence",
    "style", "animate", "animateMotion", "animateTransform", "set", "mpath",
]);

const ANIMATION_ELEMENTS: ReadonlySet<string> = new Set(["animate", "animateMotion", "animateTransform", "set", "animateColor"]);

/** Elements whose href may hold an embedded raster picture. */
const IMAGE_ELEMENTS: ReadonlySet<string> = new Set(["image", "feImage"]);

// ASCII whitespace and C0 controls (and DEL), which URL parsers skip or strip.
// eslint-disable-next-line no-control-regex
const INVISIBLE = /[\u0000-\u0020\u007f]/g;

/** A value as a URL parser would see its scheme: no spaces or controls, lower case. */
export function normaliseUrlText(value: string): string {
    return value.replace(INVISIBLE, "").toLowerCase();
}

const EMBEDDED_IMAGE = /^data:image\/(png|gif|jpeg|webp)[;,]/;

/** Whether an href may stay on the given element. */
export function hrefAllowed(element: string, value: string): boolean {
    const v = normaliseUrlText(value);
    if (v.startsWith("#"))
        return true;
    return IMAGE_ELEMENTS.has(element) && EMBEDDED_IMAGE.test(v);
}

/** Whether every CSS url(...) reference in a text points inside the picture. */
function urlTarget(inner: string): string {
    return normaliseUrlText(inner).replace(/^['"]/, "");
}

function urlAllowed(inner: string): boolean {
    const target = urlTarget(inner);
    return target.startsWith("#") || EMBEDDED_IMAGE.test(target);
}

const URL_REF = /url\s*\(([^)]*)\)?/gi;

/**
 * Whether an attribute (by local name, lower-cased) with this value may stay
 * on an element (by local name). Attributes of every namespace are judged by
 * their local name.
 */
export function attributeAllowed(element: string, name: string, value: string): boolean {
    const n = name.toLowerCase();
    if (n.startsWith("on"))
        return false;
    const v = normaliseUrlText(value);
    if (v.includes("javascript:") || v.includes("vbscript:"))
        return false;
    if (n === "href" || n === "src")
        return hrefAllowed(element, value);
    if (n === "style") {
        // Style attributes are not rewritten; a suspicious one goes whole.
        if (value.includes("\\") || /@import|image-set|expression\s*\(|:host|position\s*:\s*fixed/i.test(value))
            return false;
    }
    if (/image-set/i.test(value))
        return false;
    for (const match of value.matchAll(URL_REF)) {
        if (!urlAllowed(match[1] ?? ""))
            return false;
    }
    return true;
}

/**
 * Whether a SMIL animation element must go: one that animates an href, an
 * event handler or a style would put back what the attribute rules removed.
 */
export function animationTargetForbidden(element: string, attributeName: string | null): boolean {
    if (!ANIMATION_ELEMENTS.has(element))
        return false;
    if (element === "animateMotion")
        return false;
    if (attributeName === null)
        return false;
    const local = (attributeName.trim().split(":").pop() ?? "").toLowerCase();
    return local === "href" || local === "src" || local.startsWith("on") || local === "style";
}

/**
 * The text of a style element made safe, or "" when it can't be: escapes,
 * image-set and imports are not allowed, outside url() references become
 * none, and selectors or positions that could reach outside the picture's
 * box are neutralised.
 */
export function cleanStyleText(text: string): string {
    if (text.includes("\\") || /image-set|expression\s*\(/i.test(text))
        return "";
    let css = text.replace(/@import[^;]*;?/gi, "");
    if (/@import/i.test(css))
        return "";
    css = css.replace(/url\s*\(([^)]*)\)?/gi, (whole, inner: string) => (urlAllowed(inner) ? whole : "none"));
    // A selector that can't match anything drops the rule.
    css = css.replace(/:host(-context)?|::?part\b/gi, ":not(*)");
    css = css.replace(/position\s*:\s*fixed/gi, "position: static");
    return css;
}
