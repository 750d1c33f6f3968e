#!/usr/bin/env node
// Draws the built-in "Race Horse" picture: a galloping horse and jockey as a
// dark silhouette in the manner of the old photographic motion studies, and
// writes it as a looping, transparent GIF89a to seed/real/race-horse.gif.
//
//   node tools/make_race_horse_gif.mjs [OUTPUT.gif]
//
// Everything is computed here: the figure is a handful of ellipses, tapered
// limbs and polygons placed by a small skeleton, the shapes are rasterised by
// supersampling, and the GIF (palette, extensions, LZW) is encoded by hand.
// There is no randomness and no clock, so every run writes the same bytes.

import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const WIDTH = 203;
const HEIGHT = 135;
const FRAME_COUNT = 12;
const FRAME_DELAY_CS = 5; // 12 x 50 ms: one stride in 0.6 s, close to a real gallop.
const SUPERSAMPLE = 4; // samples per pixel side
const GROUND_Y = 129;

// Palette. GIF transparency is all-or-nothing, so edges are decided by
// coverage; the thin light rim keeps the dark figure readable on dark
// wallpapers without looking like anything other than a cut-out silhouette.
const INDEX_CLEAR = 0;
const INDEX_NEAR = 1;
const INDEX_FAR = 2;
const INDEX_RIM = 3;
const PALETTE = [
    [0, 0, 0], // transparent
    [28, 21, 17], // horse, jockey and the near legs
    [74, 60, 49], // the far legs, a shade lighter so that crossing legs stay apart
    [226, 214, 190], // one-pixel rim of old paper
];

// ---------------------------------------------------------------------------
// Small vector helpers.

const deg = (d) => (d * Math.PI) / 180;
const add = (a, b) => [a[0] + b[0], a[1] + b[1]];
const sub = (a, b) => [a[0] - b[0], a[1] - b[1]];
const scale = (a, s) => [a[0] * s, a[1] * s];
const length = (a) => Math.hypot(a[0], a[1]);
const lerp = (a, b, t) => a + (b - a) * t;

// A direction given as an angle from straight down, positive towards the
// horse's front (+x); legs are easiest to think about that way.
const downDir = (angle) => [Math.sin(angle), Math.cos(angle)];

function rotateAbout(p, centre, angle)
{
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    const dx = p[0] - centre[0];
    const dy = p[1] - centre[1];
    return [centre[0] + dx * c - dy * s, centre[1] + dx * s + dy * c];
}

// ---------------------------------------------------------------------------
// Periodic keyframe curves: cubic Hermite through (phase, value) keys with
// Catmull-Rom tangents, wrapping from the last key back to the first. Values
// are numbers or [x, y] pairs.

function periodicCurve(keys)
{
    const n = keys.length;
    const phaseAt = (i) => keys[((i % n) + n) % n][0] + Math.floor(i / n);
    const valueAt = (i) => [].concat(keys[((i % n) + n) % n][1]);
    return (phase) => {
        const p = phase - Math.floor(phase);
        let i = n - 1;
        for (let k = 0; k < n; ++k) {
            if (keys[k][0] > p) {
                i = k - 1;
                break;
            }
        }
        const p0 = phaseAt(i);
        const p1 = phaseAt(i + 1);
        const span = p1 - p0;
        const t = ((p < keys[0][0] ? p + 1 : p) - p0) / span;
        const v0 = valueAt(i);
        const v1 = valueAt(i + 1);
        const vPrev = valueAt(i - 1);
        const vNext = valueAt(i + 2);
        const tangentSpan0 = (p1 - phaseAt(i - 1)) / span;
        const tangentSpan1 = (phaseAt(i + 2) - p0) / span;
        const h00 = 2 * t * t * t - 3 * t * t + 1;
        const h10 = t * t * t - 2 * t * t + t;
        const h01 = -2 * t * t * t + 3 * t * t;
        const h11 = t * t * t - t * t;
        const out = v0.map((_, c) => {
            const m0 = (v1[c] - vPrev[c]) / tangentSpan0;
            const m1 = (vNext[c] - v0[c]) / tangentSpan1;
            return h00 * v0[c] + h10 * m0 + h01 * v1[c] + h11 * m1;
        });
        return out.length === 1 ? out[0] : out;
    };
}

// ---------------------------------------------------------------------------
// Shapes. Each one answers "does it contain this point" and knows its
// bounding box, which is all the rasteriser needs.

function ellipse(centre, rx, ry, angle = 0)
{
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    const extentX = Math.hypot(rx * c, ry * s);
    const extentY = Math.hypot(rx * s, ry * c);
    return {
        box: [centre[0] - extentX, centre[1] - extentY, centre[0] + extentX, centre[1] + extentY],
        contains(x, y)
        {
            const dx = x - centre[0];
            const dy = y - centre[1];
            const u = (dx * c + dy * s) / rx;
            const v = (-dx * s + dy * c) / ry;
            return u * u + v * v <= 1;
        },
    };
}

// A limb segment: round at both ends, its radius running from r0 to r1.
function taper(a, b, r0, r1)
{
    const d = sub(b, a);
    const lengthSquared = d[0] * d[0] + d[1] * d[1] || 1e-9;
    const r = Math.max(r0, r1);
    return {
        box: [Math.min(a[0], b[0]) - r, Math.min(a[1], b[1]) - r, Math.max(a[0], b[0]) + r, Math.max(a[1], b[1]) + r],
        contains(x, y)
        {
            const px = x - a[0];
            const py = y - a[1];
            const t = Math.min(1, Math.max(0, (px * d[0] + py * d[1]) / lengthSquared));
            const ex = px - d[0] * t;
            const ey = py - d[1] * t;
            const radius = lerp(r0, r1, t);
            return ex * ex + ey * ey <= radius * radius;
        },
    };
}

function polygon(points)
{
    let box = [Infinity, Infinity, -Infinity, -Infinity];
    for (const [x, y] of points)
        box = [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)];
    return {
        box,
        contains(x, y)
        {
            let inside = false;
            for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
                const [xi, yi] = points[i];
                const [xj, yj] = points[j];
                if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi)
                    inside = !inside;
            }
            return inside;
        },
    };
}

// A tapering ribbon along a polyline (tail, mane, reins): the outline is
// offset sideways by a width that runs from w0 to w1.
function ribbon(points, w0, w1)
{
    const left = [];
    const right = [];
    for (let i = 0; i < points.length; ++i) {
        const prev = points[Math.max(0, i - 1)];
        const next = points[Math.min(points.length - 1, i + 1)];
        const d = sub(next, prev);
        const len = length(d) || 1;
        const normal = [-d[1] / len, d[0] / len];
        const w = lerp(w0, w1, i / (points.length - 1)) / 2;
        left.push(add(points[i], scale(normal, w)));
        right.push(add(points[i], scale(normal, -w)));
    }
    return polygon(left.concat(right.reverse()));
}

// ---------------------------------------------------------------------------
// Rasterising: every layer is a list of shapes; a pixel belongs to the
// topmost layer that covers at least half of its samples.

function rasterise(layers)
{
    const pixels = new Uint8Array(WIDTH * HEIGHT).fill(INDEX_CLEAR);
    const samples = SUPERSAMPLE * SUPERSAMPLE;
    for (const { index, shapes } of layers) {
        const coverage = new Uint8Array(WIDTH * HEIGHT);
        for (const shape of shapes) {
            const x0 = Math.max(0, Math.floor(shape.box[0]));
            const y0 = Math.max(0, Math.floor(shape.box[1]));
            const x1 = Math.min(WIDTH - 1, Math.ceil(shape.box[2]));
            const y1 = Math.min(HEIGHT - 1, Math.ceil(shape.box[3]));
            for (let py = y0; py <= y1; ++py) {
                for (let px = x0; px <= x1; ++px) {
                    const at = py * WIDTH + px;
                    if (coverage[at] === samples)
                        continue;
                    let hits = 0;
                    for (let sy = 0; sy < SUPERSAMPLE; ++sy) {
                        for (let sx = 0; sx < SUPERSAMPLE; ++sx) {
                            if (shape.contains(px + (sx + 0.5) / SUPERSAMPLE, py + (sy + 0.5) / SUPERSAMPLE))
                                ++hits;
                        }
                    }
                    // Shapes of one layer overlap; keeping the best single
                    // shape's coverage is close enough to their union at
                    // the threshold used below.
                    coverage[at] = Math.max(coverage[at], hits);
                }
            }
        }
        for (let i = 0; i < pixels.length; ++i) {
            if (coverage[i] * 2 >= samples)
                pixels[i] = index;
        }
    }
    return pixels;
}

function addRim(pixels)
{
    const out = pixels.slice();
    for (let y = 0; y < HEIGHT; ++y) {
        for (let x = 0; x < WIDTH; ++x) {
            if (pixels[y * WIDTH + x] !== INDEX_CLEAR)
                continue;
            let touches = false;
            for (let dy = -1; dy <= 1 && !touches; ++dy) {
                for (let dx = -1; dx <= 1; ++dx) {
                    const nx = x + dx;
                    const ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= WIDTH || ny >= HEIGHT)
                        continue;
                    const v = pixels[ny * WIDTH + nx];
                    if (v === INDEX_NEAR || v === INDEX_FAR) {
                        touches = true;
                        break;
                    }
                }
            }
            if (touches)
                out[y * WIDTH + x] = INDEX_RIM;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// The gallop. Phase 0..1 is one stride of a transverse gallop with the right
// lead: left hind, right hind, left fore, right fore, then a moment with all
// four feet gathered under the body. We see the horse's left side, so the
// left legs are the near ones.

const FOOTFALL = { leftHind: 0.0, rightHind: 0.11, leftFore: 0.3, rightFore: 0.41 };

// Fetlock positions relative to the leg's root, over the leg's own cycle
// (0 = hoof touches down). The first three keys are the stance, when the hoof
// is planted and slides back as the body passes over it.
const FORE_FETLOCK = periodicCurve([
    [0.0, [24, 46]],
    [0.16, [1, 46]],
    [0.31, [-22, 46]],
    [0.42, [-28, 33]],
    [0.55, [-14, 18]],
    [0.68, [8, 15]],
    [0.8, [26, 22]],
    [0.9, [32, 34]],
]);
const HIND_FETLOCK = periodicCurve([
    [0.0, [20, 50]],
    [0.16, [-4, 50]],
    [0.31, [-28, 50]],
    [0.42, [-38, 38]],
    [0.56, [-26, 27]],
    [0.7, [-2, 26]],
    [0.82, [16, 31]],
    [0.92, [24, 42]],
]);
// Angle of the pastern against the cannon bone: forward under load, folded
// back hard while the leg swings.
const FORE_PASTERN = periodicCurve([
    [0.0, 30],
    [0.16, 48],
    [0.31, 10],
    [0.42, -70],
    [0.55, -105],
    [0.68, -60],
    [0.8, -5],
    [0.9, 20],
]);
const HIND_PASTERN = periodicCurve([
    [0.0, 28],
    [0.16, 45],
    [0.31, 15],
    [0.42, -45],
    [0.56, -80],
    [0.7, -40],
    [0.82, 0],
    [0.92, 18],
]);

// The body rocks over the stride: the croup comes up as the hind legs push,
// the forehand dips as the front legs take the weight, and the whole body
// floats a little during the gathered moment.
const BODY_LIFT = periodicCurve([
    [0.0, 0],
    [0.22, 1.2],
    [0.5, 2.2],
    [0.72, 0.5],
    [0.88, -1.6],
]);
const BODY_PITCH = periodicCurve([
    [0.0, -1.6],
    [0.25, -0.4],
    [0.55, 1.6],
    [0.8, 0.4],
]);
const NECK_SWING = periodicCurve([
    [0.0, -2.5],
    [0.3, 0],
    [0.55, 4],
    [0.85, 0.5],
]);

const STANCE_FETLOCK_Y = GROUND_Y - 7; // world height of a planted fetlock

// Two-bone inverse kinematics: the joint between root and target, bent to
// the given side (+1: joint in front of the line, as the foreleg's knee;
// -1: behind it, as the hind leg's hock).
function solveLimb(root, target, upper, lower, side)
{
    let d = sub(target, root);
    let dist = length(d);
    const maxReach = upper + lower - 0.01;
    const minReach = Math.abs(upper - lower) + 0.01;
    if (dist > maxReach) {
        d = scale(d, maxReach / dist);
        dist = maxReach;
    }
    if (dist < minReach) {
        d = scale(d, minReach / dist);
        dist = minReach;
    }
    const base = Math.atan2(d[1], d[0]);
    const cosA = (upper * upper + dist * dist - lower * lower) / (2 * upper * dist);
    const a = Math.acos(Math.min(1, Math.max(-1, cosA)));
    // In screen coordinates (y down) subtracting the angle turns the joint
    // towards +x for a limb that points down.
    const angle = base - side * a;
    const joint = add(root, [Math.cos(angle) * upper, Math.sin(angle) * upper]);
    return { joint, end: add(root, d) };
}

function leg(kind, root, restRoot, legPhase)
{
    const fore = kind === "fore";
    const key = (fore ? FORE_FETLOCK : HIND_FETLOCK)(legPhase);
    // Targets are taken from the resting root so that a planted hoof stays on
    // the ground while the body bobs above it.
    let target = add(restRoot, key);
    const inStance = legPhase - Math.floor(legPhase) < 0.31;
    target = [target[0], inStance ? STANCE_FETLOCK_Y : Math.min(target[1], STANCE_FETLOCK_Y)];
    const upper = fore ? 26 : 27;
    const lower = fore ? 22 : 25;
    const { joint, end } = solveLimb(root, target, upper, lower, fore ? 1 : -1);
    const cannon = sub(end, joint);
    const cannonAngle = Math.atan2(cannon[0], cannon[1]);
    const pasternAngle = cannonAngle + deg((fore ? FORE_PASTERN : HIND_PASTERN)(legPhase));
    const hoof = add(end, scale(downDir(pasternAngle), 7));
    const hoofTip = add(hoof, scale(downDir(pasternAngle + deg(25)), 3));
    const shapes = [];
    if (fore) {
        shapes.push(taper(root, joint, 6.2, 3.6));
        shapes.push(taper(joint, end, 3.3, 2.5));
    } else {
        shapes.push(taper(root, joint, 7.2, 3.4));
        shapes.push(taper(joint, end, 3.0, 2.5));
        // The point of the hock sticks out behind the joint.
        shapes.push(taper(joint, add(joint, scale(sub(joint, end), 0.22)), 3.2, 2.2));
    }
    shapes.push(ellipse(end, 3.1, 3.1));
    shapes.push(taper(end, hoof, 2.6, 2.4));
    shapes.push(taper(hoof, hoofTip, 3.2, 2.6));
    return shapes;
}

// ---------------------------------------------------------------------------
// One frame of the figure, as two layers (far legs behind, the rest in front).

function frameLayers(phase)
{
    const lift = BODY_LIFT(phase);
    const pitch = deg(BODY_PITCH(phase));
    const centre = [96, 64];
    // Body frame: every rest position below goes through this.
    const B = (p) => rotateAbout([p[0], p[1] + lift], [centre[0], centre[1] + lift], pitch);

    const near = [];
    const far = [];

    // Trunk: barrel, hindquarters, croup, shoulder and chest, belly line.
    near.push(ellipse(B([95, 65]), 32, 15.5, pitch - deg(3)));
    near.push(ellipse(B([66, 60]), 19, 17, pitch - deg(12)));
    near.push(ellipse(B([70, 53]), 15, 8, pitch - deg(4)));
    near.push(ellipse(B([124, 63]), 14, 17, pitch + deg(20)));
    near.push(polygon([B([62, 46]), B([88, 50]), B([112, 46]), B([124, 48]), B([118, 66]), B([70, 66])]));
    near.push(ellipse(B([100, 75]), 20, 6, pitch - deg(4)));

    // Neck and head, swinging about the base of the neck.
    const neckBase = B([126, 58]);
    const swing = deg(NECK_SWING(phase)) + pitch;
    const N = (p) => rotateAbout(B(p), neckBase, swing - pitch);
    near.push(polygon([N([110, 48]), N([128, 40]), N([142, 30]), N([151, 22]), N([158, 19]), N([164, 30]), N([155, 40]), N([145, 52]), N([137, 66]), N([124, 76])]));
    near.push(ellipse(N([159, 27]), 9, 8, swing));
    near.push(taper(N([160, 27]), N([181, 41]), 7.2, 4.8));
    near.push(ellipse(N([179, 41]), 6, 4.6, swing + deg(30)));
    near.push(polygon([N([152, 21]), N([154, 10]), N([159, 18])]));
    // Mane flying back off the crest.
    const maneWave = Math.sin(phase * 2 * Math.PI) * 1.5;
    near.push(polygon([N([116, 46]), N([113, 42 + maneWave]), N([126, 41]), N([125, 37 + maneWave]), N([137, 33]), N([137, 29 + maneWave]), N([147, 25]), N([148, 21 + maneWave]), N([155, 20]), N([140, 44])]));

    // Tail streaming behind, with a travelling wave.
    const tailPoints = [];
    for (let i = 0; i <= 8; ++i) {
        const t = i / 8;
        const wave = Math.sin(phase * 2 * Math.PI - t * 4) * 3.2 * t;
        tailPoints.push(B([53 - t * 36, 51 + t * 8 + t * t * 8 + wave]));
    }
    near.push(ribbon(tailPoints, 9, 3.5));
    near.push(ribbon(tailPoints.map((p, i) => add(p, [0, (i / 8) * 3.5])), 6, 1.5));

    // Legs. Roots sit at the elbow and the stifle; the far pair a touch
    // further back and higher, as seen past the body.
    const roots = {
        leftFore: [123, 76],
        rightFore: [118, 74],
        leftHind: [72, 72],
        rightHind: [67, 70],
    };
    for (const [name, rest] of Object.entries(roots)) {
        const kind = name.endsWith("Fore") ? "fore" : "hind";
        const shapes = leg(kind, B(rest), rest, phase - FOOTFALL[name]);
        (name.startsWith("left") ? near : far).push(...shapes);
    }
    // The thighs join the hind legs to the trunk.
    near.push(taper(B([62, 58]), B([72, 72]), 14, 8));
    far.push(taper(B([58, 58]), B([67, 70]), 12, 7));

    // Jockey, crouched over the withers with short stirrups. He rides a
    // little against the horse's rocking, as riders do.
    const J = (p) => {
        const q = B([p[0], p[1] - lift * 0.6]);
        return rotateAbout(q, B([108, 44]), -pitch * 0.6);
    };
    const hip = J([100, 39]);
    const knee = J([114, 41]);
    const ankle = J([108, 57]);
    const shoulder = J([119, 30]);
    const elbow = J([126, 38]);
    const hands = J([135, 42]);
    near.push(ellipse(J([98, 38]), 6.5, 5.5, deg(-10)));
    near.push(taper(hip, knee, 5.8, 4.6));
    near.push(taper(knee, ankle, 4.2, 3));
    near.push(taper(ankle, J([113, 59]), 2.8, 2.3));
    near.push(taper(hip, shoulder, 6.8, 6.2));
    near.push(taper(J([121, 29]), J([127, 24]), 3.2, 3.2));
    near.push(ellipse(J([128, 23]), 5, 5));
    near.push(polygon([J([123, 20]), J([128, 16.5]), J([133, 17.5]), J([139, 21.5]), J([132, 21])]));
    near.push(taper(shoulder, elbow, 3.5, 3));
    near.push(taper(elbow, hands, 3, 2.6));
    // Reins from the hands to the bit.
    near.push(taper(hands, N([177, 40]), 0.7, 0.7));

    return [
        { index: INDEX_FAR, shapes: far },
        { index: INDEX_NEAR, shapes: near },
    ];
}

// ---------------------------------------------------------------------------
// GIF writing.

class ByteWriter {
    constructor() { this.bytes = []; }
    u8(v) { this.bytes.push(v & 0xff); }
    u16(v) { this.u8(v); this.u8(v >> 8); }
    ascii(s) { for (const ch of s) this.u8(ch.charCodeAt(0)); }
    all(list) { for (const v of list) this.u8(v); }
}

// Variable-width LZW as GIF wants it: codes packed least significant bit
// first, a clear code up front, a fresh table whenever the 4096 codes run out.
function lzwEncode(indices, minCodeSize)
{
    const clearCode = 1 << minCodeSize;
    const endCode = clearCode + 1;
    const out = [];
    let bitBuffer = 0;
    let bitCount = 0;
    const emit = (code, size) => {
        bitBuffer |= code << bitCount;
        bitCount += size;
        while (bitCount >= 8) {
            out.push(bitBuffer & 0xff);
            bitBuffer >>>= 8;
            bitCount -= 8;
        }
    };

    let codeSize = minCodeSize + 1;
    let nextCode = endCode + 1;
    let table = new Map();
    emit(clearCode, codeSize);
    let current = indices[0];
    for (let i = 1; i < indices.length; ++i) {
        const k = indices[i];
        const key = (current << 8) | k;
        const found = table.get(key);
        if (found !== undefined) {
            current = found;
            continue;
        }
        emit(current, codeSize);
        if (nextCode === 4096) {
            emit(clearCode, codeSize);
            codeSize = minCodeSize + 1;
            nextCode = endCode + 1;
            table = new Map();
        } else {
            if (nextCode >= 1 << codeSize)
                ++codeSize;
            table.set(key, nextCode++);
        }
        current = k;
    }
    emit(current, codeSize);
    emit(endCode, codeSize);
    if (bitCount > 0)
        out.push(bitBuffer & 0xff);
    return out;
}

function encodeGif(frames)
{
    const w = new ByteWriter();
    const colourBits = Math.max(1, Math.ceil(Math.log2(PALETTE.length)));
    const tableSize = 1 << colourBits;

    w.ascii("GIF89a");
    w.u16(WIDTH);
    w.u16(HEIGHT);
    // Global colour table present, 8-bit colour resolution, table size.
    w.u8(0x80 | (7 << 4) | (colourBits - 1));
    w.u8(INDEX_CLEAR); // background colour
    w.u8(0); // square pixels
    for (let i = 0; i < tableSize; ++i)
        w.all(PALETTE[i] ?? [0, 0, 0]);

    // Loop forever.
    w.all([0x21, 0xff, 0x0b]);
    w.ascii("NETSCAPE2.0");
    w.all([0x03, 0x01]);
    w.u16(0);
    w.u8(0);

    const minCodeSize = Math.max(2, colourBits);
    for (const pixels of frames) {
        // Graphic Control Extension: dispose to background (the frame's area
        // becomes transparent again), transparent index, delay.
        w.all([0x21, 0xf9, 0x04, (2 << 2) | 0x01]);
        w.u16(FRAME_DELAY_CS);
        w.u8(INDEX_CLEAR);
        w.u8(0);

        w.u8(0x2c);
        w.u16(0);
        w.u16(0);
        w.u16(WIDTH);
        w.u16(HEIGHT);
        w.u8(0); // no local table, not interlaced

        w.u8(minCodeSize);
        const data = lzwEncode(pixels, minCodeSize);
        for (let i = 0; i < data.length; i += 255) {
            const block = data.slice(i, i + 255);
            w.u8(block.length);
            w.all(block);
        }
        w.u8(0);
    }
    w.u8(0x3b);
    return Uint8Array.from(w.bytes);
}

// ---------------------------------------------------------------------------

function main()
{
    const here = dirname(fileURLToPath(import.meta.url));
    const output = process.argv[2] ? resolve(process.argv[2]) : resolve(here, "..", "seed", "real", "race-horse.gif");
    const frames = [];
    for (let f = 0; f < FRAME_COUNT; ++f)
        frames.push(addRim(rasterise(frameLayers(f / FRAME_COUNT))));
    const gif = encodeGif(frames);
    mkdirSync(dirname(output), { recursive: true });
    writeFileSync(output, gif);
    console.log(`wrote ${output} (${gif.length} bytes, ${FRAME_COUNT} frames)`);
}

main();
