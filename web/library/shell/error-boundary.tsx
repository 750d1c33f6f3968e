import { Component, type ErrorInfo, type ReactNode } from "react";
import { storedLocale, translate } from "../i18n/index.ts";

// Keeps a failing view from taking the window down: a rendering error below
// the boundary is logged and replaced by a crash panel whose button renders
// the children again. The outermost boundary sits outside the translation
// provider, so the panel reads the stored locale itself.

/** Face with spiral eyes: the zero-width joiner makes the two code points one emoji. */
export const CRASH_EMOJI = "\u{1F635}\u200D\u{1F4AB}";

interface Props {
    children?: ReactNode;
}

interface State {
    error: Error | null;
}

export class ErrorBoundary extends Component<Props, State> {
    override state: State = { error: null };

    static getDerivedStateFromError(error: unknown): State {
        return { error: error instanceof Error ? error : new Error(String(error)) };
    }

    override componentDidCatch(error: unknown, info: ErrorInfo): void {
        console.error("Library crashed", error, info.componentStack);
    }

    override render(): ReactNode {
        const { error } = this.state;
        if (!error)
            return this.props.children;
        const locale = storedLocale();
        return (
            <div className="crash">
                <div className="empty-emoji" aria-hidden="true">
                    {CRASH_EMOJI}
                </div>
                <h2>{translate(locale, "errors.crashTitle")}</h2>
                <p className="muted">{error.message}</p>
                <button type="button" className="btn btn-primary" onClick={() => this.setState({ error: null })}>
                    {translate(locale, "common.retry")}
                </button>
            </div>
        );
    }
}
