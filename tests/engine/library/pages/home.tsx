// The whole library window, as the program shows it, with its long timers in
// the test's hand: every interval of a second or more (the featured
// carousel's) runs only when the test calls `window.__longClock.advance(ms)`;
// shorter ones (the previews' frames) run as usual.
import { createRoot } from "react-dom/client";
import { LibraryRoot } from "../../../../web/library/app.tsx";
import { initBridge } from "../../../../web/library/bridge.ts";
import "../../../../web/library/library.css";

interface Interval {
    id: number;
    every: number;
    due: number;
    fn: () => void;
}

const LONG_MS = 1000;
let now = 0;
const intervals: Interval[] = [];
const realSetInterval = window.setInterval.bind(window);
const realClearInterval = window.clearInterval.bind(window);
// Ids far above the browser's own, so that clearing tells them apart.
let nextId = 1_000_000;

window.setInterval = ((fn: TimerHandler, ms?: number, ...rest: unknown[]) => {
    if (typeof fn !== "function" || (ms ?? 0) < LONG_MS)
        return realSetInterval(fn, ms, ...rest);
    const interval = { id: nextId++, every: ms!, due: now + ms!, fn: () => fn(...rest) };
    intervals.push(interval);
    return interval.id;
}) as typeof window.setInterval;

window.clearInterval = ((id?: number) => {
    const at = intervals.findIndex((interval) => interval.id === id);
    if (at >= 0)
        intervals.splice(at, 1);
    else
        realClearInterval(id);
}) as typeof window.clearInterval;

declare global {
    interface Window {
        __longClock?: { advance(ms: number): void; waiting(): number };
    }
}

window.__longClock = {
    advance(ms) {
        const end = now + ms;
        for (;;) {
            const next = [...intervals].sort((a, b) => a.due - b.due)[0];
            if (!next || next.due > end)
                break;
            now = next.due;
            next.due += next.every;
            next.fn();
        }
        now = end;
    },
    waiting: () => intervals.length,
};

function render() {
    createRoot(document.getElementById("root")!).render(<LibraryRoot />);
}

initBridge().then(render, render);
