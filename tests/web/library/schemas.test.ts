// The server contract's rules where the page depends on them: the messages
// the account form shows, and the defaults and limits of the other bodies.
import {
    assetQuerySchema,
    eventBatchSchema,
    loginSchema,
    pageQuerySchema,
    registerSchema,
    sceneCreateSchema,
} from "../../../web/shared/schemas.ts";

const good = { email: "  Cat@Example.ORG ", password: "12345678", username: "  Sleepy_Cat " };
const item = { assetSlug: "sleepy-cat", x: 0.5, y: 0.5, size: 180, opacity: 1, speed: 1, mirror: false, petMode: true };

function messages(result: { success: boolean; error?: { issues: { message: string; path: (string | number)[] }[] } }) {
    return result.success ? [] : result.error!.issues.map((issue) => `${issue.path.join(".")}: ${issue.message}`);
}

describe("registration and sign-in", () => {
    it("trims and lower-cases the e-mail address and the user name", () => {
        expect(registerSchema.parse(good)).toEqual({ email: "cat@example.org", password: "12345678", username: "sleepy_cat" });
        expect(loginSchema.parse({ email: " A@B.CO ", password: "x" })).toEqual({ email: "a@b.co", password: "x" });
    });

    it.each([
        ["a password of 7 characters", { password: "1234567" }, ["password: Password must be at least 8 characters"]],
        ["a password of 129 characters", { password: "x".repeat(129) }, ["password: String must contain at most 128 character(s)"]],
        ["a user name of two characters", { username: "ab" }, ["username: Username must be 3-24 characters: letters, numbers, underscore"]],
        ["a user name with a hyphen", { username: "sleepy-cat" }, ["username: Username must be 3-24 characters: letters, numbers, underscore"]],
        ["a user name of 25 characters", { username: "a".repeat(25) }, ["username: Username must be 3-24 characters: letters, numbers, underscore"]],
        ["no e-mail address", { email: "cat" }, ["email: Invalid email"]],
        [
            "every field wrong, in field order",
            { email: "x", password: "1", username: "-" },
            ["email: Invalid email", "password: Password must be at least 8 characters", "username: Username must be 3-24 characters: letters, numbers, underscore"],
        ],
    ])("%s fails with its message", (_name, change, expected) => {
        expect(messages(registerSchema.safeParse({ ...good, ...change }))).toEqual(expected);
    });

    it("needs a password to sign in", () => {
        expect(messages(loginSchema.safeParse({ email: "a@b.co", password: "" }))).toEqual(["password: String must contain at least 1 character(s)"]);
    });
});

describe("queries", () => {
    it.each([
        [{}, { page: 1, limit: 24 }],
        [{ page: "3", limit: "10" }, { page: 3, limit: 10 }],
        [{ page: "abc", limit: 2.5 }, { page: 1, limit: 24 }],
        [{ page: 0, limit: 100 }, { page: 1, limit: 60 }],
        [{ page: -4, limit: 0 }, { page: 1, limit: 1 }],
        [{ page: 20000 }, { page: 10000, limit: 24 }],
    ])("page and limit of %j are %j", (query, expected) => {
        expect(pageQuerySchema.parse(query)).toEqual(expected);
    });

    it.each([
        [undefined, "trending"],
        ["popular", "popular"],
        ["best", "trending"],
    ])("a sort of %j becomes %j", (sort, expected) => {
        expect(assetQuerySchema.parse({ sort }).sort).toBe(expected);
    });
});

describe("scenes", () => {
    it("default to unlisted", () => {
        expect(sceneCreateSchema.parse({ name: " Desk ", items: [item] })).toMatchObject({ name: "Desk", visibility: "unlisted" });
    });

    it.each([
        ["21 items", { items: Array(21).fill(item) }],
        ["no items", { items: [] }],
        ["x beyond 1", { items: [{ ...item, x: 1.2 }] }],
        ["opacity 0.05", { items: [{ ...item, opacity: 0.05 }] }],
        ["size 10", { items: [{ ...item, size: 10 }] }],
        ["a blank name", { name: "   " }],
    ])("refuse %s", (_name, change) => {
        expect(sceneCreateSchema.safeParse({ name: "Desk", items: [item], ...change }).success).toBe(false);
    });
});

describe("usage events", () => {
    const batch = (name: string) => ({ app: "desktop", appVersion: "0.1.0", platform: "linux", events: [{ name, ts: "2025-03-01T09:15:02.123Z" }] });

    it.each([
        ["app_opened", true],
        ["a1", true],
        ["a".repeat(49), true],
        ["a".repeat(50), false],
        ["1app", false],
        ["a", false],
        ["App_opened", false],
    ])("an event named %j passes: %s", (name, passes) => {
        expect(eventBatchSchema.safeParse(batch(name)).success).toBe(passes);
    });
});
