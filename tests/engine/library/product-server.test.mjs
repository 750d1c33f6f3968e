// The library page on the shell path, in WebKitGTK, talking to the fake
// product server from its own origin: the page's headers (the token, the
// locale, a JSON body) make WebKit send a CORS preflight first, and the
// server's answers let both the preflight and the request through, error
// answers included.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser, startProductServer } from "./harness.mjs";

let page;
let server;
let api;

before(async () => {
    server = await startProductServer();
    api = server.url;
    page = await openBrowser();
});

after(async () => {
    await page?.close();
    server?.stop();
});

const control = (path, init) => server.control(path, init);

/** What the client sends for a request with the token and a JSON body. */
function clientRequest(base, path, method, body) {
    return fetch(base + "/api/v1" + path, {
        method,
        headers: {
            accept: "application/json",
            "x-kobalune-locale": "en",
            authorization: "Bearer fixture-token-ayse",
            "content-type": "application/json",
        },
        body: body === undefined ? undefined : JSON.stringify(body),
    }).then(async (response) => ({ status: response.status, body: await response.json(), origin: location.origin }));
}

describe("the page and the product server", () => {
    it("gets through the preflight and the request from the page's origin", async () => {
        await page.open("/shell.html");
        await page.waitFor(() => document.querySelector(".app"));
        await control("requests", { method: "DELETE" });

        const item = { assetSlug: "pimu", x: 0.5, y: 0.5, size: 180, opacity: 1, speed: 1, mirror: false, petMode: true };
        const result = await page.run(clientRequest, api, "/scenes", "POST", { name: "From the page", visibility: "unlisted", items: [item] });
        assert.equal(result.status, 201);
        assert.equal(result.body.name, "From the page");

        const log = await control("requests");
        const preflight = log.find((request) => request.method === "OPTIONS");
        assert.ok(preflight, `no preflight in ${JSON.stringify(log.map((r) => r.method + " " + r.path))}`);
        assert.equal(preflight.path, "/api/v1/scenes");
        assert.equal(preflight.headers.origin, result.origin);
        assert.equal(preflight.headers["access-control-request-method"], "POST");
        for (const header of ["authorization", "content-type", "x-kobalune-locale"])
            assert.ok(preflight.headers["access-control-request-headers"].includes(header), header);
        const post = log.find((request) => request.method === "POST");
        assert.equal(post.headers.origin, result.origin);
        assert.equal(post.headers.authorization, "Bearer fixture-token-ayse");
        assert.deepEqual(post.json.items, [item]);
        assert.ok(log.indexOf(preflight) < log.indexOf(post));
    });

    it("lets the page read an error answer instead of failing like a lost connection", async () => {
        await page.open("/shell.html");
        await page.waitFor(() => document.querySelector(".app"));
        const missing = await page.run(clientRequest, api, "/assets/no-such-character", "GET");
        assert.equal(missing.status, 404);
        assert.equal(missing.body.error.code, "NOT_FOUND");

        await control("answers", { method: "POST", body: JSON.stringify({ method: "GET", path: "/api/v1/home", status: 503, body: { error: { code: "DOWN", message: "Back soon" } } }) });
        const scripted = await page.run(clientRequest, api, "/home", "GET");
        assert.deepEqual([scripted.status, scripted.body.error.message], [503, "Back soon"]);
        await control("answers", { method: "DELETE" });
    });
});
