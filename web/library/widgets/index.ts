// The widgets the library window's views are assembled from.
export { ADD_DONE_MS, AddButton, AssetCard, CardBadges, CardGrid, CardRow, FavoriteButton, SkeletonCard } from "./cards.tsx";
export type { CardSize } from "./cards.tsx";
export { colorProperty, safeColor } from "./color.ts";
export { Chip, Field, KeyCaps, Segmented, Switch } from "./controls.tsx";
export type { SegmentedOption } from "./controls.tsx";
export { formatAccelerator } from "./keys.ts";
export { assetMedia, characterAnimation, frameStepMs, isSvgUrl, isVideoUrl } from "./media.ts";
export type { AnimationSpec, AssetMedia } from "./media.ts";
export { movingPreviews, PREVIEW_FPS } from "./clock.ts";
export { prefersReducedMotion, useClockedAnimations, useClockedEntrance, useMotionPreset } from "./motion.ts";
export { useNearEnd, usePageRuns } from "./paging.ts";
export type { PageRuns } from "./paging.ts";
export { AssetPreview, CharacterPreview, FramesPlayer, PreviewPlayer } from "./player.tsx";
export { addCover, type Sight, useCover, useSeen, useSight, watchSeen, watchSight } from "./seen.ts";
export { EmptyState, OfflinePill, SectionHead } from "./status.tsx";
