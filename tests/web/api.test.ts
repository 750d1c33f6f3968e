// The product-server client against a fetch stub: what goes out (URL, query,
// headers, body), the time limit and cancellation, the error mapping with the
// 401 rule, the token-origin rule and the https rule.
import {
    ApiError,
    createApiClient,
    errorText,
    INSECURE_SERVER,
    isSecureServer,
    serverBaseUrl,
    TOKEN_ORIGIN_KEY,
    type ApiCallbacks,
} from "../../web/library/api.ts";
import { translate } from "../../web/library/i18n/index.ts";
import { memoryStorage } from "./storage-stub.ts";

interface Sent {
    url: string;
    method: string;
    headers: Record<string, string>;
    body: unknown;
}

let sent: Sent[] = [];
let answer: (request: Sent, signal: AbortSignal) => Promise<Response> = async () => new Response("{}", { status: 200 });

beforeEach(() => {
    sent = [];
    vi.stubGlobal("localStorage", memoryStorage());
    vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
        const request = { url, method: init.method ?? "GET", headers: { ...(init.headers as Record<string, string>) }, body: init.body };
        sent.push(request);
        return answer(request, init.signal as AbortSignal);
    });
});

afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
});

function client(overrides: Partial<ApiCallbacks> = {}) {
    const callbacks = {
        getBaseUrl: () => "https://api.kobalune.test",
        getToken: () => null,
        getLocale: () => "en",
        onUnauthorized: vi.fn(),
        onNetwork: vi.fn(),
        onForeignToken: vi.fn(),
        ...overrides,
    };
    return { api: createApiClient(callbacks), callbacks };
}

const json = (status: number, body: unknown, statusText = "") =>
    new Response(body === undefined ? null : JSON.stringify(body), { status, statusText });

describe("the request", () => {
    it("joins the base, the prefix, the path and the query", async () => {
        const { api } = client({ getBaseUrl: () => "https://api.kobalune.test///" });
        await api.request("GET", "/assets", { query: { q: "kedi köpek", page: 0, featured: false, empty: "", none: null, gone: undefined } });
        expect(sent[0]!.url).toBe("https://api.kobalune.test/api/v1/assets?q=kedi%20k%C3%B6pek&page=0&featured=false");
    });

    it("encodes every path parameter", async () => {
        const { api } = client();
        await api.deleteAsset("../me?x=1");
        await api.favorite("a/b", true);
        await api.asset("kedi & köpek");
        await api.gif("id#1");
        expect(sent.map((request) => `${request.method} ${request.url.replace("https://api.kobalune.test/api/v1", "")}`)).toEqual([
            "DELETE /assets/..%2Fme%3Fx%3D1",
            "POST /assets/a%2Fb/favorite",
            "GET /assets/kedi%20%26%20k%C3%B6pek",
            "GET /gifs/id%231",
        ]);
    });

    it("sends the locale, the token and a JSON body", async () => {
        localStorage.setItem(TOKEN_ORIGIN_KEY, "https://api.kobalune.test");
        const { api } = client({ getToken: () => "t0k" });
        await api.createScene({ name: "Desk", visibility: "unlisted", items: [] });
        expect(sent[0]!.headers).toEqual({
            accept: "application/json",
            "x-kobalune-locale": "en",
            authorization: "Bearer t0k",
            "content-type": "application/json",
        });
        expect(JSON.parse(sent[0]!.body as string)).toEqual({ name: "Desk", visibility: "unlisted", items: [] });
    });

    it("falls back to Turkish and sends no token when there is none or auth is off", async () => {
        const { api } = client({ getLocale: () => undefined });
        await api.home();
        expect(sent[0]!.headers).toEqual({ accept: "application/json", "x-kobalune-locale": "tr" });

        const withToken = client({ getToken: () => "t0k" }).api;
        await withToken.health();
        expect(sent[1]!.headers["authorization"]).toBeUndefined();
    });

    it("sends a form as it is, without a content type of its own", async () => {
        const { api } = client();
        const form = new FormData();
        form.append("meta", "{}");
        await api.uploadAsset(form);
        expect(sent[0]!.body).toBe(form);
        expect(sent[0]!.headers["content-type"]).toBeUndefined();
    });

    it("leaves out empty report details", async () => {
        const { api } = client();
        await api.report("a1", { reason: "spam", details: "" });
        await api.report("a1", { reason: "other", details: "why" });
        expect(sent.map((request) => JSON.parse(request.body as string))).toEqual([{ reason: "spam" }, { reason: "other", details: "why" }]);
    });

    it.each([
        ["an empty 204", new Response(null, { status: 204 })],
        ["a 200 that is not JSON", new Response("<html>", { status: 200 })],
    ])("resolves to nothing for %s", async (_name, response) => {
        answer = async () => response;
        await expect(client().api.home()).resolves.toBeUndefined();
    });
});

describe("time limits and cancellation", () => {
    // A fetch that only ends when its signal is aborted, as a real one does.
    const hang = (_request: Sent, signal: AbortSignal) =>
        new Promise<Response>((_resolve, reject) => {
            const fail = () => reject(new DOMException("aborted", "AbortError"));
            if (signal.aborted)
                fail();
            signal.addEventListener("abort", fail);
        });

    it("gives up at the time limit and reports the lost connection", async () => {
        vi.useFakeTimers();
        answer = hang;
        const { api, callbacks } = client();
        const pending = api.suggest("ked");
        const outcome = expect(pending).rejects.toMatchObject({ status: 0, code: "timeout", message: "Request timed out" });
        await vi.advanceTimersByTimeAsync(3999);
        expect(callbacks.onNetwork).not.toHaveBeenCalled();
        await vi.advanceTimersByTimeAsync(1);
        await outcome;
        expect(callbacks.onNetwork).toHaveBeenCalledWith(false);
    });

    it("a cancellation by the caller is not a lost connection", async () => {
        answer = hang;
        const { api, callbacks } = client();
        const controller = new AbortController();
        const pending = api.assets({ q: "x" }, controller.signal);
        controller.abort();
        await expect(pending).rejects.toMatchObject({ status: 0, code: "aborted", message: "Request cancelled" });
        expect(callbacks.onNetwork).not.toHaveBeenCalled();
    });

    it("a request sent after its signal was cancelled fails at once", async () => {
        answer = hang;
        const controller = new AbortController();
        controller.abort();
        await expect(client().api.gifTrending(0, 24, controller.signal)).rejects.toMatchObject({ code: "aborted" });
    });

    it("a failed connection is a network error", async () => {
        answer = async () => {
            throw new TypeError("Failed to fetch");
        };
        const { api, callbacks } = client();
        await expect(api.home()).rejects.toMatchObject({ status: 0, code: "network", message: "Network error", isNetwork: true });
        expect(callbacks.onNetwork).toHaveBeenCalledWith(false);
    });
});

describe("error answers", () => {
    it.each([
        ["the server's error body", json(409, { error: { code: "EMAIL_TAKEN", message: "Taken", details: { f: 1 } } }), 409, "EMAIL_TAKEN", "Taken", { f: 1 }],
        ["no error object", json(503, { error: "down" }, "Service Unavailable"), 503, "http_503", "Service Unavailable", undefined],
        ["no body and no status text", new Response(null, { status: 500 }), 500, "http_500", "Request failed", undefined],
    ])("maps %s", async (_name, response, status, code, message, details) => {
        answer = async () => response;
        const { api, callbacks } = client();
        const error = await api.home().catch((e: unknown) => e);
        expect(error).toBeInstanceOf(ApiError);
        expect(error).toMatchObject({ name: "ApiError", status, code, message, details, isNetwork: false });
        expect(callbacks.onNetwork).toHaveBeenCalledWith(true);
    });

    it("a 200 answer cut short while it came is a lost connection, not an empty success", async () => {
        answer = async () => new Response(new ReadableStream({ pull: (c) => c.error(new TypeError("connection reset")) }), { status: 200 });
        await expect(client().api.asset("pimu")).rejects.toMatchObject({ status: 0, code: "network", isNetwork: true });
    });

    it.each([
        [501, "http_501", true],
        [400, "FEATURE_NOT_CONFIGURED", true],
        [400, "not_configured", false],
    ])("status %i with code %s is not configured: %s", (status, code, expected) => {
        expect(new ApiError(status, code, "").notConfigured).toBe(expected);
    });

    it("a 401 to a request with a token calls onUnauthorized, without one it does not", async () => {
        localStorage.setItem(TOKEN_ORIGIN_KEY, "https://api.kobalune.test");
        answer = async () => json(401, { error: { code: "UNAUTHORIZED", message: "no" } });
        const signedIn = client({ getToken: () => "t0k" });
        await expect(signedIn.api.myAssets()).rejects.toMatchObject({ status: 401 });
        expect(signedIn.callbacks.onUnauthorized).toHaveBeenCalledTimes(1);

        const anonymous = client();
        await expect(anonymous.api.myAssets()).rejects.toMatchObject({ status: 401 });
        expect(anonymous.callbacks.onUnauthorized).not.toHaveBeenCalled();
    });
});

describe("errorText", () => {
    it.each([
        ["a network error", new ApiError(0, "network", "Network error"), "en", "Can't reach Kobalune right now. Check your connection."],
        ["a 501", new ApiError(501, "http_501", "Not Implemented"), "en", "This isn't available yet."],
        ["a server message", new ApiError(409, "EMAIL_TAKEN", "Taken"), "en", "Taken"],
        ["an empty server message", new ApiError(500, "x", ""), "en", "Something went wrong."],
        ["an insecure server", new ApiError(426, INSECURE_SERVER, ""), "en", "Kobalune sends your account only over a secure (https) connection. Check the server address in Settings."],
        ["an Error", new Error("boom"), "en", "boom"],
        ["a command's rejection", "Overlay not found", "en", "Overlay not found"],
        ["anything else", { odd: true }, "en", "Something went wrong."],
    ])("shows %s", (_name, error, locale, text) => {
        localStorage.setItem("kobalune.locale", locale);
        expect(errorText(error)).toBe(text);
    });

    it("speaks the stored locale, Turkish by default", () => {
        const timeout = new ApiError(0, "timeout", "Request timed out");
        expect(errorText(timeout)).toBe(translate("tr", "errors.network"));
        localStorage.setItem("kobalune.locale", "en");
        expect(errorText(timeout)).toBe(translate("en", "errors.network"));
        expect(translate("tr", "errors.network")).not.toBe(translate("en", "errors.network"));
    });
});

describe("the token goes only to the server that issued it", () => {
    const signIn = { token: "new", user: { id: "u1", email: null, isAnonymous: true } };

    it("remembers the origin of the server that signed in", async () => {
        answer = async () => json(200, signIn);
        const { api } = client({ getBaseUrl: () => "https://api.kobalune.test/" });
        await api.authDevice({ installId: "i", platform: "linux", appVersion: "0.1.0" });
        expect(localStorage.getItem(TOKEN_ORIGIN_KEY)).toBe("https://api.kobalune.test");
        expect(sent[0]!.headers["authorization"]).toBeUndefined();
    });

    it("does not send a token to another server, and says so", async () => {
        localStorage.setItem(TOKEN_ORIGIN_KEY, "https://old.kobalune.test");
        const { api, callbacks } = client({ getToken: () => "t0k" });
        await api.home();
        expect(sent[0]!.headers["authorization"]).toBeUndefined();
        expect(callbacks.onForeignToken).toHaveBeenCalledTimes(1);
    });

    it("adopts the current server for a token from before the rule", async () => {
        const { api, callbacks } = client({ getToken: () => "t0k" });
        await api.home();
        expect(sent[0]!.headers["authorization"]).toBe("Bearer t0k");
        expect(localStorage.getItem(TOKEN_ORIGIN_KEY)).toBe("https://api.kobalune.test");
        expect(callbacks.onForeignToken).not.toHaveBeenCalled();
    });
});

describe("secrets travel only over https or to this machine", () => {
    it.each([
        ["https://api.kobalune.test", true],
        ["http://127.0.0.1:4000", true],
        ["http://localhost:4000", true],
        ["http://[::1]:4000", true],
        ["http://api.kobalune.test", false],
        ["http://127.0.0.1.example.com", false],
        ["ftp://api.kobalune.test", false],
        ["", false],
    ])("%s is secure: %s", (url, expected) => {
        expect(isSecureServer(url)).toBe(expected);
    });

    it.each([
        ["a sign-in with a password", (api: ReturnType<typeof createApiClient>) => api.login({ email: "a@b.c", password: "secret123" })],
        ["a device sign-in", (api: ReturnType<typeof createApiClient>) => api.authDevice({ installId: "i", platform: "linux", appVersion: "1" })],
        ["a request with the token", (api: ReturnType<typeof createApiClient>) => api.myFavorites()],
    ])("refuses %s to a plain-http server before sending", async (_name, call) => {
        localStorage.setItem(TOKEN_ORIGIN_KEY, "http://api.kobalune.test");
        const { api, callbacks } = client({ getBaseUrl: () => "http://api.kobalune.test", getToken: () => "t0k" });
        const error = await call(api).catch((e: unknown) => e);
        expect(error).toMatchObject({ status: 426, code: INSECURE_SERVER, isNetwork: false });
        expect(sent).toHaveLength(0);
        expect(callbacks.onNetwork).not.toHaveBeenCalled();
    });

    it("still sends anonymous requests to a plain-http server", async () => {
        const { api } = client({ getBaseUrl: () => "http://api.kobalune.test" });
        await api.home();
        expect(sent).toHaveLength(1);
    });
});

describe("the server address", () => {
    it.each([
        [" https://api.kobalune.test ", false, "https://api.kobalune.test"],
        ["", true, "http://127.0.0.1:4000"],
        ["", false, ""],
        [null, false, ""],
    ])("%j with the development fallback %s is %j", (setting, fallback, expected) => {
        expect(serverBaseUrl(setting, fallback)).toBe(expected);
    });

    it("without an address nothing is sent and the page counts as offline", async () => {
        const { api, callbacks } = client({ getBaseUrl: () => "" });
        await expect(api.home()).rejects.toMatchObject({ status: 0, isNetwork: true });
        expect(sent).toHaveLength(0);
        expect(callbacks.onNetwork).not.toHaveBeenCalled();
    });
});
