// The dialog every confirmation and sheet is built on: it takes the focus,
// keeps it inside while open, closes on Escape or a press on the backdrop,
// and gives the focus back to where it was.
//
// A dialog is drawn in the document's body, not where the view that opens it
// sits: the page's scroller is a contained box (what changes inside it is
// laid out and repainted inside it), and a fixed-position backdrop inside
// such a box would cover only the box. Stacked dialogs are appended in the
// order they open, so the newest is on top.
import { X } from "lucide-react";
import { type MouseEvent, type ReactNode, useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { useI18n } from "../i18n/index.ts";
import { useCover } from "../widgets/seen.ts";

export interface ModalProps {
    open: boolean;
    onClose(): void;
    title?: ReactNode;
    children?: ReactNode;
    className?: string;
    variant?: "dialog" | "sheet" | (string & {});
    hideClose?: boolean;
}

const FOCUSABLE = [
    "button:not([disabled])",
    "input:not([disabled])",
    "select:not([disabled])",
    "textarea:not([disabled])",
    "a[href]",
    "[tabindex]:not([tabindex='-1'])",
].join(",");

/** The open modals, oldest first; only the last one answers keys. */
const openModals: object[] = [];

function focusables(root: HTMLElement): HTMLElement[] {
    return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => element.getClientRects().length > 0);
}

export function Modal({ open, onClose, title, children, className = "", variant = "dialog", hideClose }: ModalProps) {
    const { t } = useI18n();
    const dialog = useRef<HTMLDivElement>(null);
    const closeRef = useRef(onClose);
    closeRef.current = onClose;
    // Nothing under the backdrop moves while the dialog is open.
    const cover = useCover();

    useEffect(() => {
        if (!open)
            return;
        const token = {};
        openModals.push(token);
        const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        const root = dialog.current;
        if (root) {
            const first = root.querySelector<HTMLElement>("[data-autofocus]") ?? root.querySelector<HTMLElement>(FOCUSABLE);
            first?.focus({ preventScroll: true });
        }
        const onKey = (event: KeyboardEvent) => {
            if (openModals[openModals.length - 1] !== token || !dialog.current)
                return;
            if (event.key === "Escape") {
                event.stopPropagation();
                event.preventDefault();
                closeRef.current();
                return;
            }
            if (event.key !== "Tab")
                return;
            const items = focusables(dialog.current);
            if (items.length === 0)
                return;
            const first = items[0]!;
            const last = items[items.length - 1]!;
            const active = document.activeElement;
            if (event.shiftKey && (active === first || !dialog.current.contains(active))) {
                event.preventDefault();
                last.focus();
            } else if (!event.shiftKey && (active === last || !dialog.current.contains(active))) {
                event.preventDefault();
                first.focus();
            }
        };
        document.addEventListener("keydown", onKey, true);
        return () => {
            document.removeEventListener("keydown", onKey, true);
            const at = openModals.indexOf(token);
            if (at >= 0)
                openModals.splice(at, 1);
            before?.focus({ preventScroll: true });
        };
    }, [open]);

    if (!open)
        return null;

    const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
        if (event.target === event.currentTarget)
            onClose();
    };
    const label = typeof title === "string" ? title : undefined;
    const showHead = title !== undefined && title !== null ? true : !hideClose;

    return createPortal(
        <div ref={cover} className={`modal-backdrop modal-${variant}`} onMouseDown={onBackdrop}>
            <div ref={dialog} className={className ? `modal ${className}` : "modal"} role="dialog" aria-modal="true" aria-label={label}>
                {showHead && (
                    <div className="modal-head">
                        {title !== undefined && title !== null ? <h2 className="modal-title">{title}</h2> : <span />}
                        {!hideClose && (
                            <button type="button" className="icon-btn" aria-label={t("common.close")} onClick={onClose}>
                                <X size={18} aria-hidden="true" />
                            </button>
                        )}
                    </div>
                )}
                {children}
            </div>
        </div>,
        document.body,
    );
}
