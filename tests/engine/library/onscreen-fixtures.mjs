// Characters on screen as the backend's state lists them, for the tests and
// the pictures of the on-screen view.

/** A one-state character drawn from a built-in picture, with the given behaviours. */
export function character(file, behaviors = []) {
    return { defaultState: "idle", states: { idle: { animation: { type: "svg", src: `/seed/${file}` } } }, behaviors };
}

export function overlay(id, { source, ...values }) {
    return {
        id,
        source: { assetType: "svg", motionPreset: null, thumbnailUrl: null, width: 160, height: 160, ...source },
        displayId: "DP-1", x: 100, y: 600, size: 180, opacity: 1, speed: 1, mirror: false, paused: false, clickThrough: false,
        locked: false, alwaysOnTop: true, petMode: false, createdAt: "2026-12-01T10:00:00Z",
        ...values,
    };
}

export const pimu = overlay("ov-pimu", {
    source: { assetId: "seed:pimu", slug: "pimu", name: "Pimu", origin: "builtin", character: character("pimu-idle.svg", [{ type: "wander", enabled: true }]) },
    petMode: true,
});
export const catLoaf = overlay("ov-cat", {
    source: { assetId: "ast_9e1f0a02", slug: "cat-loaf", name: "Cat Loaf", origin: "remote", character: character("cat-idle.svg") },
    x: 900, y: 300, size: 140, opacity: 0.8, speed: 1.25, mirror: true,
});
export const doodle = overlay("ov-doodle", {
    source: { assetId: "local:doodle", slug: "doodle", name: "My doodle", origin: "local", character: character("coffee.svg") },
    x: 400,
});
export const gif = overlay("ov-gif", {
    source: { assetId: "giphy:AbC12", slug: "giphy-abc12", name: "Dancing GIF", assetType: "gif", origin: "remote", character: character("boba.svg") },
    x: 700,
});

export const twoDisplays = [
    { id: "DP-1", name: "Dell U2720Q", primary: true, workArea: { x: 0, y: 0, width: 1600, height: 1000 }, scaleFactor: 1 },
    { id: "HDMI-1", name: "LG TV", primary: false, workArea: { x: 1600, y: 0, width: 1920, height: 1080 }, scaleFactor: 1 },
];
