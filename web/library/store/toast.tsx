// Short notices at the edge of the window, with an optional action (Undo).
// At most four show at once; each goes away by itself.
import { CircleCheck, Info, TriangleAlert, X } from "lucide-react";
import { createContext, type ReactNode, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../i18n/index.ts";
import { endingAnimations, passOnPreviewClock } from "../widgets/clock.ts";

export type ToastKind = "success" | "error" | "info";

export interface ToastAction {
    label: string;
    onClick(): void;
}

export interface ToastRecord {
    id: number;
    message: string;
    kind?: ToastKind | undefined;
    durationMs?: number | undefined;
    action?: ToastAction | undefined;
    thumb?: string | undefined;
    leaving?: boolean | undefined;
}

export type ToastInput = Omit<ToastRecord, "id" | "leaving">;
export type ToastOptions = Omit<ToastInput, "message" | "kind">;

export interface ToastValue {
    show(toast: ToastInput): number;
    dismiss(id: number): void;
    success(message: string, options?: ToastOptions): number;
    error(message: string): number;
    info(message: string): number;
}

export const TOAST_MS = 3_500;
export const TOAST_ACTION_MS = 5_500;
export const TOAST_ERROR_MS = 5_000;
export const TOAST_LEAVE_MS = 200;
/** Toasts kept when another arrives: the newest three, plus the new one. */
const KEEP = 3;

const ToastContext = createContext<ToastValue | null>(null);

export function useToast(): ToastValue {
    const toast = useContext(ToastContext);
    if (!toast)
        throw new Error("ToastProvider missing");
    return toast;
}

/** How long a toast stays before it fades. */
export function toastDuration(toast: ToastInput): number {
    return toast.durationMs ?? (toast.action ? TOAST_ACTION_MS : TOAST_MS);
}

const ICONS = { error: TriangleAlert, success: CircleCheck, info: Info } as const;

export function ToastProvider({ children }: { children?: ReactNode }) {
    const [toasts, setToasts] = useState<ToastRecord[]>([]);
    const next = useRef(1);
    const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

    const later = useCallback((fn: () => void, ms: number) => {
        const timer = setTimeout(() => {
            timers.current.delete(timer);
            fn();
        }, ms);
        timers.current.add(timer);
    }, []);

    useEffect(() => {
        const pending = timers.current;
        return () => {
            for (const timer of pending)
                clearTimeout(timer);
            pending.clear();
        };
    }, []);

    const dismiss = useCallback(
        (id: number) => {
            setToasts((list) => list.map((toast) => (toast.id === id ? { ...toast, leaving: true } : toast)));
            later(() => setToasts((list) => list.filter((toast) => toast.id !== id)), TOAST_LEAVE_MS);
        },
        [later],
    );

    const show = useCallback((input: ToastInput) => {
        const id = next.current++;
        setToasts((list) => [...list.slice(-KEEP), { ...input, id }]);
        return id;
    }, []);

    // A toast's time runs from when it is on screen, not from when it was
    // asked for: on a busy machine the window can draw seconds later, and a
    // toast timed from the call could go before anyone saw it.
    const timed = useRef(new Set<number>());
    useEffect(() => {
        for (const toast of toasts) {
            if (toast.leaving || timed.current.has(toast.id))
                continue;
            timed.current.add(toast.id);
            later(() => dismiss(toast.id), toastDuration(toast));
        }
        for (const id of timed.current) {
            if (!toasts.some((toast) => toast.id === id))
                timed.current.delete(id);
        }
    }, [toasts, dismiss, later]);

    const value = useMemo<ToastValue>(
        () => ({
            show,
            dismiss,
            success: (message, options) => show({ ...options, message, kind: "success" }),
            error: (message) => show({ message, kind: "error", durationMs: TOAST_ERROR_MS }),
            info: (message) => show({ message, kind: "info" }),
        }),
        [show, dismiss],
    );

    return (
        <ToastContext.Provider value={value}>
            {children}
            <Toasts toasts={toasts} dismiss={dismiss} />
        </ToastContext.Provider>
    );
}

function Toasts({ toasts, dismiss }: { toasts: ToastRecord[]; dismiss(id: number): void }) {
    const { t } = useI18n();
    return (
        <div className="toasts" role="status" aria-live="polite">
            {toasts.map((toast) => {
                const kind = toast.kind ?? "info";
                const Icon = ICONS[kind];
                return (
                    <ToastBox key={toast.id} className={`toast toast-${kind}${toast.leaving ? " is-leaving" : ""}`}>
                        {toast.thumb ? (
                            <img className="toast-thumb checker" src={toast.thumb} alt="" draggable={false} />
                        ) : (
                            <Icon size={18} aria-hidden="true" />
                        )}
                        <span className="toast-msg">{toast.message}</span>
                        {toast.action && (
                            <button
                                type="button"
                                className="toast-action"
                                onClick={() => {
                                    toast.action!.onClick();
                                    dismiss(toast.id);
                                }}
                            >
                                {toast.action.label}
                            </button>
                        )}
                        <button type="button" className="toast-close" aria-label={t("common.dismiss")} onClick={() => dismiss(toast.id)}>
                            <X size={14} aria-hidden="true" />
                        </button>
                    </ToastBox>
                );
            })}
        </div>
    );
}

/**
 * A toast's box. Its entrance and its leaving are drawn on the preview clock
 * (at most PREVIEW_TICKS_PER_SECOND frames a second, beside the previews'
 * turns) instead of at the display's rate: where the page view draws without
 * compositing, each frame repaints the toast and its shadow, and a toast
 * that rises in over an otherwise still window (Settings, say) would be all
 * that window draws. Taken over before the box's first frame.
 */
function ToastBox({ className, children }: { className: string; children?: ReactNode }) {
    const box = useRef<HTMLDivElement>(null);
    useLayoutEffect(() => {
        const element = box.current;
        if (!element || typeof element.getAnimations !== "function")
            return;
        return passOnPreviewClock(endingAnimations(element.getAnimations()));
    }, [className]);
    return (
        <div ref={box} className={className}>
            {children}
        </div>
    );
}
