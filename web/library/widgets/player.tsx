// The players that preview a character, a frame sequence, a video or an image.
import { Sparkles } from "lucide-react";
import { memo, type SyntheticEvent, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { playableMedia } from "../../shared/files.ts";
import { sanitizeSvg } from "../../stage/sanitize.ts";
import type { AssetSummary } from "../api.ts";
import { toFileUrl } from "../bridge.ts";
import { holdAnimations, previewNow } from "./clock.ts";
import { type AnimationSpec, assetMedia, characterAnimation, frameStepMs, isSvgUrl } from "./media.ts";
import { prefersReducedMotion, useAnimationsOnClock, useMotionPreset } from "./motion.ts";
import { useSeen, useSight } from "./seen.ts";

export type MeasureHandler = (width: number, height: number) => void;

/**
 * The address a video element plays for `url` (a local file becomes a blob,
 * freed when the address changes or the player goes); undefined while it is
 * read, and `onError` when it cannot be.
 */
function usePlayableVideo(url: string, onError: () => void): string | undefined {
    const [playable, setPlayable] = useState<{ for: string; url: string } | null>(null);
    const failed = useRef(onError);
    failed.current = onError;
    useEffect(() => {
        if (!url)
            return;
        let release: (() => void) | null = null;
        let gone = false;
        playableMedia(url).then(
            (media) => {
                if (gone) {
                    media.release();
                    return;
                }
                release = media.release;
                setPlayable({ for: url, url: media.url });
            },
            () => {
                if (!gone)
                    failed.current();
            },
        );
        return () => {
            gone = true;
            release?.();
        };
    }, [url]);
    return playable?.for === url ? playable.url : undefined;
}

export interface FramesPlayerProps {
    frames: readonly string[];
    fps?: number;
    alt?: string;
    playing?: boolean;
    onMeasure?: MeasureHandler | undefined;
}

/** Steps through a frame sequence; every frame is fetched once up front so playback does not stall. */
export function FramesPlayer({ frames, fps = 12, alt = "", playing = true, onMeasure }: FramesPlayerProps) {
    const [index, setIndex] = useState(0);
    const [image, setImage] = useState<HTMLImageElement | null>(null);
    // Frames step only while someone can see them.
    const seen = useSeen(image);
    const listKey = frames.join("\n");

    useEffect(() => {
        for (const frame of frames) {
            const image = new Image();
            image.decoding = "async";
            image.src = toFileUrl(frame);
        }
        // The list's content, not its identity, decides when to fetch again.
    }, [listKey]);

    const count = frames.length;
    useEffect(() => {
        if (!playing || !seen || count < 2 || prefersReducedMotion())
            return;
        const timer = setInterval(() => setIndex((current) => (current + 1) % count), frameStepMs(fps));
        return () => clearInterval(timer);
    }, [count, fps, playing, seen]);

    if (count === 0)
        return null;
    const shown = index % count;
    const measure = (event: SyntheticEvent<HTMLImageElement>) => {
        if (shown === 0)
            onMeasure?.(event.currentTarget.naturalWidth, event.currentTarget.naturalHeight);
    };
    return <img ref={setImage} src={toFileUrl(frames[shown])} alt={alt} draggable={false} decoding="async" onLoad={measure} />;
}

// The text of each picture, fetched once for the whole page.
const artTexts = new Map<string, Promise<string>>();

function fetchArt(url: string): Promise<string> {
    let pending = artTexts.get(url);
    if (!pending) {
        pending = fetch(url).then((response) => {
            if (!response.ok)
                throw new Error(`HTTP ${response.status}`);
            return response.text();
        });
        pending.catch(() => artTexts.delete(url));
        artTexts.set(url, pending);
    }
    return pending;
}

interface VectorArtProps {
    src: string;
    alt: string;
    onFail(): void;
    onMeasure?: MeasureHandler | undefined;
}

/**
 * A vector picture drawn in the page itself (cleaned of everything but
 * drawing, in a shadow root of its own so that its styles stay apart). Its
 * animations are held, and moved to the preview clock's time on each tick
 * while the picture can be seen: it is drawn at the clock's rate, and not at
 * all where no one sees it (there its animations are let go, and taken up
 * at the clock's time once it can be seen).
 */
function VectorArt({ src, alt, onFail, onMeasure }: VectorArtProps) {
    const [host, setHost] = useState<HTMLDivElement | null>(null);
    const [animations, setAnimations] = useState<readonly Animation[]>([]);
    const sight = useSight(host);
    const failed = useRef(onFail);
    failed.current = onFail;
    const measured = useRef(onMeasure);
    measured.current = onMeasure;

    useEffect(() => {
        if (!host)
            return;
        let gone = false;
        fetchArt(src).then(
            (text) => {
                if (gone)
                    return;
                const svg = sanitizeSvg(text);
                if (!svg) {
                    failed.current();
                    return;
                }
                svg.setAttribute("width", "100%");
                svg.setAttribute("height", "100%");
                const root = host.shadowRoot ?? host.attachShadow({ mode: "open" });
                root.replaceChildren(svg);
                const found = typeof svg.getAnimations === "function" ? svg.getAnimations({ subtree: true }) : [];
                holdAnimations(found, previewNow());
                setAnimations(found);
                const box = svg.viewBox?.baseVal;
                if (box && box.width > 0 && box.height > 0)
                    measured.current?.(box.width, box.height);
            },
            () => {
                if (!gone)
                    failed.current();
            },
        );
        return () => {
            gone = true;
            host.shadowRoot?.replaceChildren();
            setAnimations([]);
        };
    }, [host, src]);

    useAnimationsOnClock(animations, sight);

    return <div ref={setHost} className="anim-art" role="img" aria-label={alt} />;
}

export interface PreviewPlayerProps {
    anim: AnimationSpec | null | undefined;
    motion?: string | null | undefined;
    alt?: string;
    playing?: boolean;
    speed?: number;
    mirror?: boolean | undefined;
    className?: string | undefined;
    lazy?: boolean | undefined;
    poster?: string | null | undefined;
    onMeasure?: MeasureHandler | undefined;
}

function PreviewPlayerView({
    anim,
    motion,
    alt = "",
    playing = true,
    speed = 1,
    mirror,
    className,
    lazy,
    poster,
    onMeasure,
}: PreviewPlayerProps) {
    const spec = anim ?? {};
    const attach = useMotionPreset(motion || spec.motion || null, speed, playing);
    const src = toFileUrl(spec.src);
    // The mark belongs to the source that failed, so a new source clears it.
    const [brokenSrc, setBrokenSrc] = useState<string | null>(null);
    const broken = brokenSrc === src;
    const markBroken = () => setBrokenSrc(src);
    // Vector art the page can't draw itself falls back to an image.
    const [flatSrc, setFlatSrc] = useState<string | null>(null);
    const video = useRef<HTMLVideoElement | null>(null);
    const [videoElement, setVideoElement] = useState<HTMLVideoElement | null>(null);
    const videoSeen = useSeen(videoElement);
    const isVideo = !broken && spec.type === "video";
    const videoSrc = usePlayableVideo(isVideo ? src : "", markBroken);
    const attachVideo = useCallback((element: HTMLVideoElement | null) => {
        video.current = element;
        setVideoElement(element);
    }, []);

    useEffect(() => {
        const element = video.current;
        if (!element)
            return;
        element.playbackRate = speed;
        if (playing && videoSeen)
            element.play()?.catch(() => {});
        else
            element.pause();
    }, [isVideo, playing, speed, videoSrc, videoSeen]);

    let content;
    if (broken) {
        content = (
            <div className="preview-broken" role="img" aria-label={alt}>
                <Sparkles size={28} aria-hidden="true" />
            </div>
        );
    } else if (spec.type === "frames" && spec.frames && spec.frames.length > 0) {
        content = <FramesPlayer frames={spec.frames} fps={(spec.fps ?? 12) * speed} alt={alt} playing={playing} onMeasure={onMeasure} />;
    } else if (spec.type === "video") {
        content = (
            <video
                ref={attachVideo}
                src={videoSrc}
                poster={poster ? toFileUrl(poster) : undefined}
                muted
                loop
                playsInline
                autoPlay={playing}
                preload={playing ? "auto" : "metadata"}
                aria-label={alt}
                onLoadedMetadata={(event) => onMeasure?.(event.currentTarget.videoWidth, event.currentTarget.videoHeight)}
                onError={markBroken}
            />
        );
    } else if (isSvgUrl(src) && flatSrc !== src) {
        content = <VectorArt src={src} alt={alt} onFail={() => setFlatSrc(src)} onMeasure={onMeasure} />;
    } else {
        content = (
            <img
                src={src}
                alt={alt}
                draggable={false}
                loading={lazy ? "lazy" : undefined}
                decoding="async"
                onLoad={(event) => onMeasure?.(event.currentTarget.naturalWidth, event.currentTarget.naturalHeight)}
                onError={markBroken}
            />
        );
    }

    const flipped = mirror || spec.mirror;
    return (
        <div className={className ? `anim ${className}` : "anim"} style={flipped ? { transform: "scaleX(-1)" } : undefined}>
            <div className="anim-inner" ref={attach}>
                {content}
            </div>
        </div>
    );
}

/** Plays an animation description; re-renders only when a property changes. */
export const PreviewPlayer = memo(PreviewPlayerView);

export interface CharacterPreviewProps extends Omit<PreviewPlayerProps, "anim"> {
    character: unknown;
    state?: string | null | undefined;
}

/** A character in one of its states (the default state unless told). */
export function CharacterPreview({ character, state, ...player }: CharacterPreviewProps) {
    const anim = characterAnimation(character, state);
    if (!anim)
        return null;
    return <PreviewPlayer anim={anim} {...player} />;
}

export interface AssetPreviewProps {
    asset: AssetSummary;
    active?: boolean;
    className?: string | undefined;
}

/** An asset record's media: a video plays only while `active`; images and their motion always run. */
export function AssetPreview({ asset, active = true, className }: AssetPreviewProps) {
    const media = assetMedia(asset);
    const anim = useMemo(() => ({ type: media.kind, src: media.src }), [media.kind, media.src]);
    return (
        <PreviewPlayer
            anim={anim}
            motion={asset.motionPreset}
            alt={asset.name}
            poster={asset.thumbnailUrl}
            lazy
            playing={media.kind === "video" ? active : true}
            className={className}
        />
    );
}
