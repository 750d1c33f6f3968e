// What the catalogue views and the detail sheet work out on their own: the
// browse routes, their queries, merging pages, the greeting, and the sheet's
// links and labels.
import type { AssetSummary, CategoryRecord } from "../../../web/library/api.ts";
import { translate } from "../../../web/library/i18n/index.ts";
import {
    appendPage,
    browseQuery,
    browseRouteConfig,
    formatList,
    greetingKey,
    hostLabel,
    initialSort,
    joinWebUrl,
    seasonalLook,
    shareIntent,
    shareLink,
    stateLabel,
} from "../../../web/library/views/logic.ts";

const t = (key: string, values?: Record<string, unknown>) => translate("en", key, values);

const loaded: CategoryRecord[] = [
    { id: "c1", slug: "cute", name: "Adorable", emoji: "🧸", color: "#ff00aa", sortOrder: 0, isActive: true, assetCount: 3 },
];

describe("browse routes", () => {
    it.each([
        ["trending", "Trending", "trending", { sort: "trending" }, false, true],
        ["new", "New", "new", { sort: "new" }, false, true],
        ["discover", "Discover", "discover", {}, true, true],
        ["anything-else", "Discover", "discover", {}, true, true],
        ["category:cute", "🧸 Adorable", "category", { category: "cute" }, true, false],
        ["category:retro", "📼 Retro", "category", { category: "retro" }, true, false],
        ["category:no-such", "no-such", "category", { category: "no-such" }, true, false],
        ["search: cat%20 ", "“ cat%20 ”", "search", { q: " cat%20 " }, true, true],
        ["tag:cozy", "#cozy", "tag", { tag: "cozy" }, true, false],
    ])("%s", (route, title, section, base, sortable, filters) => {
        const config = browseRouteConfig(route, loaded, t, "en");
        expect({ title: config.title, section: config.section, base: config.base, sortable: config.sortable, filters: config.filters })
            .toEqual({ title, section, base, sortable, filters });
    });

    it("titles a category from the built-in list in the page's language when the server's list is missing", () => {
        expect(browseRouteConfig("category:cute", null, t, "tr").title).toBe("🩷 Sevimli");
    });

    it("starts search results by popularity and every other list by trend", () => {
        expect(initialSort("search:cat")).toBe("popular");
        expect(initialSort("category:cute")).toBe("trending");
    });

    it("adds the controls that a route offers, and nothing for their neutral values", () => {
        const search = browseRouteConfig("search:cat", null, t, "en");
        expect(browseQuery(search, "liked", "cute", "character")).toEqual({ q: "cat", sort: "liked", category: "cute", kind: "character" });
        expect(browseQuery(search, "popular", null, "all")).toEqual({ q: "cat", sort: "popular" });
        // A fixed list keeps its own sort whatever the control would say.
        expect(browseQuery(browseRouteConfig("new", null, t, "en"), "liked", null, "all")).toEqual({ sort: "new" });
    });
});

describe("merging a page into the list", () => {
    const asset = (id: string) => ({ id }) as AssetSummary;
    const ids = (items: AssetSummary[]) => items.map((item) => item.id);

    it("appends only what the list does not hold yet, in the server's order", () => {
        expect(ids(appendPage([asset("a"), asset("b")], [asset("b"), asset("c"), asset("a"), asset("d"), asset("c")]))).toEqual(["a", "b", "c", "d"]);
    });

    it("adds nothing for a page of repeats", () => {
        expect(ids(appendPage([asset("a")], [asset("a")]))).toEqual(["a"]);
    });
});

describe("the home page", () => {
    it.each([
        [0, "home.greeting.night"],
        [4, "home.greeting.night"],
        [5, "home.greeting.morning"],
        [11, "home.greeting.morning"],
        [12, "home.greeting.afternoon"],
        [17, "home.greeting.afternoon"],
        [18, "home.greeting.evening"],
        [23, "home.greeting.evening"],
    ])("greets hour %i with %s", (hour, key) => {
        expect(greetingKey(hour)).toBe(key);
    });

    it("gives unknown seasonal events the generic banner", () => {
        expect(["new-year", "halloween", "valentines", "spring"].map(seasonalLook)).toEqual(["new-year", "halloween", "valentines", "generic"]);
        expect(t(`seasonal.${seasonalLook("spring")}.title`, { title: "Spring fling" })).toBe("Spring fling");
    });
});

describe("the detail sheet", () => {
    it("links to the website with exactly one slash before the character's path", () => {
        expect(shareLink({ slug: "pimu", shareUrl: "" }, "https://kobalune.app/")).toBe("https://kobalune.app/c/pimu");
        expect(shareLink({ slug: "pimu" }, "https://kobalune.app")).toBe("https://kobalune.app/c/pimu");
        expect(shareLink({ slug: "pimu", shareUrl: "https://kbl.ink/p" }, "https://kobalune.app/")).toBe("https://kbl.ink/p");
        expect(joinWebUrl("https://kobalune.app///", "/obs/c/pimu")).toBe("https://kobalune.app/obs/c/pimu");
    });

    it("encodes the share text and link into the intents", () => {
        const text = "Pimu & co is living on my screen 👀";
        const x = new URL(shareIntent("x", "https://kobalune.app/c/pimu?a=1", text));
        expect([x.host, x.pathname, x.searchParams.get("text"), x.searchParams.get("url")]).toEqual(["x.com", "/intent/tweet", text, "https://kobalune.app/c/pimu?a=1"]);
        const reddit = new URL(shareIntent("reddit", "https://kobalune.app/c/pimu", text));
        expect([reddit.pathname, reddit.searchParams.get("url"), reddit.searchParams.get("title")]).toEqual(["/submit", "https://kobalune.app/c/pimu", text]);
    });

    it.each([
        ["https://www.opengameart.org/content/cat", "opengameart.org"],
        ["http://Example.COM:8080/x", "example.com"],
        ["not a url", "not a url"],
    ])("names the host of %s", (url, host) => {
        expect(hostLabel(url)).toBe(host);
    });

    it("names states from the dictionary, else by their own words", () => {
        expect(stateLabel("random_action", t)).toBe("Surprise");
        expect(stateLabel("look_at_the_sky", t)).toBe("look at the sky");
    });

    it("lists capabilities the way each language does", () => {
        expect(formatList(["walks", "sleeps", "reacts"], "en")).toBe("walks, sleeps, and reacts");
        expect(formatList(["yürür", "uyur", "tepki verir"], "tr")).toBe("yürür, uyur ve tepki verir");
    });
});
