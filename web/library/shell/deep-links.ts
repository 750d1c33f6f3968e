import { useEffect, useRef } from "react";
import { EVENTS } from "../../shared/index.ts";
import { errorText } from "../api.ts";
import { ipcBridge, on } from "../bridge.ts";
import { translate } from "../i18n/index.ts";
import { importScene } from "../scenes.ts";
import type { StoreValue } from "../store/context.ts";
import { type ToastValue, useToast } from "../store/toast.tsx";
import type { AppState } from "../types.ts";
import { isNavigableView, REPLACE_PREFIX } from "./routes.ts";

// The page's side of two backend events. "kobalune://deep-link" carries a
// link of the program's scheme that the desktop handed to the program (a
// launch or a second start with kobalune://add/<slug>, scene/<slug> or
// gif/<id>); it puts the named content on the screen straight away, as the
// link's page promised the user. "kobalune://navigate" opens a view, or,
// with "replace:" and an overlay id, starts picking a new character for
// that overlay.

interface DeepLinkPayload {
    kind: string;
    slug: string;
}

function readDeepLink(payload: unknown): DeepLinkPayload | null {
    if (typeof payload !== "object" || payload === null)
        return null;
    const { kind, slug } = payload as Record<string, unknown>;
    return typeof kind === "string" && typeof slug === "string" ? { kind, slug } : null;
}

function readView(payload: unknown): string | null {
    if (typeof payload !== "object" || payload === null)
        return null;
    const { view } = payload as Record<string, unknown>;
    return typeof view === "string" ? view : null;
}

export async function openDeepLink(store: StoreValue, toast: ToastValue, link: DeepLinkPayload): Promise<void> {
    try {
        if (link.kind === "gif") {
            const gif = await store.api.gif(link.slug);
            await store.addGif(gif, "deeplink");
        } else if (link.kind === "scene") {
            const { scene, added } = await importScene(store, link.slug);
            toast.success(translate(store.locale, "scene.loaded", { name: scene.name, count: added.length }));
        } else {
            const detail = await store.getDetail(link.slug);
            await store.addToScreen(detail, "deeplink");
        }
    } catch (error) {
        toast.error(errorText(error));
    }
}

export async function followNavigate(store: () => StoreValue, view: string): Promise<void> {
    if (view.startsWith(REPLACE_PREFIX)) {
        const id = view.slice(REPLACE_PREFIX.length);
        let state: AppState | null;
        try {
            state = await ipcBridge.getState<AppState>();
        } catch {
            state = store().app;
        }
        const overlay = state?.overlays.find((candidate) => candidate.id === id);
        if (overlay) {
            store().setReplaceTarget(overlay);
            store().navigate("discover");
        }
        return;
    }
    if (isNavigableView(view))
        store().navigate(view);
}

/** Subscribes to both events while the app is mounted; each event reads the store as it is then. */
export function useDeepLinks(store: StoreValue): void {
    const toast = useToast();
    const latest = useRef({ store, toast });
    latest.current = { store, toast };

    useEffect(() => {
        const stops = [
            on(EVENTS.deepLink, (payload) => {
                const link = readDeepLink(payload);
                if (link)
                    void openDeepLink(latest.current.store, latest.current.toast, link);
            }),
            on(EVENTS.navigate, (payload) => {
                const view = readView(payload);
                if (view !== null)
                    void followNavigate(() => latest.current.store, view);
            }),
        ];
        return () => {
            for (const stop of stops)
                void stop.then((unsubscribe) => unsubscribe());
        };
    }, []);
}
