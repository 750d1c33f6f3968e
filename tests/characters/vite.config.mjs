// Builds tests/characters/trace.ts into one script for Node:
//   cd web && npx vite build --config ../tests/characters/vite.config.mjs --outDir DIR
// (tests/CMakeLists.txt runs it into build/tests/characters/).
import { fileURLToPath } from "node:url";

const here = (name) => fileURLToPath(new URL(name, import.meta.url));

export default {
    root: here("."),
    publicDir: false,
    logLevel: "warn",
    build: {
        emptyOutDir: true,
        reportCompressedSize: false,
        minify: false,
        lib: {
            entry: here("trace.ts"),
            name: "CharacterTrace",
            formats: ["iife"],
            fileName: () => "trace.js",
        },
    },
};
