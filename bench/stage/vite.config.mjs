// Builds the stage benchmark page for tests/support's page runner.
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
        rolldownOptions: { input: { bench: here("bench.html") } },
    },
};
