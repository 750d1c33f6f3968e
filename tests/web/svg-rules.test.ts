// The string-level sanitizer rules; the whole sanitizer runs against an XSS
// corpus in the real web engine (tests/support/webkit_page_runner.cpp).
import { animationTargetForbidden, attributeAllowed, cleanStyleText, hrefAllowed } from "../../web/stage/svg_rules.ts";

describe("attribute rules", () => {
    it.each([
        ["a", "href", "#part", true],
        ["a", "href", "https://evil.test/", false],
        ["a", "href", "java\tscript:alert(1)", false],
        ["a", "href", "data:image/png;base64,AAAA", false],
        ["use", "href", "data:image/svg+xml,<svg/>", false],
        ["image", "href", " data:image/png;base64,AAAA", true],
        ["image", "href", "data:image/svg+xml;base64,AAAA", false],
        ["rect", "onclick", "x()", false],
        ["rect", "ONLOAD", "x()", false],
        ["rect", "fill", "url(#grad)", true],
        ["rect", "fill", "url( 'https://beacon.test/x' )", false],
        ["rect", "filter", "url(\"#f\")", true],
        ["rect", "style", "fill: red", true],
        ["rect", "style", "background: u\\72l(https://x)", false],
        ["rect", "style", "fill: url(https://x)", false],
        ["rect", "style", "position:fixed; inset: 0", false],
        ["rect", "style", "background-image: image-set('https://x' 1x)", false],
        ["rect", "values", "j&#97;vascript:", true],
        ["rect", "values", "JAVA\nSCRIPT:x", false],
    ])("<%s %s=%j> stays: %s", (element, name, value, kept) => {
        expect(attributeAllowed(element, name, value)).toBe(kept);
    });

    it("href rules strip whitespace and controls before the scheme", () => {
        expect(hrefAllowed("a", "\u0001#x")).toBe(true);
        expect(hrefAllowed("image", "da\nta:image/gif;base64,R0")).toBe(true);
    });

    it.each([
        ["set", "href", true],
        ["animate", "xlink:href", true],
        ["animate", " onbegin", true],
        ["set", "style", true],
        ["animateTransform", "transform", false],
        ["animate", "fill", false],
        ["rect", "href", false],
    ])("<%s attributeName=%j> goes: %s", (element, attributeName, forbidden) => {
        expect(animationTargetForbidden(element, attributeName)).toBe(forbidden);
    });
});

describe("style text", () => {
    it("keeps inner references and embedded data, replaces outside urls", () => {
        const css = cleanStyleText(".a{fill:url(#g)} .b{background:url( \"https://x.test/p.png\" )} .c{background:url(data:image/png;base64,AA)}");
        expect(css).toBe(".a{fill:url(#g)} .b{background:none} .c{background:url(data:image/png;base64,AA)}");
    });

    it.each([
        ["@import url(https://x.test/a.css); .a{}", " .a{}"],
        ["@import 'https://x.test/a.css'", ""],
        ["@\\69mport 'x';", ""],
        [".a{background:u\\72l(https://x)}", ""],
        [".a{background:image-set('https://x' 1x)}", ""],
    ])("%j becomes %j", (input, output) => {
        expect(cleanStyleText(input)).toBe(output);
    });

    it("neutralises :host, ::part and fixed positions", () => {
        const css = cleanStyleText(":host{display:block!important} svg::part(x){} svg{position : fixed;inset:0}");
        expect(css).not.toMatch(/:host|::part|fixed/);
        expect(css).toContain("position: static");
    });
});
