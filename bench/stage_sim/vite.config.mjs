// Builds bench/stage_sim/entry.ts into one classic script that sets the
// global `StageSim`, for an engine with no page and no module loader:
//   cd web && npx vite build --config ../bench/stage_sim/vite.config.mjs --outDir DIR
// (bench/CMakeLists.txt runs it into build/bench/stage_sim/).
import { fileURLToPath } from "node:url";

const here = (name) => fileURLToPath(new URL(name, import.meta.url));

export default {
    root: here("."),
    publicDir: false,
    logLevel: "warn",
    build: {
        emptyOutDir: true,
        reportCompressedSize: false,
        lib: {
            entry: here("entry.ts"),
            name: "StageSim",
            formats: ["iife"],
            fileName: () => "stage_sim.js",
        },
    },
};
