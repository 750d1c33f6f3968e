// The product server's input contract, stated once: the value sets and, for
// every body and query the server accepts, its fields with their limits,
// transformations and defaults. The library page validates the sign-up and
// sign-in forms with these; the others document what the program sends (and
// the moderation bodies, which it never sends).
import { z } from "zod";
import { MOTION_PRESET_NAMES } from "./constants.ts";

export const ASSET_TYPES = ["gif", "png", "apng", "webp", "webm", "mp4", "svg", "frames", "motion"] as const;
export const VISIBILITIES = ["private", "unlisted", "public"] as const;
export const ASSET_KINDS = ["overlay", "character", "effect"] as const;
export const REPORT_REASONS = ["copyright", "nsfw", "violence", "hate", "spam", "other"] as const;
export const REPORT_STATUSES = ["open", "reviewing", "resolved", "dismissed"] as const;
export const USER_ROLES = ["user", "creator", "moderator", "admin"] as const;
export const ASSET_SORTS = ["trending", "new", "popular", "liked", "used"] as const;
export const MODERATION_ACTIONS = ["approve", "reject", "block", "unblock", "feature", "unfeature"] as const;
export const SHARE_CHANNELS = ["link", "x", "reddit", "discord", "tiktok", "instagram", "whatsapp", "other"] as const;

export type AssetType = (typeof ASSET_TYPES)[number];
export type Visibility = (typeof VISIBILITIES)[number];
export type AssetKind = (typeof ASSET_KINDS)[number];
export type ReportReason = (typeof REPORT_REASONS)[number];
export type AssetSort = (typeof ASSET_SORTS)[number];
export type ShareChannel = (typeof SHARE_CHANNELS)[number];

export const USERNAME_MESSAGE = "Username must be 3-24 characters: letters, numbers, underscore";
export const PASSWORD_MESSAGE = "Password must be at least 8 characters";

export const usernameSchema = z.string().trim().toLowerCase().regex(/^[a-z0-9_]{3,24}$/, USERNAME_MESSAGE);

const email = () => z.string().trim().toLowerCase().email();

// ---- account bodies

export const deviceAuthSchema = z.object({
    installId: z.string().uuid(),
    platform: z.string().min(1).max(32),
    appVersion: z.string().min(1).max(32),
    osVersion: z.string().max(64).optional(),
    locale: z.string().max(16).optional(),
});

export const registerSchema = z.object({
    email: email().max(254),
    password: z.string().min(8, PASSWORD_MESSAGE).max(128),
    username: usernameSchema,
});

export const loginSchema = z.object({
    email: email(),
    password: z.string().min(1).max(128),
});

export const profileSchema = z.object({
    displayName: z.string().trim().min(1).max(40).optional(),
    bio: z.string().trim().max(280).optional(),
    username: usernameSchema.optional(),
});

// ---- queries

/**
 * A page or limit: the raw value goes through the platform's number
 * conversion; a missing value or one that is not a whole number takes the
 * default, and the result is clamped into the range.
 */
function wholeNumberIn(fallback: number, min: number, max: number) {
    return z.preprocess((raw) => {
        const value = raw === undefined || raw === null ? fallback : Number(raw);
        const whole = Number.isInteger(value) ? value : fallback;
        return Math.min(max, Math.max(min, whole));
    }, z.number().int());
}

const pageFields = {
    page: wholeNumberIn(1, 1, 10000),
    limit: wholeNumberIn(24, 1, 60),
};

export const pageQuerySchema = z.object(pageFields);

export const assetQuerySchema = z.object({
    ...pageFields,
    q: z.string().trim().max(100).optional(),
    category: z.string().max(40).optional(),
    tag: z.string().max(40).optional(),
    creator: z.string().max(40).optional(),
    type: z.enum(ASSET_TYPES).optional(),
    kind: z.enum(ASSET_KINDS).optional(),
    sort: z.enum(ASSET_SORTS).catch("trending"),
});

// ---- asset bodies

export const tagSchema = z.string().trim().toLowerCase().min(1).max(24);

export const assetCreateSchema = z.object({
    name: z.string().trim().min(1).max(60),
    description: z.string().trim().max(500).default(""),
    categorySlug: z.string().max(40).optional(),
    tags: z.array(tagSchema).max(10).default([]),
    visibility: z.enum(VISIBILITIES).default("private"),
    motionPreset: z.enum(MOTION_PRESET_NAMES).optional(),
    fps: z.number().int().min(1).max(60).optional(),
    transparent: z.boolean().optional(),
    width: z.number().int().min(1).max(4096).optional(),
    height: z.number().int().min(1).max(4096).optional(),
    durationMs: z.number().int().min(0).max(600000).optional(),
});

export const assetUpdateSchema = z.object({
    name: z.string().trim().min(1).max(60).optional(),
    description: z.string().trim().max(500).optional(),
    categorySlug: z.string().max(40).nullable().optional(),
    tags: z.array(tagSchema).max(10).optional(),
    visibility: z.enum(VISIBILITIES).optional(),
});

/** Thirty days in milliseconds: the longest time on screen a use report may carry. */
export const MAX_USE_DURATION_MS = 30 * 24 * 3600 * 1000;

export const useSchema = z.object({
    action: z.enum(["add", "remove"]),
    durationMs: z.number().int().min(0).max(MAX_USE_DURATION_MS).optional(),
    source: z.string().max(32).optional(),
});

export const shareSchema = z.object({
    channel: z.enum(SHARE_CHANNELS),
});

export const reportSchema = z.object({
    reason: z.enum(REPORT_REASONS),
    details: z.string().trim().max(2000).default(""),
    contactEmail: z.string().trim().email().max(254).optional(),
    copyrightOwner: z.string().trim().max(200).optional(),
    originalUrl: z.string().trim().url().max(500).optional(),
});

// ---- scenes

export const sceneItemSchema = z.object({
    assetSlug: z.string().max(80),
    x: z.number().min(0).max(1),
    y: z.number().min(0).max(1),
    size: z.number().min(24).max(2000),
    opacity: z.number().min(0.1).max(1),
    speed: z.number().min(0.25).max(4),
    mirror: z.boolean(),
    petMode: z.boolean(),
});

export const sceneCreateSchema = z.object({
    name: z.string().trim().min(1).max(60),
    visibility: z.enum(VISIBILITIES).default("unlisted"),
    items: z.array(sceneItemSchema).min(1).max(20),
});

// ---- usage events (the backend's uploader sends these)

export const eventSchema = z.object({
    name: z.string().regex(/^[a-z][a-z0-9_]{1,48}$/),
    ts: z.string().datetime(),
    installId: z.string().uuid().optional(),
    sessionId: z.string().max(64).optional(),
    assetId: z.string().max(64).optional(),
    props: z.record(z.string().max(40), z.union([z.string().max(200), z.number(), z.boolean(), z.null()])).optional(),
});

export const eventBatchSchema = z.object({
    app: z.enum(["desktop", "web"]),
    appVersion: z.string().max(32),
    platform: z.string().max(32),
    events: z.array(eventSchema).min(1).max(100),
});

// ---- moderation (defined for the server's sake; the program never sends them)

export const moderationSchema = z.object({
    action: z.enum(MODERATION_ACTIONS),
    reason: z.string().trim().max(500).optional(),
});

export const reportStatusSchema = z.object({
    status: z.enum(REPORT_STATUSES),
    resolution: z.string().trim().max(1000).optional(),
});

export const userAdminSchema = z.object({
    role: z.enum(USER_ROLES).optional(),
    status: z.enum(["active", "suspended"]).optional(),
});

export const categoryCreateSchema = z.object({
    slug: z.string().regex(/^[a-z0-9-]{2,40}$/),
    name: z.string().trim().min(1).max(40),
    emoji: z.string().max(8).default("✨"),
    color: z.string().regex(/^#[0-9a-fA-F]{6}$/).default("#1660D0"),
    sortOrder: z.number().int().default(0),
    isActive: z.boolean().default(true),
});

export const flagUpdateSchema = z.object({
    enabled: z.boolean().optional(),
    rollout: z.number().int().min(0).max(100).optional(),
    payload: z.unknown().optional(),
});

/** Every schema of the contract, by name. */
export const apiContracts = {
    usernameSchema,
    deviceAuthSchema,
    registerSchema,
    loginSchema,
    profileSchema,
    pageQuerySchema,
    assetQuerySchema,
    tagSchema,
    assetCreateSchema,
    assetUpdateSchema,
    useSchema,
    shareSchema,
    reportSchema,
    sceneItemSchema,
    sceneCreateSchema,
    eventSchema,
    eventBatchSchema,
    moderationSchema,
    reportStatusSchema,
    userAdminSchema,
    categoryCreateSchema,
    flagUpdateSchema,
} as const;

export type RegisterInput = z.input<typeof registerSchema>;
export type LoginInput = z.input<typeof loginSchema>;
export type SceneCreateBody = z.input<typeof sceneCreateSchema>;
export type SceneItem = z.infer<typeof sceneItemSchema>;
