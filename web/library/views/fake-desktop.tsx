// A drawn desktop to set a preview against: two windows, a taskbar and a
// clock, all plain elements that the stylesheet paints.
import type { ReactNode } from "react";

export function FakeDesktop({ children }: { children?: ReactNode }) {
    return (
        <div className="fake-desktop">
            <div className="fd-window fd-w1" aria-hidden="true">
                <div className="fd-bar">
                    <i />
                    <i />
                    <i />
                </div>
                <div className="fd-lines">
                    <i />
                    <i />
                    <i />
                </div>
            </div>
            <div className="fd-window fd-w2" aria-hidden="true">
                <div className="fd-bar" />
            </div>
            <div className="fd-char">{children}</div>
            <div className="fd-taskbar" aria-hidden="true">
                <span className="fd-start" />
                <i />
                <i />
                <i />
                <span className="fd-clock">9:41</span>
            </div>
        </div>
    );
}
