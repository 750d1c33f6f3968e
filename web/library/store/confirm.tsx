// A yes/no question that answers with a promise. One question shows at a
// time: a newer one takes the place of an open one, which then answers "no",
// so whoever asked first is never left waiting.
import { createContext, type ReactNode, useCallback, useContext, useMemo, useRef, useState } from "react";
import { useI18n } from "../i18n/index.ts";
import { Modal } from "./modal.tsx";

export interface ConfirmRequest {
    title: string;
    body?: ReactNode;
    confirmLabel?: string | undefined;
    danger?: boolean | undefined;
}

export interface ConfirmValue {
    confirm(request: ConfirmRequest): Promise<boolean>;
}

interface Open {
    id: number;
    request: ConfirmRequest;
    resolve(answer: boolean): void;
}

const ConfirmContext = createContext<ConfirmValue | null>(null);

export function useConfirm(): ConfirmValue {
    const value = useContext(ConfirmContext);
    if (!value)
        throw new Error("ConfirmProvider missing");
    return value;
}

export function ConfirmProvider({ children }: { children?: ReactNode }) {
    const { t } = useI18n();
    const [open, setOpen] = useState<Open | null>(null);
    const current = useRef<Open | null>(null);
    const nextId = useRef(1);

    const settle = useCallback((answer: boolean) => {
        const question = current.current;
        current.current = null;
        setOpen(null);
        question?.resolve(answer);
    }, []);

    const confirm = useCallback(
        (request: ConfirmRequest) =>
            new Promise<boolean>((resolve) => {
                const replaced = current.current;
                const question = { id: nextId.current++, request, resolve };
                current.current = question;
                setOpen(question);
                replaced?.resolve(false);
            }),
        [],
    );

    const value = useMemo<ConfirmValue>(() => ({ confirm }), [confirm]);
    const request = open?.request;

    return (
        <ConfirmContext.Provider value={value}>
            {children}
            {/* A new key per question: a replaced dialog goes, and the new one takes the focus afresh. */}
            <Modal key={open?.id ?? 0} open={open !== null} onClose={() => settle(false)} className="confirm" title={request?.title}>
                {request?.body !== undefined && request.body !== null && <div className="confirm-body">{request.body}</div>}
                <div className="modal-actions">
                    <button type="button" className="btn btn-ghost" onClick={() => settle(false)}>
                        {t("common.cancel")}
                    </button>
                    <button type="button" className={request?.danger ? "btn btn-danger" : "btn btn-primary"} data-autofocus onClick={() => settle(true)}>
                        {request?.confirmLabel ?? t("common.ok")}
                    </button>
                </div>
            </Modal>
        </ConfirmContext.Provider>
    );
}
