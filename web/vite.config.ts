import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const webRoot = fileURLToPath(new URL(".", import.meta.url));
const page = (name: string) => fileURLToPath(new URL(name, import.meta.url));

// The pages are compiled into the program and served from
// kobalune-app://localhost/ under a policy that only allows scripts from
// the same origin, so the build must not emit any inline script, nothing may
// come from a CDN, and asset URLs are absolute from the root ("/assets/...").
export default defineConfig({
    root: webRoot,
    base: "/",
    publicDir: false,
    oxc: {
        jsx: { runtime: "automatic" },
    },
    build: {
        outDir: "dist",
        emptyOutDir: true,
        // Keep every asset a real file: data: URLs would need their own
        // allowance in the page policy.
        assetsInlineLimit: 0,
        // The preload polyfill is injected as inline code, which the policy
        // would block. WebKit supports modulepreload natively anyway.
        modulePreload: { polyfill: false },
        sourcemap: false,
        reportCompressedSize: false,
        rolldownOptions: {
            input: {
                index: page("index.html"),
                stage: page("stage.html"),
                bake: page("bake.html"),
            },
        },
    },
    test: {
        // The page tests live beside the native ones, outside this folder.
        dir: fileURLToPath(new URL("../tests/web", import.meta.url)),
        include: ["**/*.test.ts"],
        globals: true,
        environment: "node",
    },
});
