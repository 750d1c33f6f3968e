// Re-times seed pictures so that all the animations of each one repeat
// together within a short loop, which is what the frame cache can bake.
// A picture repeats only after the least common multiple of its periods;
// moving each duration a little (at most 10 %) onto a divisor of one common
// loop of at most 19.2 s makes that multiple the loop itself.
//
//   node tools/retime_seed.mjs [--write] seed/*.svg
//
// Without --write it prints what it would change. A picture whose loop is
// short enough already, or for which no loop fits, is left as it is.
import fs from "node:fs";
import path from "node:path";

/** The longest loop wanted, and how far a duration may move, as a fraction of itself. */
export const MAX_LOOP_MS = 19200;
export const MAX_CHANGE = 0.1;

const TIME = /(\d*\.?\d+)(ms|s)\b/;

/**
 * Every animation duration written in a picture's text, in order: its place
 * in the text, its length in ms, and whether it alternates (which doubles
 * its period). Durations come from `animation` shorthands (their first time)
 * and from `animation-duration` declarations.
 */
export function durationTokens(text) {
    const tokens = [];
    for (const match of text.matchAll(/animation(-duration)?\s*:\s*([^;}"<]*)/g)) {
        const value = match[2];
        const time = TIME.exec(value);
        if (!time)
            continue;
        const ms = Number(time[1]) * (time[2] === "s" ? 1000 : 1);
        const start = match.index + match[0].length - value.length + time.index;
        tokens.push({
            start,
            end: start + time[0].length,
            ms,
            alternate: match[1] === undefined && /\balternate(-reverse)?\b/.test(value),
        });
    }
    return tokens;
}

const gcd = (a, b) => (b === 0 ? a : gcd(b, a % b));

/** The least common multiple of the tokens' periods in whole ms, or Infinity past a limit. */
export function loopOf(tokens, limit = 1e12) {
    let loop = 0;
    for (const t of tokens) {
        const period = Math.round(t.ms * (t.alternate ? 2 : 1));
        if (period <= 0)
            continue;
        loop = loop === 0 ? period : (loop / gcd(loop, period)) * period;
        if (loop > limit)
            return Infinity;
    }
    return loop;
}

/**
 * The common loop that moves the periods least (the largest change, then
 * the shorter loop), with each period's new value; null when none fits.
 */
export function bestLoop(periods) {
    let best = null;
    for (let loop = 100; loop <= MAX_LOOP_MS; loop += 10) {
        let worst = 0;
        const chosen = new Map();
        for (const p of periods) {
            let pick = null;
            const k0 = Math.max(1, Math.round(loop / p));
            for (const k of [k0 - 1, k0, k0 + 1]) {
                if (k < 1 || loop % k !== 0)
                    continue;
                const q = loop / k;
                const change = Math.abs(q - p) / p;
                if (change <= MAX_CHANGE && (pick === null || change < pick.change))
                    pick = { q, change };
            }
            if (pick === null) {
                worst = Infinity;
                break;
            }
            worst = Math.max(worst, pick.change);
            chosen.set(p, pick.q);
        }
        if (worst === Infinity)
            continue;
        if (best === null || worst < best.worst - 1e-9)
            best = { loop, worst, chosen };
    }
    return best;
}

function secondsText(ms) {
    return `${Number((ms / 1000).toFixed(5))}s`;
}

/** The picture's text re-timed, with what changed; null when it stays as it is. */
export function retime(text) {
    const tokens = durationTokens(text);
    if (loopOf(tokens, MAX_LOOP_MS) <= MAX_LOOP_MS)
        return null;
    const periods = [...new Set(tokens.map((t) => Math.round(t.ms * (t.alternate ? 2 : 1))))];
    const best = bestLoop(periods);
    if (!best)
        return null;
    let out = "";
    let at = 0;
    const changes = [];
    for (const t of tokens) {
        const period = Math.round(t.ms * (t.alternate ? 2 : 1));
        const ms = best.chosen.get(period) / (t.alternate ? 2 : 1);
        out += text.slice(at, t.start) + (ms === t.ms ? text.slice(t.start, t.end) : secondsText(ms));
        at = t.end;
        if (ms !== t.ms)
            changes.push(`${t.ms} -> ${ms} ms`);
    }
    out += text.slice(at);
    return { text: out, loop: best.loop, worst: best.worst, before: loopOf(tokens), changes };
}

function main(args) {
    const write = args.includes("--write");
    for (const file of args.filter((a) => a !== "--write")) {
        const text = fs.readFileSync(file, "utf8");
        const name = path.basename(file);
        const result = retime(text);
        const loop = loopOf(durationTokens(text));
        if (!result) {
            console.log(`${name}: ${loop <= MAX_LOOP_MS ? `loops after ${loop / 1000} s already` : "no common loop fits"}`);
            continue;
        }
        console.log(`${name}: ${result.before / 1000} s -> ${result.loop / 1000} s (largest change ${(result.worst * 100).toFixed(1)} %): ${[...new Set(result.changes)].join(", ")}`);
        if (write)
            fs.writeFileSync(file, result.text);
    }
}

if (import.meta.url === `file://${process.argv[1]}`)
    main(process.argv.slice(2));
