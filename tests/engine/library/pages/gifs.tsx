// GIF search mounted on its own, with the page's providers and stylesheet,
// on a clock the test drives: the pause after typing passes only when the
// test calls `window.__clock.tick(ms)`. The GIF sheet opens over it as in
// the window.
import { createRoot } from "react-dom/client";
import { initBridge } from "../../../../web/library/bridge.ts";
import { I18nProvider } from "../../../../web/library/i18n/index.ts";
import "../../../../web/library/library.css";
import { ConfirmProvider } from "../../../../web/library/store/confirm.tsx";
import { useStore } from "../../../../web/library/store/context.ts";
import type { Timers } from "../../../../web/library/store/health.ts";
import { StoreProvider } from "../../../../web/library/store/store.tsx";
import { ToastProvider } from "../../../../web/library/store/toast.tsx";
import { GifSheet } from "../../../../web/library/views/gif-sheet.tsx";
import { GifSearch } from "../../../../web/library/views/gifs.tsx";

interface ManualClock extends Timers {
    tick(ms: number): number;
    pending(): number;
}

declare global {
    interface Window {
        __clock?: ManualClock;
    }
}

function manualClock(): ManualClock {
    let now = 0;
    let next = 1;
    const timers = new Map<number, { at: number; fn: () => void }>();
    return {
        now: () => now,
        setTimeout(fn, ms) {
            const id = next++;
            timers.set(id, { at: now + ms, fn });
            return id;
        },
        clearTimeout: (handle) => void timers.delete(handle as number),
        /** Moves the clock on and runs every timer that came due, in order; returns how many ran. */
        tick(ms) {
            const end = now + ms;
            let ran = 0;
            for (;;) {
                const due = [...timers.entries()].filter(([, timer]) => timer.at <= end).sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
                if (!due)
                    break;
                timers.delete(due[0]);
                now = due[1].at;
                due[1].fn();
                ran += 1;
            }
            now = end;
            return ran;
        },
        pending: () => timers.size,
    };
}

const clock = manualClock();
window.__clock = clock;

function Probe() {
    const { gifDetail } = useStore();
    return (
        <>
            <main className="main-scroll">
                <GifSearch timers={clock} />
            </main>
            {gifDetail && <GifSheet />}
        </>
    );
}

function render() {
    createRoot(document.getElementById("root")!).render(
        <I18nProvider>
            <ToastProvider>
                <ConfirmProvider>
                    <StoreProvider>
                        <Probe />
                    </StoreProvider>
                </ConfirmProvider>
            </ToastProvider>
        </I18nProvider>,
    );
}

initBridge().then(render, render);
