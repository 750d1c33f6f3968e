// The whole library window, as the program shows it, with the clock of the
// on-screen rows' patch coalescer in the test's hand: `window.__patchClock`
// runs the timers that are due after `advance(ms)` and tells how many wait.
import { createRoot } from "react-dom/client";
import { LibraryRoot } from "../../../../web/library/app.tsx";
import { initBridge } from "../../../../web/library/bridge.ts";
import "../../../../web/library/library.css";
import { type PatchClock, PatchClockContext } from "../../../../web/library/views/patcher.ts";

interface Timer {
    id: number;
    due: number;
    fn: () => void;
}

let now = 0;
let nextId = 1;
const timers: Timer[] = [];

const clock: PatchClock = {
    setTimeout(fn, ms) {
        const timer = { id: nextId++, due: now + ms, fn };
        timers.push(timer);
        return timer.id;
    },
    clearTimeout(handle) {
        const at = timers.findIndex((timer) => timer.id === handle);
        if (at >= 0)
            timers.splice(at, 1);
    },
};

declare global {
    interface Window {
        __patchClock?: { advance(ms: number): void; waiting(): number };
    }
}

window.__patchClock = {
    advance(ms) {
        const end = now + ms;
        for (;;) {
            timers.sort((a, b) => a.due - b.due);
            const next = timers[0];
            if (!next || next.due > end)
                break;
            timers.shift();
            now = next.due;
            next.fn();
        }
        now = end;
    },
    waiting: () => timers.length,
};

function render() {
    createRoot(document.getElementById("root")!).render(
        <PatchClockContext.Provider value={clock}>
            <LibraryRoot />
        </PatchClockContext.Provider>,
    );
}

initBridge().then(render, render);
