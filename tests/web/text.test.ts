import { cutText, textLength } from "../../web/shared/text.ts";

describe("cutting free text by characters", () => {
    it.each([
        ["a text shorter than the limit", "cat", 5, "cat"],
        ["exactly the limit", "abcde", 5, "abcde"],
        ["a plain text", "abcdefgh", 5, "abcde"],
        ["an emoji as the last character kept", "abcd🐸xyz", 5, "abcd🐸"],
        ["an emoji just past the limit", "abcde🐸", 5, "abcde"],
        ["only emoji", "🐸🐱🐶🦊🐼🐨", 4, "🐸🐱🐶🦊"],
        ["Turkish letters count once each", "çğışöü-ÇĞİŞÖÜ", 6, "çğışöü"],
        ["a limit of nothing", "🐸", 0, ""],
        ["an empty text", "", 3, ""],
    ])("%s", (_what, text, limit, cut) => {
        const result = cutText(text, limit);
        expect(result).toBe(cut);
        // Never half a surrogate pair at the end.
        expect(result).not.toMatch(/[\uD800-\uDBFF]$/);
        expect(textLength(result)).toBeLessThanOrEqual(limit);
    });

    it("counts code points", () => {
        expect(textLength("a🐸ç")).toBe(3);
        expect("a🐸ç".length).toBe(4);
    });
});
