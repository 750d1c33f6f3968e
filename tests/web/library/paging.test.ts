// The bookkeeping of a paged list: which answers still count, and what the
// next page follows once one has landed, whatever the list shows yet.
import { pageRuns } from "../../../web/library/widgets/paging.ts";

describe("pageRuns", () => {
    it("follows an answer of the current run the moment it lands, before anything else happens", () => {
        const runs = pageRuns({ page: 0 });
        runs.restart();
        const { run } = runs.begin();
        expect(runs.busy).toBe(true);
        runs.land({ page: 1 });
        runs.finish();
        expect({ busy: runs.busy, current: runs.current(run), came: runs.came }).toEqual({ busy: false, current: true, came: { page: 1 } });
    });

    it.each(["restart", "stop"] as const)("%s aborts what is on its way, drops its answers and goes back to the start", (how) => {
        const start = { page: 0 };
        const runs = pageRuns(start);
        runs.restart();
        const first = runs.begin();
        runs.land({ page: 3 });
        runs[how]();
        expect({ aborted: first.signal.aborted, current: runs.current(first.run), busy: runs.busy, came: runs.came }).toEqual({
            aborted: true, current: false, busy: false, came: start,
        });
        const next = runs.begin();
        expect({ aborted: next.signal.aborted, current: runs.current(next.run) }).toEqual({ aborted: false, current: true });
    });
});
