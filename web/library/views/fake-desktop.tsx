// A drawn desktop to set a preview against: two windows, a taskbar and a
// clock, all plain elements that the stylesheet paints.
import type { ReactNode } from "react";

export function FakeDesktop({ children }: { children?: ReactNode }) {
    return (
        <div className="fake-desktop">
            <div className="fd-window fd-w1" aria-hidden="true">
                <div className="fd-bar">
                    <span />
                    <span />
                </div>
                <div className="fd-lines">
                    <span />
                    <span />
                    <span />
                </div>
            </div>
            <div className="fd-window fd-w2" aria-hidden="true">
                <div className="fd-bar" />
            </div>
            <div className="fd-char">{children}</div>
            <div className="fd-taskbar" aria-hidden="true">
                <span className="fd-start" />
                <span />
                <span />
                <span />
                <div className="fd-clock">9:41</div>
            </div>
        </div>
    );
}
