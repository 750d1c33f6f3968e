// One wrapper per backend command, with the argument object each one takes.
// A rejected command rejects with the handler's message (a plain string).
import { invoke } from "./bridge.ts";

export interface HitRect {
    id: string;
    x: number;
    y: number;
    width: number;
    height: number;
}

/** One character left to the backend to draw: its picture, place and animation clock. */
export interface SpriteReport {
    id: string;
    picture: string;
    kind: string;
    state: string;
    x: number;
    y: number;
    width: number;
    height: number;
    mirrored: boolean;
    opacity: number;
    /** The animation's time at `atMs` (milliseconds since the epoch). */
    timeMs: number;
    atMs: number;
    speed: number;
    paused: boolean;
    /**
     * How it moves, in logical pixels a second from (x, y) at `atMs`: the
     * backend draws a walk on by itself, so a character that walks straight
     * on is not reported on every step.
     */
    vx: number;
    vy: number;
}

/** A greeting's or tip's bubble the backend may draw instead of the page. */
export interface BubbleReport {
    /** The character it belongs to. */
    id: string;
    text: string;
    /** Its box as the page lays it out and places it, in the stage's logical pixels. */
    x: number;
    y: number;
    width: number;
    height: number;
    /** Below its character: the arrow points up. */
    below: boolean;
    /** When it pops in, and when it starts to fade out (ms since the epoch). */
    startMs: number;
    outMs: number;
}

type Json = unknown;

/**
 * The commands a stage page may call, and no others: stage pages draw
 * third-party pictures, so they get only what the stage page itself needs.
 * The backend's command table marks the same ones (a C++ test compares them).
 */
export const STAGE_COMMANDS = [
    "stage_ready",
    "get_state",
    "stage_set_hit_rects",
    "stage_set_drawn_rects",
    "stage_set_sprites",
    "stage_set_bubbles",
    "stage_overlay_moved",
    "stage_transfer",
    "stage_context_menu",
    "stage_drag_state",
    "update_overlay",
    "track_event",
    "break_snooze",
] as const;

export type StageCommand = (typeof STAGE_COMMANDS)[number];

function call<T = Json>(cmd: string, args: object = {}): Promise<T> {
    return invoke<T>(cmd, args);
}

/** Copies only the keys whose value is present, so absent arguments stay absent. */
function present(args: Record<string, unknown>): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(args))
        if (value !== undefined)
            out[key] = value;
    return out;
}

export const ipc = {
    getState: <T = Json>() => call<T>("get_state"),
    addOverlay: <T = Json>(input: object) => call<T>("add_overlay", { input }),
    updateOverlay: <T = Json>(id: string, patch: object) => call<T>("update_overlay", { id, patch }),
    replaceOverlaySource: <T = Json>(id: string, source: object) => call<T>("replace_overlay_source", { id, source }),
    removeOverlay: (id: string) => call("remove_overlay", { id }),
    duplicateOverlay: <T = Json>(id: string) => call<T>("duplicate_overlay", { id }),
    removeAllOverlays: () => call("remove_all_overlays"),
    setMode: (mode: "edit" | "play") => call("set_mode", { mode }),
    setHidden: (hidden: boolean) => call("set_hidden", { hidden }),
    setAllPaused: (paused: boolean) => call("set_all_paused", { paused }),
    setSettings: <T = Json>(patch: object) => call<T>("set_settings", { patch }),
    setAccount: (account: object | null) => call("set_account", { account }),
    importLocalFile: <T = Json>(path: string, name?: string) => call<T>("import_local_file", present({ path, name })),
    importLocalFrames: <T = Json>(paths: string[], name: string, fps: number) =>
        call<T>("import_local_frames", { paths, name, fps }),
    listLocalAssets: <T = Json>() => call<T>("list_local_assets"),
    updateLocalAsset: <T = Json>(id: string, patch: object) => call<T>("update_local_asset", { id, patch }),
    deleteLocalAsset: (id: string) => call("delete_local_asset", { id }),
    openLibrary: (view: string) => call("open_library", { view }),
    /** Usage events never fail the caller. */
    track: (name: string, assetId?: string | null, props?: object | null): Promise<void> =>
        call("track_event", present({ name, assetId: assetId ?? undefined, props: props ?? undefined })).then(
            () => undefined,
            () => undefined,
        ),
    getFlags: <T = Record<string, boolean>>() => call<T>("get_flags"),
    openExternal: (url: string) => call("open_external", { url }),
    checkForUpdate: <T = Json>() => call<T>("check_for_update"),
    installUpdate: () => call("install_update"),
    testBreakReminder: () => call("test_break_reminder"),
    breakSnooze: (minutes: number) => call("break_snooze", { minutes }),
    quit: () => call("quit_app"),
    stageReady: <T = Json>() => call<T>("stage_ready"),
    stageSetHitRects: (rects: HitRect[]) => call("stage_set_hit_rects", { rects }),
    stageSetDrawnRects: (rects: HitRect[]) => call("stage_set_drawn_rects", { rects }),
    /** Answers with the ids the backend draws; the page paints the others. */
    stageSetSprites: (sprites: SpriteReport[]) => call<{ native: string[] }>("stage_set_sprites", { sprites }),
    /** Answers with the ids of the characters whose bubble the backend draws; the page shows the others. */
    stageSetBubbles: (bubbles: BubbleReport[]) => call<{ native: string[] }>("stage_set_bubbles", { bubbles }),
    stageOverlayMoved: (id: string, x: number, y: number) => call("stage_overlay_moved", { id, x, y }),
    stageTransfer: (id: string) => call("stage_transfer", { id }),
    stageContextMenu: (id: string) => call("stage_context_menu", { id }),
    stageDragState: (dragging: boolean) => call("stage_drag_state", { dragging }),
};

export type Ipc = typeof ipc;
