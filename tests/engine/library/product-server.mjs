// The fake product server for the library page's tests: started once per
// test file, scripted and read through its control surface, and the fake
// shell's state that points the page at it.
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";

export async function startProductServer() {
    const binary = process.env.KOBALUNE_FAKE_SERVER ?? fileURLToPath(new URL("../../../build/tests/fake_product_server", import.meta.url));
    const child = spawn(binary, [], { stdio: ["ignore", "pipe", "inherit"] });
    const port = await new Promise((resolve, reject) => {
        child.stdout.once("data", (line) => resolve(String(line).trim()));
        child.once("exit", (code) => reject(new Error(`the fake product server ended with ${code}`)));
    });
    const url = `http://127.0.0.1:${port}`;
    const control = (path, init) => fetch(`${url}/__control/${path}`, init);
    return {
        url,
        stop: () => child.kill(),
        /** Scripts one answer (see the README's control surface). */
        answer: (script) => control("answers", { method: "POST", body: JSON.stringify(script) }).then((r) => {
            if (!r.ok)
                throw new Error(`scripting ${script.path} failed: ${r.status}`);
        }),
        forget: () => control("answers", { method: "DELETE" }),
        /** Forgets scripted answers, the request log and every change to the data. */
        reset: () => control("reset", { method: "POST" }),
        /** The logged requests, without preflights, optionally only those of one method and path. */
        requests: async (method, path) => {
            const log = await (await control("requests")).json();
            return log.filter((r) => r.method !== "OPTIONS" && (!method || r.method === method) && (!path || r.path === path));
        },
    };
}

const SIGNED_IN = { token: "fixture-token-ayse", userId: "usr_ayse", email: "ayse@example.com", username: "kobalune-ayse", isAnonymous: false };

/**
 * The fake shell's set-up for a page in English that talks to `apiBaseUrl`:
 * signed in as a fixture user (so no device sign-in runs in between), with
 * the given theme and overlays.
 */
export function shellSetup({ apiBaseUrl, theme = "light", overlays = [], account = SIGNED_IN, locale = "en" } = {}) {
    const state = {
        mode: "edit",
        hidden: false,
        allPaused: false,
        overlays,
        settings: {
            theme, launchAtStartup: false, fpsCap: 30, batterySaver: true, hideInFullscreen: true,
            analyticsEnabled: true, apiBaseUrl, webBaseUrl: "https://kobalune.example/",
            onboardingDone: true,
            shortcuts: { toggleMode: "CommandOrControl+Alt+L", toggleHidden: "CommandOrControl+Alt+H", openLibrary: "CommandOrControl+Alt+O" },
            locale, windowWalking: true, characterInteractions: true,
            breakBuddy: { enabled: false, intervalMin: 50, kinds: { stretch: true, water: true, eyes: true }, quietWhenBusy: true },
            autoUpdate: true,
        },
        displays: [{ id: "DP-1", name: "Display 1", primary: true, workArea: { x: 0, y: 0, width: 1600, height: 1000 }, scaleFactor: 1 }],
        account,
        installId: "00000000-0000-4000-8000-000000000001",
        appVersion: "0.1.0",
        firstRun: false,
        shortcutErrors: [],
        update: { available: false, version: null, notes: null, progress: null, error: null },
    };
    return {
        storage: { "kobalune.locale": locale },
        session: { "kobalune.test.fakeShell": { replies: { get_state: state } } },
    };
}

/** An asset record as the server lists it, for scripted pages. */
export function listedAsset(n) {
    return {
        id: `ast_page_${n}`, slug: `paged-${n}`, name: `Paged ${n}`, assetType: "png", kind: "overlay",
        thumbnailUrl: null, previewUrl: null, assetUrl: "/seed/missing.png", width: 100, height: 100, transparent: true,
        category: null, creator: null, status: "published", visibility: "public", motionPreset: null, isFeatured: false,
        usesCount: 0, likesCount: 0, favoritesCount: 0, downloadsCount: 0, createdAt: "2026-01-01T00:00:00.000Z",
    };
}
