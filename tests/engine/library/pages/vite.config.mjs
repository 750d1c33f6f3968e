// Builds the pages that exist only for the library page's tests (they mount
// parts of the page on their own, with hooks the tests reach). They import
// the page's modules from web/; their own bare imports (react and friends)
// resolve from web/node_modules too, so that there is one copy of each.
// No imports here: the config is loaded from outside web/.
import { fileURLToPath } from "node:url";

const here = (name) => fileURLToPath(new URL(name, import.meta.url));
const modules = fileURLToPath(new URL("../../../../web/node_modules/", import.meta.url));

export default {
    root: here("."),
    base: "/test/",
    // The fake product server's media: the widget gallery's pictures.
    publicDir: fileURLToPath(new URL("../../../fixtures/product-server/media", import.meta.url)),
    logLevel: "warn",
    oxc: {
        jsx: { runtime: "automatic" },
    },
    resolve: {
        alias: [{ find: /^(react|react-dom|lucide-react|zod)(\/.*)?$/, replacement: `${modules}$1$2` }],
    },
    build: {
        emptyOutDir: true,
        assetsInlineLimit: 0,
        modulePreload: { polyfill: false },
        reportCompressedSize: false,
        rolldownOptions: {
            input: {
                store: here("store.html"),
                gallery: here("gallery.html"),
                onscreen: here("onscreen.html"),
                home: here("home.html"),
                gifs: here("gifs.html"),
            },
        },
    },
};
