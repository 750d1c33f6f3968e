// English. Same sections and keys, in the same order, as the Turkish
// dictionary, plus the singular (`_one`) forms that only English needs.
import type { Dictionary } from "./engine.tsx";

export const en = {
    app: {
        tagline: "Put anything alive on your screen.",
    },
    common: {
        add: "Add",
        back: "Back",
        cancel: "Cancel",
        close: "Close",
        copy: "Copy",
        delete: "Delete",
        dismiss: "Dismiss",
        done: "Done",
        loading: "Loading…",
        name: "Name",
        next: "Next",
        ok: "OK",
        previous: "Previous",
        retry: "Try again",
        saving: "Saving…",
        scrollLeft: "Scroll left",
        scrollRight: "Scroll right",
        seeAll: "See all",
        undo: "Undo",
    },
    errors: {
        network: "Can't reach Kobalune right now. Check your connection.",
        notConfigured: "This isn't available yet.",
        generic: "Something went wrong.",
        crashTitle: "Oops — Kobalune tripped over something.",
        insecureServer: "Kobalune sends your account only over a secure (https) connection. Check the server address in Settings.",
        signInAgain: "The server address changed. Sign in again to use your account there.",
    },
    account: {
        errors: {
            generic: "Check your details.",
            email: "Enter a valid email address.",
            password: "Password must be at least 8 characters.",
            username: "Username must be 3–24 characters: letters, numbers or _.",
        },
    },
    toast: {
        onScreen: "{name} is on your screen ✨",
        swapped: "Swapped in {name} ✨",
        favorited: "{name} saved to Favorites",
        addFailed: "Couldn't add {name}: {error}",
        removeFailed: "Couldn't remove it",
    },
    scene: {
        loaded_one: "Loaded “{name}” — {count} character on screen",
        loaded_other: "Loaded “{name}” — {count} characters on screen",
        loadFailed_one: "{count} character couldn't be loaded",
        loadFailed_other: "{count} characters couldn't be loaded",
    },
    pet: {
        walks: "Walks around your screen",
        wanders: "Wanders about freely",
        follows: "Follows your mouse",
        bounces: "Bounces off the screen edges",
        edgeSit: "Sits on the screen edges",
        sleeps: "Dozes off when you're away",
        clicks: "Reacts when you click it",
        notices: "Notices your cursor",
        drag: "Can be picked up and dragged",
        windows: "Walks on top of your windows",
        chase: "Chases other characters",
        chaseButterflies: "Chases butterflies",
        flee: "Runs away from others",
        meet: "Says hello to other characters",
    },
    gifs: {
        untitled: "GIF",
    },
    settings: {
        browserPreview: "Browser preview (mock core)",
    },
} as const satisfies Dictionary;
