// What the library views' page tests set up: the fake shell's state that
// points the page at a product server, the server's log narrowed to one
// route, and asset records for scripted list pages.

const SIGNED_IN = { token: "fixture-token-ayse", userId: "usr_ayse", email: "ayse@example.com", username: "kobalune-ayse", isAnonymous: false };

/**
 * The page's set-up for `page.open`: English, talking to `apiBaseUrl`,
 * signed in as a fixture user (so no device sign-in runs in between), in
 * the given theme.
 */
export function shellSetup({ apiBaseUrl, theme = "light", account = SIGNED_IN, locale = "en" }) {
    const state = { account, settings: { apiBaseUrl, webBaseUrl: "https://kobalune.example/", theme, locale, onboardingDone: true } };
    return {
        storage: { "kobalune.locale": locale },
        session: { "kobalune.test.fakeShell": { state } },
    };
}

/** The server's logged requests of one method (and path, when given). */
export async function requestsTo(server, method, path) {
    return (await server.requests()).filter((request) => request.method === method && (!path || request.path === path));
}

/** Forgets the server's scripted answers, keeping its data. */
export function forgetAnswers(server) {
    return server.control("answers", { method: "DELETE" });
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
