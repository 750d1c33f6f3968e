// Talks to the page runner: log lines and the final verdict.
interface Handler {
    postMessage(text: string): void;
}

function handler(): Handler | null {
    const w = window as unknown as { webkit?: { messageHandlers?: { result?: Handler } } };
    return w.webkit?.messageHandlers?.result ?? null;
}

export function log(text: string): void {
    handler()?.postMessage(JSON.stringify({ type: "log", text }));
    console.log(text);
}

export function done(ok: boolean, extra: Record<string, unknown> = {}): void {
    handler()?.postMessage(JSON.stringify({ type: "done", ok, ...extra }));
}

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class Checks {
    failures: string[] = [];
    count = 0;

    check(name: string, ok: boolean, detail = ""): void {
        this.count++;
        if (ok) {
            log(`ok   ${name}`);
        } else {
            this.failures.push(name);
            log(`FAIL ${name}${detail ? `: ${detail}` : ""}`);
        }
    }
}

/** The on-screen pixels at page points, as [r, g, b, a] (null off screen). */
export function probe(points: [number, number][]): Promise<([number, number, number, number] | null)[]> {
    return new Promise((resolve) => {
        (window as unknown as { __probeResult: (r: unknown) => void }).__probeResult = (r) => resolve(r as never);
        handler()?.postMessage(JSON.stringify({ type: "probe", points }));
    });
}

export const isGreen = (p: number[] | null) => !!p && p[1]! > 120 && p[0]! < 60 && p[2]! < 60;
