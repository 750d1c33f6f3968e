// The widget gallery: a page for the tests and the screenshots only. It is
// built on its own (tests/engine/library/run.sh), never into the program's
// pages. Its pictures are the fake product server's media.
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const web = fileURLToPath(new URL("../../../../web/", import.meta.url));

export default {
    root: here,
    base: "/gallery/",
    publicDir: fileURLToPath(new URL("../../../fixtures/product-server/media", import.meta.url)),
    oxc: {
        jsx: { runtime: "automatic" },
    },
    resolve: {
        // The gallery sits outside the web folder, so its own imports of the
        // page's libraries are pointed at the web folder's packages.
        alias: [{ find: /^(react|react-dom)(\/.*)?$/, replacement: `${web}node_modules/$1$2` }],
    },
    build: {
        emptyOutDir: true,
        reportCompressedSize: false,
    },
};
