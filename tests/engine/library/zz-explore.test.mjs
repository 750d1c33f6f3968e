import { after, before, it } from "node:test";
import { openBrowser } from "./harness.mjs";
import { shellSetup, startProductServer } from "./product-server.mjs";
let page, server;
before(async () => { server = await startProductServer(); page = await openBrowser(); });
after(async () => { await page?.close(); server?.stop(); });
it("explores", async () => {
    await server.answer({ method: "GET", path: "/api/v1/health", status: 503, body: { error: { code: "DOWN", message: "Down" } } });
    await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url }));
    await page.find(".view-home .card");
    await new Promise((r) => setTimeout(r, 3000));
    console.log(await page.run(() => document.querySelector(".main-scroll").outerHTML.slice(0, 1500)));
    console.log(JSON.stringify((await server.requests()).map((r) => r.method + " " + r.path)));
    await page.emit("kobalune://navigate", { view: "categories" });
    await new Promise((r) => setTimeout(r, 2000));
    console.log(await page.run(() => document.querySelector(".view-head").outerHTML));
});
