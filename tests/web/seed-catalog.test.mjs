// The built-in catalog is read by the backend at start-up and by the library
// page; both trust it without checking, so a slug typo, a missing picture or
// a state that points nowhere only shows up as a broken character on screen.
// These checks hold the catalog and the seed folder to each other.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

const here = import.meta.dirname ?? decodeURIComponent(new URL(".", import.meta.url).pathname);
const seedDir = path.resolve(here, "../../seed");
const catalog = JSON.parse(fs.readFileSync(path.join(seedDir, "catalog.json"), "utf8"));
const entries = Array.isArray(catalog.entries) ? catalog.entries : [];
const withDefinition = entries.filter((e) => "character" in e);

// slug, kind, assetType, file, width, height, flags (f = featured,
// s = starter, d = has a character definition)
const EXPECTED = [
    ["pimu", "character", "svg", "pimu-idle.svg", 160, 170, "fsd"],
    ["reindeer-walk", "character", "svg", "reindeer-idle.svg", 170, 160, "d"],
    ["snow-globe", "overlay", "svg", "snow-globe.svg", 150, 170, ""],
    ["happy-new-year", "overlay", "svg", "happy-new-year.svg", 300, 120, ""],
    ["surprise-gift", "character", "svg", "gift-idle.svg", 140, 150, "d"],
    ["snowman-buddy", "overlay", "svg", "snowman.svg", 150, 180, ""],
    ["twinkle-tree", "overlay", "svg", "xmas-tree.svg", 150, 190, "s"],
    ["new-year-fireworks", "effect", "svg", "fireworks.svg", 320, 260, "f"],
    ["santa-cat", "character", "svg", "santa-cat-idle.svg", 200, 170, "fsd"],
    ["sleepy-cat", "character", "svg", "cat-idle.svg", 200, 160, "fsd"],
    ["tiny-robot", "character", "svg", "robot-idle.svg", 160, 180, "fsd"],
    ["waddle-duck", "character", "svg", "duck-idle.svg", 150, 150, "sd"],
    ["blue-butterfly", "character", "svg", "butterfly.svg", 120, 110, "fsd"],
    ["pixel-ghost", "character", "svg", "pixel-ghost.svg", 128, 128, "sd"],
    ["bouncy-logo", "character", "svg", "bouncy-logo.svg", 200, 100, "fd"],
    ["slime-buddy", "overlay", "svg", "slime.svg", 140, 120, "s"],
    ["cozy-campfire", "effect", "svg", "campfire.svg", 160, 160, "f"],
    ["gentle-snowfall", "effect", "svg", "snowfall.svg", 400, 300, ""],
    ["rain-cloud", "overlay", "svg", "rain-cloud.svg", 180, 170, ""],
    ["dancing-frog", "overlay", "svg", "dancing-frog.svg", 150, 160, "s"],
    ["steamy-coffee", "overlay", "svg", "coffee.svg", 130, 150, ""],
    ["pixel-heart", "overlay", "svg", "pixel-heart.svg", 112, 100, ""],
    ["baby-dragon", "overlay", "svg", "baby-dragon.svg", 170, 150, "f"],
    ["hover-ufo", "overlay", "svg", "ufo.svg", 180, 170, ""],
    ["retro-cassette", "overlay", "svg", "cassette.svg", 180, 120, ""],
    ["sparkle-burst", "effect", "svg", "sparkles.svg", 160, 160, ""],
    ["lofi-plant", "overlay", "svg", "plant.svg", 120, 170, ""],
    ["jack-o-lantern", "overlay", "svg", "pumpkin.svg", 150, 140, ""],
    ["gg-controller", "overlay", "svg", "controller.svg", 180, 130, ""],
    ["moon-jelly", "overlay", "svg", "jellyfish.svg", 120, 170, ""],
    ["kitsune-spirit", "overlay", "svg", "kitsune.svg", 180, 170, "f"],
    ["boba-buddy", "overlay", "svg", "boba.svg", 120, 170, ""],
    ["real-race-horse", "overlay", "gif", "real/race-horse.gif", 203, 135, "f"],
];

const CATEGORIES = new Set([
    "cute", "seasonal", "animals", "sci-fi", "funny", "ambient", "pixel-art", "meme", "relaxing",
    "effects", "fantasy", "retro", "horror", "gaming", "anime-inspired", "real-gifs",
]);

// Characters that start walking but show their idle picture in the library.
const FILE_IS_IDLE_PICTURE = new Set(["reindeer-walk", "waddle-duck"]);
const WITHOUT_LINES = new Set(["surprise-gift", "blue-butterfly", "bouncy-logo"]);
const LINE_KINDS = new Set(["greet", "stretch", "break", "water", "eyes"]);

const isNonEmptyString = (v) => typeof v === "string" && v.trim() !== "";
const isDuration = (v) => typeof v === "number" && v > 0;

function animationSources(def) {
    return Object.values(def.states ?? {}).flatMap((s) => (s && s.animation && typeof s.animation.src === "string" ? [s.animation.src] : []));
}

function filesUnder(dir, rel = "") {
    return fs.readdirSync(path.join(dir, rel), { withFileTypes: true }).flatMap((d) => {
        const name = rel ? `${rel}/${d.name}` : d.name;
        return d.isDirectory() ? filesUnder(dir, name) : [name];
    });
}

// Runs every check and fails once with the whole list, so one run shows all
// the faults rather than the first.
function assertNoProblems(problems) {
    assert.deepEqual(problems, [], `\n  ${problems.join("\n  ")}`);
}

describe("seed catalog", () => {
    it("has the top-level record", () => {
        assert.equal(catalog.version, 2);
        assert.deepEqual(catalog.creator, {
            username: "kobalune",
            displayName: "Kobalune Studio",
            bio: "Official characters made by the Kobalune team.",
            bioTr: "Kobalune ekibinin yaptığı resmi karakterler.",
        });
    });

    it("lists the 33 entries in order with their sizes, kinds, types and flags", () => {
        assert.deepEqual(entries.map((e) => e.slug), EXPECTED.map((row) => row[0]));
        const problems = [];
        for (const [i, [slug, kind, assetType, file, width, height, flags]] of EXPECTED.entries()) {
            const e = entries[i];
            const got = [e.kind, e.assetType, e.file, e.width, e.height];
            const want = [kind, assetType, file, width, height];
            if (JSON.stringify(got) !== JSON.stringify(want))
                problems.push(`${slug}: kind/assetType/file/size ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
            if (!Number.isInteger(e.width) || !Number.isInteger(e.height))
                problems.push(`${slug}: size is not integral`);
            // An optional flag is written only when it is on; false would
            // still be "present" to a reader that checks for the key.
            for (const [key, letter] of [["featured", "f"], ["starter", "s"]]) {
                const want = flags.includes(letter);
                if (want && e[key] !== true)
                    problems.push(`${slug}: ${key} should be true`);
                if (!want && key in e)
                    problems.push(`${slug}: ${key} should be absent, is ${JSON.stringify(e[key])}`);
            }
            if (flags.includes("d") !== "character" in e)
                problems.push(`${slug}: character key ${"character" in e ? "unexpected" : "missing"}`);
        }
        assertNoProblems(problems);
    });

    it("gives every entry its texts, a known category and tags", () => {
        const problems = [];
        for (const e of entries) {
            for (const key of ["slug", "name", "nameTr", "description", "descriptionTr"]) {
                if (!isNonEmptyString(e[key]))
                    problems.push(`${e.slug}: ${key} is empty or missing`);
            }
            if (!/^[a-z0-9]+(-[a-z0-9]+)*$/.test(e.slug))
                problems.push(`${e.slug}: slug is not lower-case words joined by hyphens`);
            if (!CATEGORIES.has(e.category))
                problems.push(`${e.slug}: unknown category ${JSON.stringify(e.category)}`);
            if (!Array.isArray(e.tags) || e.tags.length === 0 || !e.tags.every(isNonEmptyString))
                problems.push(`${e.slug}: tags must be a non-empty list of words`);
            if (e.description === e.descriptionTr)
                problems.push(`${e.slug}: the Turkish description is a copy of the English one`);
        }
        assertNoProblems(problems);
    });

    it("names only files that exist, and every picture in the folder is named", () => {
        const present = new Set(filesUnder(seedDir));
        const named = new Set();
        const problems = [];
        const refer = (owner, file) => {
            // Definitions name seed files by their bare relative path; a
            // "seed/" or "/" prefix would be resolved a second time.
            if (file.startsWith("/") || file.startsWith("seed/") || file.includes(".."))
                problems.push(`${owner}: ${file} is not a bare seed-relative path`);
            else if (!present.has(file) && !named.has(file))
                problems.push(`${owner}: ${file} does not exist in seed/`);
            named.add(file);
        };
        for (const e of entries) {
            refer(e.slug, e.file);
            if (e.character && typeof e.character === "object") {
                for (const src of animationSources(e.character))
                    refer(`${e.slug} states`, src);
            }
        }
        for (const file of present) {
            if (/\.(svg|gif)$/i.test(file) && !named.has(file))
                problems.push(`${file} is in seed/ but nothing in the catalog names it`);
        }
        assertNoProblems(problems);
        const svgs = [...named].filter((f) => f.endsWith(".svg"));
        const gifs = [...named].filter((f) => f.endsWith(".gif"));
        assert.equal(svgs.length, 48, "distinct SVG pictures");
        assert.deepEqual(gifs, ["real/race-horse.gif"]);
    });

    it("gives every GIF its entry's size and an endless loop", () => {
        const problems = [];
        for (const e of entries.filter((e) => e.assetType === "gif")) {
            const file = path.join(seedDir, e.file);
            if (!fs.existsSync(file))
                continue; // reported by the file check above
            const bytes = fs.readFileSync(file);
            if (!/^GIF8[79]a$/.test(bytes.subarray(0, 6).toString("latin1"))) {
                problems.push(`${e.file}: not a GIF`);
                continue;
            }
            const [w, h] = [bytes.readUInt16LE(6), bytes.readUInt16LE(8)];
            if (w !== e.width || h !== e.height)
                problems.push(`${e.file}: ${w} x ${h}, entry says ${e.width} x ${e.height}`);
            // Without the looping extension a GIF plays once and then stands
            // still on screen.
            const loop = bytes.indexOf("NETSCAPE2.0", 0, "latin1");
            if (loop < 0 || bytes.readUInt16LE(loop + 13) !== 0)
                problems.push(`${e.file}: does not loop forever`);
        }
        assertNoProblems(problems);
    });

    it("states the race horse's provenance, and no other entry has any", () => {
        const horse = entries.find((e) => e.slug === "real-race-horse");
        assert.ok(horse);
        assert.equal(horse.license, "Public Domain");
        assert.equal(horse.attribution, "Kobalune Studio");
        // There is no outside page to point at, and an invented address
        // would be shown to users as a link.
        assert.equal("sourceUrl" in horse, false);
        const others = entries.filter((e) => e !== horse && ["license", "sourceUrl", "attribution"].some((k) => k in e));
        assert.deepEqual(others.map((e) => e.slug), []);
    });
});

describe("built-in character definitions", () => {
    it("are the ten expected characters", () => {
        assert.equal(withDefinition.length, 10);
        for (const e of withDefinition)
            assert.equal(typeof e.character, "object", `${e.slug}: character is not an object`);
    });

    it("match their entry and reach only existing states", () => {
        const problems = [];
        for (const e of withDefinition) {
            const def = e.character;
            const where = e.slug;
            if (def.schemaVersion !== 1)
                problems.push(`${where}: schemaVersion ${def.schemaVersion}`);
            if (def.id !== e.slug)
                problems.push(`${where}: id ${JSON.stringify(def.id)}`);
            if (def.name !== e.name)
                problems.push(`${where}: name ${JSON.stringify(def.name)} differs from the entry's`);
            if (JSON.stringify(def.baseSize) !== JSON.stringify({ width: e.width, height: e.height }))
                problems.push(`${where}: baseSize ${JSON.stringify(def.baseSize)} differs from the entry's size`);
            if ("facing" in def && !["left", "right"].includes(def.facing))
                problems.push(`${where}: facing ${JSON.stringify(def.facing)}`);

            const states = def.states && typeof def.states === "object" && !Array.isArray(def.states) ? def.states : {};
            const names = Object.keys(states);
            if (names.length === 0) {
                problems.push(`${where}: no states`);
                continue;
            }
            if (!names.includes(def.defaultState))
                problems.push(`${where}: defaultState ${JSON.stringify(def.defaultState)} is not a state`);

            // The library shows the entry's file as the character's picture,
            // so it must be what the character looks like when it starts.
            const shownState = FILE_IS_IDLE_PICTURE.has(e.slug) ? "idle" : def.defaultState;
            if (states[shownState]?.animation?.src !== e.file)
                problems.push(`${where}: file ${e.file} is not the picture of state "${shownState}"`);

            for (const [name, s] of Object.entries(states)) {
                const at = `${where} state "${name}"`;
                const a = s.animation;
                if (!a || a.type !== "svg" || !isNonEmptyString(a.src))
                    problems.push(`${at}: animation must be an svg with a src`);
                if ("loop" in s && typeof s.loop !== "boolean")
                    problems.push(`${at}: loop is not a boolean`);
                const d = s.durationMs;
                if (d !== undefined && !isDuration(d) && !(Array.isArray(d) && d.length === 2 && d.every(isDuration) && d[0] <= d[1]))
                    problems.push(`${at}: durationMs ${JSON.stringify(d)} is neither a time nor a [min, max] range`);
                // A state that does not loop must end, or the character
                // stays in it until something else happens.
                if (s.loop === false && d === undefined)
                    problems.push(`${at}: loop is false but there is no durationMs`);
                const next = s.next;
                if (typeof next === "string") {
                    if (!names.includes(next))
                        problems.push(`${at}: next ${JSON.stringify(next)} is not a state`);
                } else if (Array.isArray(next)) {
                    if (next.length === 0)
                        problems.push(`${at}: weighted next is empty`);
                    for (const n of next) {
                        if (!n || !names.includes(n.state) || typeof n.weight !== "number" || !(n.weight > 0))
                            problems.push(`${at}: weighted next ${JSON.stringify(n)} needs an existing state and a positive weight`);
                    }
                } else if (next !== undefined) {
                    problems.push(`${at}: next ${JSON.stringify(next)} is neither a name nor a weighted list`);
                }
                if ("moves" in s && typeof s.moves !== "boolean")
                    problems.push(`${at}: moves is not a boolean`);
                if ("speedPxPerSec" in s && !(typeof s.speedPxPerSec === "number" && s.speedPxPerSec > 0))
                    problems.push(`${at}: speedPxPerSec ${JSON.stringify(s.speedPxPerSec)}`);
            }

            if (!Array.isArray(def.triggers))
                problems.push(`${where}: triggers is not a list`);
            for (const t of def.triggers ?? []) {
                // A trigger aimed at a missing state silently never fires.
                if (!names.includes(t.state))
                    problems.push(`${where}: trigger "${t.on}" targets missing state ${JSON.stringify(t.state)}`);
                for (const from of t.fromStates ?? []) {
                    if (!names.includes(from))
                        problems.push(`${where}: trigger "${t.on}" fromStates names missing state ${JSON.stringify(from)}`);
                }
            }
            if (!Array.isArray(def.behaviors))
                problems.push(`${where}: behaviors is not a list`);
        }
        assertNoProblems(problems);
    });

    it("chase, flee and meet look for tags that some character carries", () => {
        // The overlay's slug counts as one of its tags. The carrier may be the
        // character itself: two ducks on screen greet each other.
        const carriers = (tag) => withDefinition.filter((e) => e.slug === tag || (e.character.tags ?? []).includes(tag)).map((e) => e.slug);
        const problems = [];
        for (const e of withDefinition) {
            const wanted = [
                ...(e.character.behaviors ?? []).map((b) => b.params?.targetTag ?? b.params?.fromTag),
                ...(e.character.triggers ?? []).filter((t) => t.on === "meet").map((t) => t.params?.tag),
            ].filter((tag) => tag !== undefined);
            for (const tag of wanted) {
                if (carriers(tag).length === 0)
                    problems.push(`${e.slug}: no character carries the tag ${JSON.stringify(tag)}`);
            }
        }
        assertNoProblems(problems);
    });

    it("carry lines in both languages, except the three that speak none", () => {
        const problems = [];
        for (const e of withDefinition) {
            const def = e.character;
            if (WITHOUT_LINES.has(e.slug)) {
                // Break reminders prefer a speaker that has a lines object at
                // all, so even an empty one would change who speaks.
                if ("lines" in def)
                    problems.push(`${e.slug}: must have no lines key`);
                continue;
            }
            const lines = def.lines;
            if (!lines || typeof lines !== "object") {
                problems.push(`${e.slug}: lines missing`);
                continue;
            }
            assert.deepEqual(Object.keys(lines).sort(), ["en", "tr"], `${e.slug}: locales`);
            for (const locale of ["tr", "en"]) {
                for (const [kind, texts] of Object.entries(lines[locale])) {
                    if (!LINE_KINDS.has(kind))
                        problems.push(`${e.slug} ${locale}: unknown line kind ${JSON.stringify(kind)}`);
                    if (!Array.isArray(texts) || texts.length === 0 || !texts.every(isNonEmptyString))
                        problems.push(`${e.slug} ${locale} ${kind}: must be a non-empty list of texts`);
                }
            }
            const trKinds = Object.keys(lines.tr).sort().join(",");
            const enKinds = Object.keys(lines.en).sort().join(",");
            if (trKinds !== enKinds)
                problems.push(`${e.slug}: Turkish kinds ${trKinds} differ from English kinds ${enKinds}`);
            for (const kind of Object.keys(lines.tr)) {
                if (lines.tr[kind]?.length !== lines.en[kind]?.length)
                    problems.push(`${e.slug} ${kind}: ${lines.tr[kind]?.length} Turkish lines but ${lines.en[kind]?.length} English`);
            }
        }
        assertNoProblems(problems);
    });
});
