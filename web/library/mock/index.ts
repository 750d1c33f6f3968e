// A stand-in backend for the library page in an ordinary browser, so the
// page can be previewed and tried while it is developed. It imitates the
// backend's state and events in memory, keeps part of it in web storage,
// turns picked and dropped files into blob URLs and pretends to install an
// update. It never reaches the real backend and draws nothing on the desktop.
import { defaultShortcuts, EVENTS, flagDefaults, type HitRect, sizePresets } from "../../shared/index.ts";
import type {
    AccountState,
    AddOverlayInput,
    AppSettings,
    AppState,
    DisplayInfo,
    LocalAsset,
    OverlayInstance,
    OverlaySource,
    UpdateInfo,
} from "../types.ts";

export const MOCK_STATE_KEY = "kobalune.mock.state.v1";
export const MOCK_FLAGS_KEY = "kobalune.mock.flags";

const MAX_FILE_BYTES = 25 * 1024 * 1024;
const MARGIN = 40;

const DISPLAYS: DisplayInfo[] = [
    { id: "display-1", name: "Built-in Display", primary: true, workArea: { x: 0, y: 0, width: 1920, height: 1032 }, scaleFactor: 1.25 },
    { id: "display-2", name: "DELL U2720Q", primary: false, workArea: { x: 1920, y: 0, width: 2560, height: 1400 }, scaleFactor: 1.5 },
];

export const defaultMockSettings: AppSettings = {
    locale: "tr",
    theme: "system",
    launchAtStartup: true,
    fpsCap: 30,
    batterySaver: true,
    hideInFullscreen: true,
    analyticsEnabled: true,
    apiBaseUrl: "http://127.0.0.1:4000",
    webBaseUrl: "http://127.0.0.1:5173",
    onboardingDone: false,
    shortcuts: { ...defaultShortcuts },
    windowWalking: true,
    characterInteractions: true,
    breakBuddy: { enabled: false, intervalMin: 50, kinds: { stretch: true, water: true, eyes: true }, quietWhenBusy: true },
    autoUpdate: true,
};

const ANONYMOUS: AccountState = { token: null, userId: null, email: null, username: null, isAnonymous: true };
const NO_UPDATE: UpdateInfo = { available: false, version: null, notes: null, progress: null, error: null };

type Json = Record<string, unknown>;

function clone<T>(value: T): T {
    return JSON.parse(JSON.stringify(value)) as T;
}

function isObject(value: unknown): value is Json {
    return typeof value === "object" && value !== null && !Array.isArray(value);
}

function readStored(key: string): Json | null {
    try {
        const text = globalThis.localStorage?.getItem(key);
        if (!text)
            return null;
        const value: unknown = JSON.parse(text);
        return isObject(value) ? value : null;
    } catch {
        return null;
    }
}

function writeStored(key: string, value: unknown): void {
    try {
        globalThis.localStorage?.setItem(key, JSON.stringify(value));
    } catch {
        // A preview without storage forgets its state on reload.
    }
}

function newId(): string {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function")
        return crypto.randomUUID();
    const hex = Math.floor(Math.random() * 0x100000000).toString(16).padStart(8, "0");
    return `${Date.now()}-${hex}`;
}

const now = () => new Date().toISOString();

/** Whether an address names this machine (where a token in web storage is no worse than in memory). */
export function isLoopbackUrl(address: string): boolean {
    try {
        const host = new URL(address).hostname;
        return host === "localhost" || host === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(host);
    } catch {
        return false;
    }
}

function loadSettings(stored: unknown): AppSettings {
    const saved = isObject(stored) ? stored : {};
    const settings = { ...clone(defaultMockSettings), ...saved } as AppSettings;
    settings.shortcuts = { ...defaultMockSettings.shortcuts, ...(isObject(saved["shortcuts"]) ? saved["shortcuts"] : {}) };
    settings.breakBuddy = { ...clone(defaultMockSettings.breakBuddy), ...(isObject(saved["breakBuddy"]) ? saved["breakBuddy"] : {}) };
    return settings;
}

function loadState(): AppState {
    const stored = readStored(MOCK_STATE_KEY) ?? {};
    const settings = loadSettings(stored["settings"]);
    const overlays = Array.isArray(stored["overlays"]) ? (stored["overlays"] as OverlayInstance[]) : [];
    return {
        mode: "edit",
        hidden: false,
        allPaused: false,
        // Imported files live behind blob URLs, which do not survive a reload.
        overlays: overlays.filter((overlay) => isObject(overlay) && overlay.source?.origin !== "local"),
        settings,
        displays: clone(DISPLAYS),
        account: isObject(stored["account"]) ? ({ ...ANONYMOUS, ...stored["account"] } as AccountState) : { ...ANONYMOUS },
        installId: typeof stored["installId"] === "string" ? stored["installId"] : newId(),
        appVersion: "0.1.0-dev",
        firstRun: settings.onboardingDone !== true,
        shortcutErrors: [],
        update: { ...NO_UPDATE },
    };
}

function loadFlags(): Record<string, boolean> {
    const overrides = readStored(MOCK_FLAGS_KEY) ?? {};
    const flags: Record<string, boolean> = { ...flagDefaults };
    for (const [name, value] of Object.entries(overrides))
        if (typeof value === "boolean")
            flags[name] = value;
    return flags;
}

/** The live state; the console controls expose it as `__kobaluneMock.state`. */
export const mockState: AppState = loadState();

let flags = loadFlags();
let localAssets: LocalAsset[] = [];

interface RegisteredFile {
    name: string;
    type: string;
    size: number;
}
const registeredFiles = new Map<string, RegisteredFile>();

type Handler = (payload: unknown) => void;
const listeners = new Map<string, Set<Handler>>();

/** Calls every handler of the event; one that throws does not stop the others. */
export function emit(event: string, payload: unknown): void {
    for (const handler of [...(listeners.get(event) ?? [])]) {
        try {
            handler(payload);
        } catch (error) {
            console.error(error);
        }
    }
}

export function mockOn<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
    let handlers = listeners.get(event);
    if (!handlers) {
        handlers = new Set();
        listeners.set(event, handlers);
    }
    const entry: Handler = (payload) => handler(payload as T);
    handlers.add(entry);
    return Promise.resolve(() => {
        handlers.delete(entry);
    });
}

function persist(): void {
    const account = mockState.account ? { ...mockState.account } : null;
    // The token stays in memory unless the server runs on this machine:
    // web storage is readable by anything that runs in the page's origin.
    if (account && !isLoopbackUrl(mockState.settings.apiBaseUrl))
        account.token = null;
    writeStored(MOCK_STATE_KEY, {
        overlays: mockState.overlays,
        settings: mockState.settings,
        account,
        installId: mockState.installId,
    });
}

/** Stores the state and, after the current task, sends the page a copy taken now. */
function stateChanged(): void {
    persist();
    const snapshot = clone(mockState);
    setTimeout(() => emit(EVENTS.state, snapshot), 0);
}

function after<T>(ms: number, work: () => T): Promise<T> {
    return new Promise<T>((resolve, reject) => {
        setTimeout(() => {
            try {
                resolve(work());
            } catch (error) {
                reject(error);
            }
        }, ms);
    });
}

function at<T>(work: () => T): Promise<T> {
    try {
        return Promise.resolve(work());
    } catch (error) {
        return Promise.reject(error);
    }
}

function findOverlay(id: string): OverlayInstance {
    const overlay = mockState.overlays.find((o) => o.id === id);
    if (!overlay)
        throw new Error(`overlay ${id} not found`);
    return overlay;
}

function hasBehaviors(character: unknown): boolean {
    return isObject(character) && Array.isArray(character["behaviors"]) && character["behaviors"].length > 0;
}

/** Where a new overlay goes: a named spot of the display's work area, or the given point. */
export function placeOverlay(input: AddOverlayInput, size: number, random: () => number = Math.random) {
    const display = mockState.displays.find((d) => d.id === input.displayId) ?? mockState.displays[0]!;
    const w = display.workArea.width;
    const h = display.workArea.height;
    const position = input.position ?? "bottom-right";
    let spot: { x: number; y: number };
    if (isObject(position)) {
        spot = { x: Number(position["x"]), y: Number(position["y"]) };
    } else {
        switch (position) {
        case "center":
            spot = { x: (w - size) / 2, y: (h - size) / 2 };
            break;
        case "top-left":
            spot = { x: MARGIN, y: MARGIN };
            break;
        case "top-right":
            spot = { x: w - size - MARGIN, y: MARGIN };
            break;
        case "bottom-left":
            spot = { x: MARGIN, y: h - size - MARGIN };
            break;
        default:
            spot = { x: w - size - 120, y: h - size - MARGIN };
        }
    }
    const offset = (random() * 2 - 1) * 30;
    return { displayId: display.id, x: Math.round(spot.x + offset), y: Math.round(spot.y) };
}

/** The asset type of an imported file, from its registered MIME type and extension. */
function guessAssetType(reference: string): string {
    const file = registeredFiles.get(reference);
    const name = file?.name ?? reference;
    const dot = name.lastIndexOf(".");
    const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
    const mime = file?.type ?? "";
    if (mime === "video/webm" || extension === "webm")
        return "webm";
    if (mime === "video/mp4" || extension === "mp4")
        return "mp4";
    if (extension === "gif" || extension === "webp" || extension === "apng")
        return extension;
    return "png";
}

function withoutExtension(name: string): string {
    const dot = name.lastIndexOf(".");
    return dot > 0 ? name.slice(0, dot) : name;
}

/** Makes a blob URL for a browser file and remembers its name, type and size. */
export function registerBrowserFile(file: File): string {
    const url = URL.createObjectURL(file);
    registeredFiles.set(url, { name: file.name, type: file.type, size: file.size });
    return url;
}

const openableSchemes = ["http:", "https:", "mailto:"];

function openInBrowser(url: string): void {
    let scheme = "";
    try {
        scheme = new URL(url).protocol;
    } catch {
        throw new Error("Invalid URL");
    }
    if (!openableSchemes.includes(scheme))
        throw new Error("Only http(s) and mailto links can be opened");
    window.open(url, "_blank", "noopener");
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function fakeInstall(): Promise<void> {
    for (let progress = 0; progress <= 100; progress += 10) {
        mockState.update.progress = progress;
        emit(EVENTS.update, clone(mockState.update));
        await sleep(250);
    }
    mockState.update = { ...NO_UPDATE };
    emit(EVENTS.update, clone(mockState.update));
    stateChanged();
    console.log("[mock] update installed — the real app would restart now");
}

export const mockIpc = {
    getState: <T = AppState>() => after(120, () => clone(mockState) as T),
    addOverlay: <T = OverlayInstance>(raw: object) =>
        after(60, () => {
            const input = raw as AddOverlayInput;
            const size = input.size ?? sizePresets.medium;
            const spot = placeOverlay(input, size);
            const overlay: OverlayInstance = {
                id: newId(),
                source: clone(input.source),
                displayId: spot.displayId,
                x: spot.x,
                y: spot.y,
                size,
                opacity: 1,
                speed: 1,
                mirror: false,
                paused: false,
                clickThrough: false,
                locked: false,
                alwaysOnTop: true,
                petMode: input.petMode ?? hasBehaviors(input.source?.character),
                createdAt: now(),
            };
            mockState.overlays.push(overlay);
            stateChanged();
            return clone(overlay) as T;
        }),
    updateOverlay: <T = OverlayInstance>(id: string, patch: object) =>
        after(10, () => {
            const overlay = findOverlay(id);
            Object.assign(overlay, patch);
            stateChanged();
            return clone(overlay) as T;
        }),
    replaceOverlaySource: <T = OverlayInstance>(id: string, source: object) =>
        after(60, () => {
            const overlay = findOverlay(id);
            overlay.source = clone(source) as OverlaySource;
            stateChanged();
            return clone(overlay) as T;
        }),
    removeOverlay: (id: string) =>
        after(60, () => {
            mockState.overlays = mockState.overlays.filter((o) => o.id !== id);
            stateChanged();
            return null;
        }),
    duplicateOverlay: <T = OverlayInstance>(id: string) =>
        after(60, () => {
            const original = findOverlay(id);
            const copy = { ...clone(original), id: newId(), x: original.x - 40, y: original.y - 20, createdAt: now() };
            mockState.overlays.push(copy);
            stateChanged();
            return clone(copy) as T;
        }),
    removeAllOverlays: () =>
        after(60, () => {
            mockState.overlays = [];
            stateChanged();
            return null;
        }),
    setMode: (mode: "edit" | "play") =>
        at(() => {
            mockState.mode = mode;
            stateChanged();
            return null;
        }),
    setHidden: (hidden: boolean) =>
        at(() => {
            mockState.hidden = hidden;
            stateChanged();
            return null;
        }),
    setAllPaused: (paused: boolean) =>
        at(() => {
            mockState.allPaused = paused;
            stateChanged();
            return null;
        }),
    setSettings: <T = AppSettings>(patch: object) =>
        after(20, () => {
            const changes = patch as Partial<AppSettings>;
            const shortcuts = { ...mockState.settings.shortcuts, ...(changes.shortcuts ?? {}) };
            mockState.settings = { ...mockState.settings, ...changes, shortcuts };
            stateChanged();
            return clone(mockState.settings) as T;
        }),
    setAccount: (account: object | null) =>
        at(() => {
            mockState.account = account ? ({ ...(account as AccountState) }) : null;
            stateChanged();
            return null;
        }),
    importLocalFile: <T = LocalAsset>(path: string, name?: string) =>
        after(300, () => {
            const file = registeredFiles.get(path);
            if (file && file.size > MAX_FILE_BYTES)
                throw new Error("File is larger than 25 MB");
            const asset: LocalAsset = {
                id: newId(),
                name: name || (file ? withoutExtension(file.name) : "") || "My character",
                path,
                assetType: guessAssetType(path),
                fileSize: file?.size ?? 0,
                width: 0,
                height: 0,
                motionPreset: null,
                frames: null,
                fps: null,
                createdAt: now(),
            };
            localAssets.unshift(asset);
            return clone(asset) as T;
        }),
    importLocalFrames: <T = LocalAsset>(paths: string[], name: string, fps: number) =>
        after(300, () => {
            const asset: LocalAsset = {
                id: newId(),
                name,
                path: paths[0] ?? "",
                assetType: "frames",
                fileSize: paths.reduce((sum, path) => sum + (registeredFiles.get(path)?.size ?? 0), 0),
                width: 0,
                height: 0,
                motionPreset: null,
                frames: [...paths],
                fps,
                createdAt: now(),
            };
            localAssets.unshift(asset);
            return clone(asset) as T;
        }),
    listLocalAssets: <T = LocalAsset[]>() => after(60, () => clone(localAssets) as T),
    updateLocalAsset: <T = LocalAsset>(id: string, patch: object) =>
        after(20, () => {
            const asset = localAssets.find((a) => a.id === id);
            if (!asset)
                throw new Error("not found");
            Object.assign(asset, patch);
            return clone(asset) as T;
        }),
    deleteLocalAsset: (id: string) =>
        after(60, () => {
            localAssets = localAssets.filter((a) => a.id !== id);
            return null;
        }),
    openLibrary: (view: string) =>
        at(() => {
            if (view)
                emit(EVENTS.navigate, { view });
            return null;
        }),
    track: (name: string, assetId?: string | null, props?: object | null): Promise<void> => {
        if (mockState.settings.analyticsEnabled)
            console.debug("[track]", name, assetId ?? "", props ?? "");
        return Promise.resolve();
    },
    getFlags: <T = Record<string, boolean>>() => after(60, () => ({ ...flags }) as T),
    openExternal: (url: string) =>
        at(() => {
            openInBrowser(url);
            return null;
        }),
    checkForUpdate: <T = UpdateInfo>() => after(700, () => clone(mockState.update) as T),
    installUpdate: () => (mockState.update.available ? fakeInstall().then(() => null) : Promise.resolve(null)),
    testBreakReminder: () =>
        at(() => {
            console.log("[mock] break reminder bubble shown on stage");
            return null;
        }),
    breakSnooze: (minutes: number) =>
        at(() => {
            console.log("[mock] next break reminder snoozed by", minutes, "min");
            return null;
        }),
    quit: () => Promise.resolve(null),
    stageReady: <T = Json>() => Promise.resolve({} as T),
    stageSetHitRects: (_rects: HitRect[]) => Promise.resolve(null),
    stageSetDrawnRects: (_rects: HitRect[]) => Promise.resolve(null),
    stageSetSprites: (_sprites: unknown[]) => Promise.resolve({ native: [] as string[] }),
    stageSetBubbles: (_bubbles: unknown[]) => Promise.resolve({ native: [] as string[] }),
    stageOverlayMoved: (_id: string, _x: number, _y: number) => Promise.resolve(null),
    stageTransfer: (_id: string) => Promise.resolve(null),
    stageContextMenu: (_id: string) => Promise.resolve(null),
    stageDragState: (_dragging: boolean) => Promise.resolve(null),
};

/**
 * A stored file reference as a URL a browser can load. Local paths stay as
 * they are (a browser cannot load them anyway); everything else follows the
 * program's own rule.
 */
export function mockResolveFileUrl(reference: string): string {
    const ref = String(reference ?? "");
    if (/^(https?|data|blob):/i.test(ref))
        return ref;
    if (ref.startsWith("seed/"))
        return "/" + ref;
    if (ref.startsWith("/seed/"))
        return ref;
    if (ref.startsWith("/") || /^[a-zA-Z]:[\\/]/.test(ref))
        return ref;
    return "/seed/" + ref;
}

function setUpdate(information?: Partial<UpdateInfo>): void {
    mockState.update = information
        ? {
            ...NO_UPDATE,
            available: true,
            version: "0.2.0",
            notes: "• Pets walk on window tops\n• Break buddy\n• OBS browser source",
            ...information,
        }
        : { ...NO_UPDATE };
    emit(EVENTS.update, clone(mockState.update));
    stateChanged();
}

function setFlags(overrides: Record<string, boolean>): void {
    writeStored(MOCK_FLAGS_KEY, { ...(readStored(MOCK_FLAGS_KEY) ?? {}), ...overrides });
    flags = loadFlags();
    location.reload();
}

function reset(): void {
    try {
        globalThis.localStorage?.removeItem(MOCK_STATE_KEY);
    } catch {
        // Nothing stored, nothing to forget.
    }
    location.reload();
}

declare global {
    interface Window {
        __kobaluneMock?: unknown;
    }
}

if (typeof window !== "undefined")
    window.__kobaluneMock = { emit, state: mockState, setUpdate, setFlags, reset };
