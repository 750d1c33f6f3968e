// The shared page module: commands, events, file URLs, constants, behaviours,
// motion presets and the product server's contract.
export { EVENTS, on } from "./events.ts";
export { ipc } from "./ipc.ts";
export type { HitRect, Ipc } from "./ipc.ts";
export { resolveFileUrl, ASSET_SCHEME } from "./files.ts";
export * from "./constants.ts";
export * from "./behaviors.ts";
export * from "./motion.ts";
export * from "./schemas.ts";
