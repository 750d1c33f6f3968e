import { after, before, it } from "node:test";
import { openBrowser } from "./harness.mjs";
import { shellSetup, startProductServer } from "./product-server.mjs";
let page, server;
before(async () => { server = await startProductServer(); page = await openBrowser(); });
after(async () => { await page?.close(); server?.stop(); });
it("explores", async () => {
    await page.open("/shell.html", shellSetup({ apiBaseUrl: server.url }));
    await page.find(".featured-media img");
    await new Promise((r) => setTimeout(r, 1500));
    console.log(await page.run(() => { const m = document.querySelector(".featured-media"); const i = m.querySelector("img"); return [m.outerHTML.slice(0, 600), JSON.stringify(m.getBoundingClientRect()), JSON.stringify(i.getBoundingClientRect()), i.complete, i.naturalWidth]; }));
});
