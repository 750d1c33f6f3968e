// Builds the pages that run inside the real web engine (tests/support's page
// runner). No imports here: the config is loaded from outside web/.
import { fileURLToPath } from "node:url";

const here = (name) => fileURLToPath(new URL(name, import.meta.url));

export default {
    root: here("."),
    base: "/",
    publicDir: false,
    logLevel: "warn",
    build: {
        emptyOutDir: true,
        assetsInlineLimit: 0,
        modulePreload: { polyfill: false },
        reportCompressedSize: false,
        rolldownOptions: {
            input: {
                sanitizer: here("sanitizer.html"),
                renderers: here("renderers.html"),
                stage: here("stage.html"),
                bubble_sizes: here("bubble_sizes.html"),
                picture_frames: here("picture_frames.html"),
            },
        },
    },
};
