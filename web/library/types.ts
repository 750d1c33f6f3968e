// The backend's records as the library page reads them (JSON, camelCase).

export type Mode = "edit" | "play";

export interface WorkArea {
    x: number;
    y: number;
    width: number;
    height: number;
}

export interface DisplayInfo {
    id: string;
    name: string;
    primary: boolean;
    workArea: WorkArea;
    scaleFactor: number;
}

export interface Shortcuts {
    toggleMode: string;
    toggleHidden: string;
    openLibrary: string;
}

export interface BreakBuddy {
    enabled: boolean;
    intervalMin: number;
    kinds: { stretch: boolean; water: boolean; eyes: boolean };
    quietWhenBusy: boolean;
}

export interface AppSettings {
    theme: "system" | "light" | "dark";
    launchAtStartup: boolean;
    fpsCap: number;
    batterySaver: boolean;
    hideInFullscreen: boolean;
    analyticsEnabled: boolean;
    apiBaseUrl: string;
    webBaseUrl: string;
    onboardingDone: boolean;
    shortcuts: Shortcuts;
    locale: "tr" | "en";
    windowWalking: boolean;
    characterInteractions: boolean;
    breakBuddy: BreakBuddy;
    autoUpdate: boolean;
}

/** A settings change: any member, with `shortcuts` and `breakBuddy` partial too. */
export type SettingsPatch = Partial<Omit<AppSettings, "shortcuts" | "breakBuddy">> & {
    shortcuts?: Partial<Shortcuts>;
    breakBuddy?: Partial<Omit<BreakBuddy, "kinds">> & { kinds?: Partial<BreakBuddy["kinds"]> };
};

export interface AccountState {
    token: string | null;
    userId: string | null;
    email: string | null;
    username: string | null;
    isAnonymous: boolean;
}

export interface UpdateInfo {
    available: boolean;
    version: string | null;
    notes: string | null;
    progress: number | null;
    error: string | null;
}

export type SourceOrigin = "builtin" | "remote" | "local";

export interface OverlaySource {
    assetId: string;
    slug: string;
    name: string;
    assetType: string;
    origin: SourceOrigin;
    character: unknown;
    motionPreset: string | null;
    thumbnailUrl: string | null;
    width: number;
    height: number;
}

export interface OverlayInstance {
    id: string;
    source: OverlaySource;
    displayId: string;
    x: number;
    y: number;
    size: number;
    opacity: number;
    speed: number;
    mirror: boolean;
    paused: boolean;
    clickThrough: boolean;
    locked: boolean;
    alwaysOnTop: boolean;
    petMode: boolean;
    createdAt: string;
}

export type OverlayPatch = Partial<Omit<OverlayInstance, "id" | "source" | "createdAt">>;

export type PositionName = "center" | "top-left" | "top-right" | "bottom-left" | "bottom-right";

export interface AddOverlayInput {
    source: OverlaySource;
    via?: string;
    displayId?: string;
    position?: PositionName | string | { x: number; y: number };
    size?: number;
    petMode?: boolean;
}

export interface LocalAsset {
    id: string;
    name: string;
    path: string;
    assetType: string;
    fileSize: number;
    width: number;
    height: number;
    motionPreset: string | null;
    frames: string[] | null;
    fps: number | null;
    createdAt: string;
}

export interface LocalAssetPatch {
    name?: string;
    motionPreset?: string | null;
    width?: number;
    height?: number;
    fps?: number;
}

export interface AppState {
    mode: Mode;
    hidden: boolean;
    allPaused: boolean;
    overlays: OverlayInstance[];
    settings: AppSettings;
    displays: DisplayInfo[];
    account: AccountState | null;
    installId: string;
    appVersion: string;
    firstRun: boolean;
    shortcutErrors: string[];
    update: UpdateInfo;
    /** Grows with every snapshot the backend builds; an older one arriving late is stale. */
    revision?: number;
}
