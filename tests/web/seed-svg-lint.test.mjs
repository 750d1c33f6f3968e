// The stage page inlines the seed pictures into one document, many at a time,
// and runs them through its sanitizer. A picture therefore has to animate
// itself with CSS alone, reach nothing outside its own file, keep every name
// it defines under its own prefix so that two pictures never restyle each
// other, and sit on the same canvas as the other states of its character so
// that a change of state neither moves nor rescales it. The XML is read
// loosely with regular expressions: these files are small and hand-drawn, and
// the checks only need tags, attributes and the one style sheet.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

const here = import.meta.dirname ?? decodeURIComponent(new URL(".", import.meta.url).pathname);
const seedDir = path.resolve(here, "../../seed");

const SVG_NAMESPACE = "http://www.w3.org/2000/svg";
const SMIL_ELEMENTS = new Set(["animate", "animateTransform", "animateMotion", "animateColor", "set"]);
const SHORTHAND_KEYWORDS = new Set([
    "infinite", "normal", "reverse", "alternate", "alternate-reverse", "none", "forwards", "backwards",
    "both", "running", "paused", "linear", "ease", "ease-in", "ease-out", "ease-in-out", "step-start",
    "step-end", "initial", "inherit", "unset",
]);

const PATH_ARITY = { M: 2, L: 2, T: 2, H: 1, V: 1, C: 6, S: 4, Q: 4, A: 7, Z: 0 };

/** Why path data would not draw as written (the engine drops the rest of the path), or null. */
function pathDataProblem(d) {
    const commands = d.match(/[A-Za-z][^A-Za-z]*/g) ?? [];
    if (!/^\s*[Mm]/.test(d))
        return "does not start with a move";
    for (const command of commands) {
        const letter = command[0].toUpperCase();
        const arity = PATH_ARITY[letter];
        if (arity === undefined)
            return `unknown command ${command[0]}`;
        const count = (command.slice(1).match(/-?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?/gi) ?? []).length;
        if (arity === 0 ? count !== 0 : count === 0 || count % arity !== 0)
            return `"${command.trim()}" has ${count} numbers`;
    }
    return null;
}

function localName(name) {
    return name.slice(name.indexOf(":") + 1);
}

function parseAttributes(text) {
    const attrs = [];
    for (const m of text.matchAll(/([^\s=\/>"']+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'))?/g))
        attrs.push({ name: m[1], value: m[2] ?? m[3] ?? null });
    return attrs;
}

// Splits on a separator outside parentheses and quotes.
function splitTopLevel(text, separator) {
    const parts = [];
    let depth = 0;
    let quote = null;
    let start = 0;
    for (let i = 0; i < text.length; i++) {
        const c = text[i];
        if (quote) {
            if (c === quote)
                quote = null;
        } else if (c === '"' || c === "'") {
            quote = c;
        } else if (c === "(") {
            depth++;
        } else if (c === ")") {
            depth--;
        } else if (c === separator && depth === 0) {
            parts.push(text.slice(start, i));
            start = i + 1;
        }
    }
    parts.push(text.slice(start));
    return parts.map((p) => p.trim()).filter((p) => p !== "");
}

function parseDeclarations(body) {
    return splitTopLevel(body, ";").flatMap((decl) => {
        const colon = decl.indexOf(":");
        if (colon < 0)
            return [];
        return [{ property: decl.slice(0, colon).trim().toLowerCase(), value: decl.slice(colon + 1).replace(/!important/i, "").trim() }];
    });
}

// Reads a style sheet into plain rules and keyframes names, descending into
// conditional groups. Statements without a block (an @import) end at ";".
function parseStyleSheet(css, rules = [], keyframes = [], problems = []) {
    let start = 0;
    let i = 0;
    while (i < css.length) {
        const c = css[i];
        if (c === ";") {
            start = ++i;
            continue;
        }
        if (c === "}") {
            problems.push("style sheet has an unmatched }");
            start = ++i;
            continue;
        }
        if (c !== "{") {
            i++;
            continue;
        }
        let depth = 1;
        let j = i + 1;
        for (; j < css.length && depth > 0; j++) {
            if (css[j] === "{")
                depth++;
            else if (css[j] === "}")
                depth--;
        }
        if (depth > 0) {
            problems.push("style sheet has an unclosed {");
            break;
        }
        const prelude = css.slice(start, i).trim();
        const body = css.slice(i + 1, j - 1);
        const keyframesMatch = prelude.match(/^@(?:-webkit-)?keyframes\s+(.+)$/i);
        if (keyframesMatch)
            keyframes.push(keyframesMatch[1].trim().replace(/^["']|["']$/g, ""));
        else if (/^@(media|supports|container|layer)\b/i.test(prelude))
            parseStyleSheet(body, rules, keyframes, problems);
        else if (!prelude.startsWith("@"))
            rules.push({ selector: prelude, declarations: parseDeclarations(body) });
        start = i = j;
    }
    return { rules, keyframes, problems };
}

function selectorNames(selector, sigil) {
    const bare = selector.replace(/"[^"]*"|'[^']*'/g, "").replace(/\[[^\]]*\]/g, "");
    const pattern = sigil === "." ? /\.(-?[_a-zA-Z][\w-]*)/g : /#(-?[_a-zA-Z][\w-]*)/g;
    return [...bare.matchAll(pattern)].map((m) => m[1]);
}

// The keyframes name of one item of an `animation` shorthand: whatever is
// left once times, numbers, keywords and timing functions are taken out.
function shorthandName(item) {
    const tokens = item.replace(/[\w-]+\([^)]*\)/g, " ").split(/\s+/).filter(Boolean);
    return tokens.find((t) => !SHORTHAND_KEYWORDS.has(t.toLowerCase()) && !/^-?[\d.]+(m?s)?$/i.test(t)) ?? null;
}

// Checks one declaration block and tells whether it names keyframes through
// animation-name and whether it sets an iteration count (by the longhand or
// a shorthand).
function checkAnimations(where, declarations, keyframes, problems) {
    const seen = { longhandName: false, iterationCount: false };
    for (const { property, value } of declarations) {
        if (property === "animation") {
            for (const item of splitTopLevel(value, ",")) {
                if (item.toLowerCase() === "none")
                    continue;
                const name = shorthandName(item);
                if (!name)
                    problems.push(`${where}: animation "${item}" names no keyframes`);
                else if (!keyframes.includes(name))
                    problems.push(`${where}: animation uses undefined keyframes "${name}"`);
                if (/(^|\s)infinite(\s|$)/i.test(item))
                    seen.iterationCount = true;
                else
                    problems.push(`${where}: animation "${item}" does not loop (needs infinite)`);
            }
        } else if (property === "animation-name") {
            for (const name of splitTopLevel(value, ",")) {
                if (name.toLowerCase() === "none")
                    continue;
                seen.longhandName = true;
                if (!keyframes.includes(name))
                    problems.push(`${where}: animation-name uses undefined keyframes "${name}"`);
            }
        } else if (property === "animation-iteration-count") {
            seen.iterationCount = true;
            if (!splitTopLevel(value, ",").every((c) => c.toLowerCase() === "infinite"))
                problems.push(`${where}: animation-iteration-count "${value}" is not infinite`);
        }
    }
    return seen;
}

// Returns every rule a seed picture breaks, as readable sentences.
// `size` is the canvas the catalog expects, or null when no entry names it.
function lintSvg(stem, source, size) {
    const problems = [];
    const prefix = `${stem}-`;
    const hasPrefix = (name) => name.startsWith(prefix) && name.length > prefix.length;

    if (size === null)
        problems.push("no catalog entry or state names this picture, so its size cannot be checked");

    const text = source.replace(/<!--[\s\S]*?-->/g, "");
    if (/<!DOCTYPE|<!ENTITY/i.test(text))
        problems.push("has a DOCTYPE or ENTITY declaration (an outside reference)");
    if (/<(?:[\w-]+:)?script\b/i.test(text))
        problems.push("has a <script> element");
    if (/@import\b/i.test(text))
        problems.push("has an @import");
    for (const m of text.matchAll(/url\(\s*(["']?)\s*([^)"']*)/gi)) {
        if (!m[2].startsWith("#"))
            problems.push(`has url(${m[2]}), only url(#id) may be used`);
    }

    // Style elements: exactly one, and its content is taken out before the
    // markup is read, since selectors may hold ">".
    const styleOpenings = [...text.matchAll(/<(?:[\w-]+:)?style\b/g)].length;
    if (styleOpenings !== 1)
        problems.push(`has ${styleOpenings} <style> elements, expected exactly one`);
    let css = "";
    const markup = text.replace(/(<(?:[\w-]+:)?style\b[^>]*>)([\s\S]*?)(<\/(?:[\w-]+:)?style\s*>)/g, (_all, open, content, close) => {
        css += content;
        return `${open}${close}`;
    });
    css = css.replace(/<!\[CDATA\[|\]\]>/g, "").replace(/\/\*[\s\S]*?\*\//g, "");

    const tagPattern = /<(\/?)([A-Za-z_][\w:.-]*)((?:\s+[^\s=\/>"']+(?:\s*=\s*(?:"[^"]*"|'[^']*'))?)*)\s*(\/?)>/g;
    const body = markup.replace(/^\s*<\?xml[^>]*\?>/, "");
    const stray = body.replace(tagPattern, "").match(/<[^\s]{0,20}/);
    if (stray)
        problems.push(`has markup that does not read as a tag near "${stray[0]}"`);

    const tags = [...body.matchAll(tagPattern)].map((m) => ({ closing: m[1] === "/", name: m[2], attrs: parseAttributes(m[3]), selfClosing: m[4] === "/" }));
    const root = tags[0];
    if (!root || root.closing || root.name !== "svg") {
        problems.push("the root element is not <svg>");
    } else {
        const attr = (name) => root.attrs.find((a) => a.name === name)?.value ?? null;
        if (attr("xmlns") !== SVG_NAMESPACE)
            problems.push(`root xmlns is ${JSON.stringify(attr("xmlns"))}; without the SVG namespace an <img> shows nothing`);
        if (size) {
            const [w, h] = size;
            if (attr("width") !== String(w) || attr("height") !== String(h))
                problems.push(`root width/height are ${attr("width")} x ${attr("height")}, expected ${w} x ${h}`);
            const viewBox = (attr("viewBox") ?? "").trim().split(/[\s,]+/).join(" ");
            if (viewBox !== `0 0 ${w} ${h}`)
                problems.push(`root viewBox is ${JSON.stringify(attr("viewBox"))}, expected "0 0 ${w} ${h}"`);
        }
    }

    // Nesting: a broken file renders nothing at all.
    const open = [];
    let rootClosed = false;
    for (const tag of tags) {
        if (rootClosed) {
            problems.push(`has <${tag.closing ? "/" : ""}${tag.name}> after the root element`);
            break;
        }
        if (tag.closing) {
            const top = open.pop();
            if (top !== tag.name) {
                problems.push(`</${tag.name}> closes <${top ?? "nothing"}>`);
                break;
            }
            rootClosed = open.length === 0;
        } else if (!tag.selfClosing) {
            open.push(tag.name);
        } else if (open.length === 0) {
            rootClosed = true;
        }
    }
    if (open.length > 0 && !problems.some((p) => p.includes(" closes ")))
        problems.push(`<${open.at(-1)}> is never closed`);

    const ids = new Set();
    const inlineStyles = [];
    for (const tag of tags) {
        if (tag.closing)
            continue;
        if (SMIL_ELEMENTS.has(localName(tag.name)))
            problems.push(`has a SMIL <${tag.name}> element; animate with CSS instead`);
        for (const { name, value } of tag.attrs) {
            const local = localName(name);
            if (/^on/i.test(local))
                problems.push(`<${tag.name}> has an event attribute ${name}`);
            if (local === "href" && !(value ?? "").startsWith("#"))
                problems.push(`<${tag.name}> ${name}="${value}" points outside the file`);
            if (name === "id") {
                if (!hasPrefix(value ?? ""))
                    problems.push(`id "${value}" does not start with "${prefix}"`);
                if (ids.has(value))
                    problems.push(`id "${value}" is used twice`);
                ids.add(value);
            }
            if (name === "class") {
                for (const cls of (value ?? "").split(/\s+/).filter(Boolean)) {
                    if (!hasPrefix(cls))
                        problems.push(`class "${cls}" does not start with "${prefix}"`);
                }
            }
            if (name === "style" && value)
                inlineStyles.push({ tag: tag.name, declarations: parseDeclarations(value) });
            if (local === "d" && value) {
                const problem = pathDataProblem(value);
                if (problem)
                    problems.push(`<${tag.name}> d="${value.slice(0, 40)}": ${problem}`);
            }
        }
    }

    const sheet = parseStyleSheet(css);
    problems.push(...sheet.problems);
    const blocks = [];
    for (const name of sheet.keyframes) {
        if (!hasPrefix(name))
            problems.push(`@keyframes "${name}" does not start with "${prefix}"`);
    }
    for (const rule of sheet.rules) {
        for (const cls of selectorNames(rule.selector, ".")) {
            if (!hasPrefix(cls))
                problems.push(`selector "${rule.selector}" uses class "${cls}" without the "${prefix}" prefix`);
        }
        for (const id of selectorNames(rule.selector, "#")) {
            if (!hasPrefix(id))
                problems.push(`selector "${rule.selector}" uses id "${id}" without the "${prefix}" prefix`);
        }
        blocks.push(checkAnimations(`rule "${rule.selector}"`, rule.declarations, sheet.keyframes, problems));
    }
    for (const inline of inlineStyles)
        blocks.push(checkAnimations(`style attribute of <${inline.tag}>`, inline.declarations, sheet.keyframes, problems));
    // Names and counts may come from different rules through the cascade
    // (a shorthand on a base class, the name on a variant), so only a file
    // that sets no count anywhere is certain to play its animation-name
    // uses once, the default count being 1.
    if (blocks.some((b) => b.longhandName) && !blocks.some((b) => b.iterationCount))
        problems.push("uses animation-name but never sets animation-iteration-count: infinite, so those animations play once");
    return problems;
}

// Expected canvas of every picture the catalog names: an entry's own size for
// its file, the character's base size for its state pictures.
function expectedSizes() {
    const catalog = JSON.parse(fs.readFileSync(path.join(seedDir, "catalog.json"), "utf8"));
    const sizes = new Map();
    const conflicts = [];
    const expect = (file, w, h, owner) => {
        const before = sizes.get(file);
        if (before && (before[0] !== w || before[1] !== h))
            conflicts.push(`${file}: ${owner} wants ${w} x ${h}, another user ${before[0]} x ${before[1]}`);
        else
            sizes.set(file, [w, h]);
    };
    for (const e of catalog.entries ?? []) {
        expect(e.file, e.width, e.height, e.slug);
        const def = e.character;
        if (!def || typeof def !== "object")
            continue;
        for (const [state, s] of Object.entries(def.states ?? {})) {
            if (typeof s?.animation?.src === "string")
                expect(s.animation.src, def.baseSize?.width, def.baseSize?.height, `${e.slug} "${state}"`);
        }
    }
    return { sizes, conflicts };
}

function svgFiles(dir, rel = "") {
    return fs.readdirSync(path.join(dir, rel), { withFileTypes: true }).flatMap((d) => {
        const name = rel ? `${rel}/${d.name}` : d.name;
        if (d.isDirectory())
            return svgFiles(dir, name);
        return name.endsWith(".svg") ? [name] : [];
    });
}

const GOOD = `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="40" height="30" viewBox="0 0 40 30">
  <style><![CDATA[
    /* comments and a child combinator are fine: a > b */
    .t-body > .t-eye { animation: t-blink 4s steps(2, end) -1.5s infinite; transform-origin: 50% 50%; }
    #t-shine { animation-name: t-blink; animation-iteration-count: infinite; }
    @media (prefers-reduced-motion: reduce) { .t-eye { animation: none; } }
    @keyframes t-blink { 0%, 90% { transform: scaleY(1); } 95% { transform: scaleY(0.1); } }
  ]]></style>
  <defs><linearGradient id="t-grad"><stop offset="0" stop-color="#fff"/></linearGradient></defs>
  <g class="t-body"><circle class="t-eye" cx="10" cy="10" r="3" fill="url(#t-grad)"/></g>
  <rect id="t-shine" width="4" height="4" style="fill: url( '#t-grad' )"/>
  <use xlink:href="#t-grad"/>
  <text x="2" y="28">a &lt; b</text>
</svg>
`;

// Each case breaks GOOD in one way (by one or two edits); the linter must
// name that fault.
const BROKEN = [
    ["a wrong width", [[/width="40"/, 'width="41"']], /width\/height are 41 x 30/],
    ["a viewBox off the canvas", [[/viewBox="0 0 40 30"/, 'viewBox="0 0 80 60"']], /viewBox/],
    ["no SVG namespace", [[/ xmlns="http:\/\/www.w3.org\/2000\/svg"/, ""]], /xmlns/],
    ["a script", [[/<\/svg>/, "<script>alert(1)</script></svg>"]], /<script>/],
    ["a SMIL animation", [[/<\/g>/, '<animate attributeName="r" dur="1s"/></g>']], /SMIL <animate>/],
    ["a SMIL set", [[/<\/g>/, '<set attributeName="r" to="4"/></g>']], /SMIL <set>/],
    ["a second style element", [[/<defs>/, "<style>.t-x{}</style><defs>"]], /2 <style> elements/],
    ["an outside url()", [[/url\(#t-grad\)/, "url(https://example.test/x.png)"]], /url\(https:/],
    ["an outside href", [[/xlink:href="#t-grad"/, 'xlink:href="other.svg#a"']], /points outside the file/],
    ["a plain href", [[/<use xlink:href="#t-grad"\/>/, '<a href="javascript:x()"><use/></a>']], /points outside the file/],
    ["an @import", [[/\/\* comments/, "@import 'x.css'; /* comments"]], /@import/],
    ["an event attribute", [[/<rect /, '<rect onclick="x()" ']], /event attribute onclick/],
    ["an id without the prefix", [[/id="t-grad"/, 'id="grad"']], /id "grad" does not start with "t-"/],
    ["a class attribute without the prefix", [[/class="t-body"/, 'class="t-body body"']], /class "body"/],
    ["a selector class without the prefix", [[/\.t-body > \.t-eye/, ".t-body > .eye"]], /class "eye" without/],
    ["a selector id without the prefix", [[/#t-shine \{/, "#shine {"]], /id "shine" without/],
    ["keyframes without the prefix", [[/@keyframes t-blink/, "@keyframes blink"]], /@keyframes "blink"/],
    ["an animation that plays once", [[/-1.5s infinite/, "-1.5s 3"]], /does not loop/],
    ["animation-name without a count anywhere", [[/ animation-iteration-count: infinite;/, ""], [/animation: t-blink 4s steps\(2, end\) -1.5s infinite;/, "animation-name: t-blink;"]], /animations play once/],
    ["a finite iteration count", [[/animation-iteration-count: infinite/, "animation-iteration-count: 2"]], /is not infinite/],
    ["an animation of missing keyframes", [[/animation: t-blink 4s/, "animation: t-blinc 4s"]], /undefined keyframes "t-blinc"/],
    ["an unclosed element", [[/<\/g>/, ""]], /closes|never closed/],
    ["a DOCTYPE", [[/<svg /, '<!DOCTYPE svg SYSTEM "http://example.test/svg.dtd"><svg ']], /DOCTYPE/],
    ["a duplicate id", [[/<rect id="t-shine"/, '<rect id="t-grad"']], /used twice/],
];

describe("seed picture linter", () => {
    it("accepts a picture that follows every rule", () => {
        assert.deepEqual(lintSvg("t", GOOD, [40, 30]), []);
    });

    for (const [what, edits, expected] of BROKEN) {
        it(`reports ${what}`, () => {
            let broken = GOOD;
            for (const [pattern, replacement] of edits) {
                assert.ok(pattern.test(broken), `fixture pattern ${pattern} must match the good picture`);
                broken = broken.replace(pattern, replacement);
            }
            const problems = lintSvg("t", broken, [40, 30]);
            assert.ok(problems.some((p) => expected.test(p)), `expected ${expected} among:\n  ${problems.join("\n  ")}`);
        });
    }

    it("reports a picture that no entry names", () => {
        assert.ok(lintSvg("t", GOOD, null).some((p) => /no catalog entry/.test(p)));
    });
});

describe("seed pictures", () => {
    const { sizes, conflicts } = expectedSizes();
    const files = svgFiles(seedDir).sort();

    it("every character's state pictures share one canvas", () => {
        assert.deepEqual(conflicts, []);
    });

    it("the folder holds pictures to check", () => {
        assert.ok(files.length > 0, "no .svg files in seed/");
    });

    for (const file of files) {
        it(file, () => {
            const source = fs.readFileSync(path.join(seedDir, file), "utf8");
            const problems = lintSvg(path.basename(file, ".svg"), source, sizes.get(file) ?? null);
            assert.deepEqual(problems, [], `${file}:\n  ${problems.join("\n  ")}`);
        });
    }
});
