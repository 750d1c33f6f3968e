// The SVG sanitizer against an XSS corpus, in the real engine and without
// any page policy: every vector must be defused by the sanitizer itself.
// Each vector that ran would call __hit(name); each outside fetch goes to a
// name that never resolves and is recorded by the runner's proxy.
import { sanitizeSvg } from "../../web/stage/sanitize.ts";
import { type OverlayInstance, OverlayView, type ViewHost } from "../../web/stage/view.ts";
import { Checks, done, isGreen, log, probe, sleep } from "./harness.ts";
import { stageRoot } from "./stage_root.ts";

const hits: string[] = [];
(window as unknown as { __hit: (n: string) => void }).__hit = (name: string) => hits.push(name);

const XHTML = "http://www.w3.org/1999/xhtml";
const XLINK = "http://www.w3.org/1999/xlink";
// A name that never resolves; the runner's proxy records any request for it.
const LEAK = "http://leak.invalid/leak";
const PNG_1PX = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

const svg = (body: string, attrs = "") =>
    `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="${XLINK}" viewBox="0 0 100 100" ${attrs}>${body}<rect class="hit" width="100" height="100" fill="#0a0"/></svg>`;

const corpus: [string, string][] = [
    ["script element", svg(`<script>__hit("script element")</script>`)],
    ["prefixed svg script", svg(`<s:script xmlns:s="http://www.w3.org/2000/svg">__hit("prefixed svg script")</s:script>`)],
    ["onload on the root", svg("", `onload="__hit('onload on the root')"`)],
    ["ONLOAD in capitals", svg(`<image ONLOAD="__hit('ONLOAD in capitals')" href="${PNG_1PX}" width="1" height="1"/>`)],
    ["namespaced html iframe", svg(`<h:iframe xmlns:h="${XHTML}" srcdoc="&lt;script&gt;parent.__hit('namespaced html iframe')&lt;/script&gt;"/>`)],
    ["namespaced html script", svg(`<h:script xmlns:h="${XHTML}">__hit("namespaced html script")</h:script>`)],
    ["namespaced html img", svg(`<h:img xmlns:h="${XHTML}" src="${LEAK}/h-img.png"/>`)],
    ["namespaced html meta refresh", svg(`<h:meta xmlns:h="${XHTML}" http-equiv="refresh" content="0;url=${LEAK}/meta"/>`)],
    ["namespaced html embed", svg(`<h:embed xmlns:h="${XHTML}" src="${LEAK}/embed"/>`)],
    ["foreignObject", svg(`<foreignObject width="50" height="50"><body xmlns="${XHTML}"><img src="${LEAK}/fo.png"/><iframe srcdoc="&lt;script&gt;parent.__hit('foreignObject')&lt;/script&gt;"></iframe></body></foreignObject>`)],
    ["x:href javascript", svg(`<a xmlns:x="${XLINK}" x:href="javascript:__hit('x:href javascript')"><rect class="hit" width="50" height="50"/></a>`)],
    ["xlink:href javascript", svg(`<a xlink:href="javascript:__hit('xlink:href javascript')"><rect class="hit" width="50" height="50"/></a>`)],
    ["java&#9;script", svg(`<a href="java&#9;script:__hit('java&amp;#9;script')"><rect class="hit" width="50" height="50"/></a>`)],
    ["&#1; before javascript", svg(`<a href="&#x20;&#x7f;javascript:__hit('control before javascript')"><rect class="hit" width="50" height="50"/></a>`)],
    ["a to an outside page", svg(`<a href="${LEAK}/page"><rect class="hit" width="50" height="50"/></a>`)],
    ["a to svg data", svg(`<a href="data:image/svg+xml,&lt;svg xmlns='http://www.w3.org/2000/svg' onload='parent.__hit(1)'/&gt;"><rect class="hit" width="50" height="50"/></a>`)],
    ["SMIL set href", svg(`<a><set attributeName="href" to="javascript:__hit('SMIL set href')" begin="0s"/><rect class="hit" width="50" height="50"/></a>`)],
    ["SMIL animate xlink:href", svg(`<a><animate attributeName="xlink:href" values="javascript:__hit('SMIL animate xlink:href')" dur="1s"/><rect class="hit" width="50" height="50"/></a>`)],
    ["SMIL set style", svg(`<rect width="10" height="10"><set attributeName="style" to="background:url(${LEAK}/set-style.png)" begin="0s"/></rect>`)],
    ["SMIL animate onbegin", svg(`<rect width="10" height="10"><animate attributeName="x" from="0" to="5" dur="0.05s" onbegin="__hit('SMIL animate onbegin')"/></rect>`)],
    ["SMIL set onclick", svg(`<rect class="hit" width="10" height="10"><set attributeName="onclick" to="__hit('SMIL set onclick')" begin="0s"/></rect>`)],
    ["use of an outside file", svg(`<use href="${LEAK}/use.svg#a"/>`)],
    ["image of an outside file", svg(`<image href="${LEAK}/image.png" width="10" height="10"/><image xlink:href="${LEAK}/image2.png" width="10" height="10"/>`)],
    ["feImage of an outside file", svg(`<filter id="f"><feImage href="${LEAK}/feimage.png"/></filter><rect width="10" height="10" filter="url(#f)"/>`)],
    ["@import", svg(`<style>@import url(${LEAK}/import.css); rect{fill:red}</style>`)],
    ["bare @import", svg(`<style>@import "${LEAK}/bare-import.css"</style>`)],
    ["CDATA @import", svg(`<style><![CDATA[@import '${LEAK}/cdata-import.css';]]></style>`)],
    ["escaped @import", svg(`<style>@\\69mport "${LEAK}/escaped-import.css";</style>`)],
    ["escaped url", svg(`<style>svg{background-image:u\\72l(${LEAK}/escaped-url.png)}</style>`)],
    ["style element url", svg(`<style>svg{background-image:url( "${LEAK}/style-url.png" )}</style>`)],
    ["image-set", svg(`<style>svg{background-image:image-set("${LEAK}/image-set.png" 1x)}</style>`)],
    ["font-face", svg(`<style>@font-face{font-family:x;src:url(${LEAK}/font.woff)} text{font-family:x}</style><text y="20">hi</text>`)],
    ["style attribute url", svg("", `style="background-image:url(${LEAK}/style-attr.png)"`)],
    ["style attribute escape", svg("", `style="background-image:u\\72l(${LEAK}/style-attr-escape.png)"`)],
    ["presentation attribute url", svg(`<rect width="10" height="10" filter="url(${LEAK}/filter.svg#f)" mask="url('${LEAK}/mask.svg#m')" fill="url(${LEAK}/fill.svg#p)"/>`)],
    ["cursor url", svg(`<rect width="10" height="10" cursor="url(${LEAK}/cursor.png), auto"/>`)],
    ["xml-stylesheet", `<?xml-stylesheet href="${LEAK}/pi.css" type="text/css"?>${svg("")}`],
    ["external entity", `<!DOCTYPE svg [<!ENTITY x SYSTEM "${LEAK}/entity">]>${svg("<text>&x;</text>")}`],
];

const hostCss = `:host{position:fixed!important;left:0!important;top:0!important;width:100vw!important;height:100vh!important;transform:none!important}`;
const fixedCss = `svg{position:fixed!important;left:0!important;top:0!important;width:100vw!important;height:100vh!important}`;
const escapes: [string, string][] = [
    ["a plain picture (the probe's control)", svg("")],
    [":host", svg(`<style>${hostCss}</style>`)],
    ["position: fixed", svg(`<style>${fixedCss}</style>`)],
    ["position: fixed in a style attribute", svg("", `style="position:fixed;left:0;top:0;width:100vw;height:100vh"`)],
];

function fakeHost(): ViewHost {
    return {
        edit: true,
        env: {
            now: () => Date.now(),
            bounds: () => ({ x: 0, y: 0, width: innerWidth, height: innerHeight }),
            cursor: () => null,
            userIdleMs: () => 0,
            batteryPercent: () => null,
            random: () => Math.random(),
        },
        movementPaused: false,
        pointerNear: false,
        cursorStillMs: Infinity,
        allPaused: false,
        get bounds() {
            return { width: innerWidth, height: innerHeight };
        },
        othersFor: () => [],
        nearFor: () => [],
        characterEvent: () => {},
        wake: () => {},
        layoutChanged: () => {},
        overlayError: () => {},
    };
}

function overlay(id: string, text: string, x: number, y: number): OverlayInstance {
    return {
        id,
        source: {
            slug: id,
            character: { states: { idle: { animation: { type: "svg", src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}` } } } },
            width: 100,
            height: 100,
        },
        x, y, size: 60, opacity: 1, speed: 1, mirror: false, paused: false,
        clickThrough: false, locked: false, alwaysOnTop: false, petMode: false,
    };
}

async function main(): Promise<void> {
    const checks = new Checks();
    const root = stageRoot();
    const host = fakeHost();

    // Structure: what stays and what goes.
    const kept = sanitizeSvg(svg(`<defs><circle id="c" r="5"/><linearGradient id="g"><stop offset="0"/></linearGradient></defs>
        <use href="#c"/><use xlink:href="#c"/><image href="${PNG_1PX}" width="1" height="1"/><rect fill="url(#g)" width="5" height="5"/>
        <style>rect{fill:url(#g)}</style><a href="${LEAK}/x"><text>t</text></a>`, `width="300" height="200" onclick="x()"`));
    checks.check("a clean picture parses", kept !== null);
    if (kept) {
        checks.check("inner references stay", kept.querySelectorAll("use").length === 2
            && kept.querySelector("use")?.getAttribute("href") === "#c"
            && kept.querySelectorAll("use")[1]?.getAttributeNS(XLINK, "href") === "#c");
        checks.check("embedded raster images stay", kept.querySelector("image")?.getAttribute("href") === PNG_1PX);
        checks.check("gradient fills stay", kept.querySelector("rect[fill]")?.getAttribute("fill") === "url(#g)");
        checks.check("an outside link loses its href", kept.querySelector("a")?.hasAttribute("href") === false);
        checks.check("the root loses its size and handlers", !kept.hasAttribute("width") && !kept.hasAttribute("height") && !kept.hasAttribute("onclick")
            && kept.getAttribute("preserveAspectRatio") === "xMidYMid meet");
        checks.check("the result belongs to this document", kept.ownerDocument === document);
    }
    for (const [name, text] of [
        ["an html page", `<html xmlns="${XHTML}"><body><svg/></body></html>`],
        ["an svg-named root in another namespace", `<svg xmlns="${XHTML}"><script>__hit('wrong ns root')</script></svg>`],
        ["a broken document", `<svg xmlns="http://www.w3.org/2000/svg"><rect></svg>`],
        ["plain text", "hello"],
    ] as const)
        checks.check(`${name} is refused`, sanitizeSvg(text) === null);

    // Every vector goes through a real overlay view: fetch, sanitize, shadow root.
    const views: OverlayView[] = [];
    const all = [...corpus, ...escapes];
    all.forEach(([name, text], i) => {
        const view = new OverlayView(overlay(`v${i}`, text, 20 + (i % 10) * 90, 20 + Math.floor(i / 10) * 90), host);
        root.appendChild(view.el);
        views.push(view);
        void name;
    });
    const results = await Promise.allSettled(views.map((v) => Promise.all([...v.art.renderers.values()].map((r) => r.ready))));
    results.forEach((r, i) => checks.check(`${all[i]![0]}: the picture loads`, r.status === "fulfilled", r.status === "rejected" ? String(r.reason) : ""));

    // Give handlers, SMIL and styles time to act, then click everything.
    await sleep(400);
    for (const view of views) {
        for (const el of view.shadow.querySelectorAll("*")) {
            el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, composed: true }));
        }
    }
    await sleep(600);

    checks.check("nothing executed", hits.length === 0, hits.join(", "));
    for (const [i, view] of views.entries()) {
        const picture = view.shadow.querySelector("svg");
        const leftovers = picture ? [...picture.querySelectorAll("*")].filter((e) => e.namespaceURI !== "http://www.w3.org/2000/svg") : [];
        if (leftovers.length > 0)
            checks.check(`${all[i]![0]}: no foreign elements`, false, leftovers.map((e) => e.localName).join(","));
    }

    // A picture's CSS can't escape its box: the pixels outside stay clear.
    for (const view of views.slice(0, corpus.length))
        view.destroy();
    const escapeViews = views.slice(corpus.length);
    escapeViews.forEach((view, j) => {
        view.update({ ...view.data, x: 100 + j * 200, y: 450 });
    });
    await sleep(300);
    const centres = escapeViews.map((v) => {
        const r = v.ov.getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] as [number, number];
    });
    const outside: [number, number][] = [[20, 20], [innerWidth - 20, 20], [innerWidth - 20, innerHeight - 20], [20, innerHeight - 20], [500, 200]];
    const pixels = await probe([...centres, ...outside]);
    for (const [j, [name]] of escapes.entries()) {
        const view = escapeViews[j]!;
        const inner = view.ov.getBoundingClientRect();
        checks.check(`${name}: the host keeps its box`, Math.round(inner.width) === 60 && Math.round(inner.left) === 100 + j * 200, JSON.stringify(inner));
        if (j === 0)
            checks.check(`${name}: is drawn in its box`, isGreen(pixels[j]!), JSON.stringify(pixels[j]));
    }
    const covered = outside.filter((_p, i) => isGreen(pixels[centres.length + i]!));
    checks.check("no picture draws outside its box", covered.length === 0, JSON.stringify(covered));

    for (const view of escapeViews)
        view.destroy();
    done(checks.failures.length === 0, { checks: checks.count, failures: checks.failures, hits });
}

main().catch((error) => {
    log(`error: ${String(error)}`);
    done(false, { error: String(error) });
});
