// The library page's stylesheet draws everything itself: no web fonts, no
// pictures and no other sheets, so its looks cost no request.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

const css = readFileSync(new URL("../../web/library/library.css", import.meta.url), "utf8");

test("the library stylesheet loads no fonts, images or other sheets", () => {
    assert.match(css, /--brand-gradient:/);
    assert.doesNotMatch(css, /url\(|@import|@font-face|image-set\(/i);
});
