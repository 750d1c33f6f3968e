// English. Same sections and keys, in the same order, as the Turkish
// dictionary, plus the singular (`_one`) forms that only English needs.
import type { Dictionary } from "./engine.tsx";

export const en = {
    app: {
        tagline: "Put anything alive on your screen.",
    },
    errors: {
        network: "Can't reach Kobalune right now. Check your connection.",
        notConfigured: "This isn't available yet.",
        generic: "Something went wrong.",
        crashTitle: "Oops — Kobalune tripped over something.",
        insecureServer: "Kobalune sends your account only over a secure (https) connection. Check the server address in Settings.",
        signInAgain: "The server address changed. Sign in again to use your account there.",
    },
    nav: {
        home: "Home",
        discover: "Discover",
        trending: "Trending",
        new: "New",
        categories: "Categories",
        favorites: "Favorites",
        mine: "My characters",
        onScreen: "On screen",
        gifs: "GIFs",
        create: "Create",
        settings: "Settings",
        main: "Main navigation",
        logoAria: "Kobalune home",
    },
    account: {
        guest: "Guest",
        you: "You",
        signedIn: "Signed in",
        signUpHint: "Sign up to sync & publish",
        errors: {
            generic: "Check your details.",
            email: "Enter a valid email address.",
            password: "Password must be at least 8 characters.",
            username: "Username must be 3–24 characters: letters, numbers or _.",
        },
    },
    mode: {
        aria: "Mode",
        edit: "Edit",
        play: "Play",
        switchHint: "Switch modes: {keys}",
    },
    topbar: {
        hideAll: "Hide all",
        showAll: "Show all",
        pauseAll: "Pause all",
        resumeAll: "Resume all",
    },
    search: {
        placeholder: "Search characters and tags…",
        aria: "Search",
        clear: "Clear search",
        for: "Search for “{q}”",
        none: "No quick matches — press Enter to search everything.",
    },
    replace: {
        banner: "Pick a new character for {name} — it keeps its spot and size.",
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
    update: {
        available: "Kobalune {version} is ready",
        whatsNew: "What's new",
        installRestart: "Update & restart",
        installing: "Downloading update… {progress}%",
        notesTitle: "What's new in Kobalune {version}",
        later: "Later",
        failed: "Update failed: {error}",
    },
    gifs: {
        untitled: "GIF",
    },
    create: {
        drop: "Drop a file here",
        dropNow: "Drop it!",
        formats: "GIF, PNG, APNG, WebP, WebM or MP4 · up to 25 MB · transparency works best",
        chooseFile: "Choose a file",
    },
    onboarding: {
        skip: "I'll look around first",
    },
    settings: {
        browserPreview: "Browser preview (mock core)",
    },
} as const satisfies Dictionary;
