// A character's position as the backend knows it: when a walk is told, and
// which of the backend's positions move the character.
import { PositionReport } from "../../web/stage/position.ts";

function report() {
    const sent: [number, number][] = [];
    const clock = { t: 0 };
    const position = new PositionReport(() => "a", () => clock.t, (_id, x, y) => (sent.push([x, y]), Promise.resolve()));
    position.reset(100, 100);
    return { sent, clock, position };
}

describe("PositionReport", () => {
    it("tells a walk once a second while it goes on, and where it stops once it stood still 400 ms", () => {
        const { sent, position } = report();
        const rect = { x: 100, y: 100, width: 50, height: 50 };
        // Walking 1 px every 50 ms from t = 1000 to t = 3000.
        for (let t = 1000; t <= 3000; t += 50) {
            rect.x += 1;
            position.moved(t);
            position.maybeReport(t, rect);
        }
        expect(sent).toEqual([[101, 100], [121, 100], [141, 100]]);
        position.maybeReport(3300, rect);
        expect(sent.length).toBe(3);
        position.maybeReport(3401, rect);
        expect(sent.at(-1)).toEqual([141, 100]);
        expect(sent.length).toBe(3);
        // Standing still after the last move: told once, then not again.
        rect.x = 141.4;
        position.moved(3500);
        position.maybeReport(3901, rect);
        position.maybeReport(5000, rect);
        expect(sent.length).toBe(3);
        rect.x = 160;
        position.moved(6000);
        position.maybeReport(6401, rect);
        position.maybeReport(7000, rect);
        expect(sent).toEqual([[101, 100], [121, 100], [141, 100], [160, 100]]);
    });

    it.each<[string, [number, number][], [number, number], boolean]>([
        ["the backend's echo of the page's report", [[130, 100]], [130.8, 100], false],
        ["the same position again", [], [100, 100], false],
        ["a new position far from the report", [], [300, 100], true],
    ])("%s", (_name, walks, [x, y], moves) => {
        const { position } = report();
        for (const [wx, wy] of walks) {
            position.moved(0);
            position.flush({ x: wx, y: wy, width: 50, height: 50 });
        }
        expect(position.fromServer(x, y)).toBe(moves);
    });

    it("a drop is told at once, even where it started, and leaves nothing to tell", () => {
        const { sent, position } = report();
        position.moved(0);
        position.tellNow({ x: 100.2, y: 99.8, width: 50, height: 50 });
        expect(sent).toEqual([[100, 100]]);
        position.flush({ x: 100.2, y: 99.8, width: 50, height: 50 });
        expect(sent.length).toBe(1);
    });
});
