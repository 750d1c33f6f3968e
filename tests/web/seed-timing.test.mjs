// The seed pictures were re-timed so that each one's animations repeat
// together within a short loop, which the frame cache can bake (see
// tools/retime_seed.mjs). Each animation keeps its period within 10 % of
// the one it had before (tests/fixtures/seed-durations.json), and every
// picture but the two whose periods share no short loop repeats within 19.2 s.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { MAX_LOOP_MS, durationTokens, loopOf } from "../../tools/retime_seed.mjs";

const here = import.meta.dirname ?? decodeURIComponent(new URL(".", import.meta.url).pathname);
const seedDir = path.resolve(here, "../../seed");
const before = JSON.parse(fs.readFileSync(path.resolve(here, "../fixtures/seed-durations.json"), "utf8"));
const pictures = fs.readdirSync(seedDir).filter((f) => f.endsWith(".svg")).sort();
const LONG_LOOPS = new Set(["snow-globe.svg", "snowfall.svg"]);

describe("seed picture timing", () => {
    it("knows every picture's durations from before", () => {
        assert.deepEqual(pictures, Object.keys(before).sort());
    });

    for (const picture of pictures) {
        it(`${picture} keeps each duration within 10 % and loops within ${MAX_LOOP_MS / 1000} s`, () => {
            const tokens = durationTokens(fs.readFileSync(path.join(seedDir, picture), "utf8"));
            const old = before[picture] ?? [];
            assert.equal(tokens.length, old.length, "the same animations, in the same order");
            tokens.forEach((token, i) => {
                const change = Math.abs(token.ms - old[i]) / old[i];
                assert.ok(change <= 0.1 + 1e-9, `duration ${i + 1}: ${old[i]} ms became ${token.ms} ms (${(change * 100).toFixed(1)} %)`);
            });
            const loop = loopOf(tokens, MAX_LOOP_MS);
            if (LONG_LOOPS.has(picture))
                assert.ok(loop > MAX_LOOP_MS, "a long loop that now fits belongs out of LONG_LOOPS");
            else
                assert.ok(loop <= MAX_LOOP_MS, `repeats only after ${loop / 1000} s`);
        });
    }
});

describe("duration tokens", () => {
    it("reads shorthands, duration declarations and alternation, and skips delays", () => {
        const tokens = durationTokens(
            "<style>.a { animation: a 0.34s ease infinite alternate; } .b { animation: b 1.2s ease -0.5s infinite; animation-delay: -2s; } .c { animation-duration: 250ms; }</style>");
        assert.deepEqual(tokens.map((t) => [t.ms, t.alternate]), [[340, true], [1200, false], [250, false]]);
        // The periods 680, 1200 and 250 ms first meet again after 102 s.
        assert.equal(loopOf(tokens), 102000);
    });
});
