// The shared page module: commands, events, file URLs, text cuts, constants, behaviours,
// motion presets and the product server's contract.
export { EVENTS, on } from "./events.ts";
export { ipc, STAGE_COMMANDS } from "./ipc.ts";
export type { HitRect, Ipc, StageCommand } from "./ipc.ts";
export { playableMedia, resolveFileUrl, ASSET_SCHEME } from "./files.ts";
export type { PlayableMedia } from "./files.ts";
export { cutText, textLength } from "./text.ts";
export * from "./constants.ts";
export * from "./behaviors.ts";
export * from "./motion.ts";
export * from "./schemas.ts";
