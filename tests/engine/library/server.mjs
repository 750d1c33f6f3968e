// Serves the built library page on 127.0.0.1 for the page tests, and the
// "shell path" variant of it: the same page with a fake shell page API that
// is installed before any of the page's scripts run. The pages that exist
// only for the tests (pages/) are served under /test/, and their shell-path
// variants under /test-shell/; /seed/ comes from the built-in catalog's
// folder, as in the program. It remembers every path it was asked for
// (GET /__harness/requests), so a test can tell which chunks a page loaded.
//
//   node server.mjs DIST_DIR [TEST_PAGES_DIR]     prints the port it listens on
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const dist = resolve(process.argv[2] ?? "dist");
const testPages = process.argv[3] ? resolve(process.argv[3]) : null;
const here = fileURLToPath(new URL(".", import.meta.url));
// The program serves the built-in catalog's folder beside the page's build.
const seed = resolve(here, "../../../seed");
// Pictures the tests hand the page as the user's own files.
const media = resolve(here, "../../fixtures/media");
const types = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".gif": "image/gif",
    ".webp": "image/webp",
    ".webm": "video/webm",
};

const requests = [];

async function shellPage(file = join(dist, "index.html")) {
    const page = await readFile(file, "utf8");
    // A classic script in the head runs before the page's module scripts.
    return page.replace("<head>", '<head>\n    <script src="/__harness/fake-shell.js"></script>');
}

/** A file of a folder, or null for a path that leaves it. */
function inside(folder, path) {
    const file = normalize(join(folder, path));
    return file.startsWith(folder + "/") ? file : null;
}

async function answer(path) {
    if (path === "/__harness/requests")
        return { type: ".json", body: JSON.stringify(requests) };
    if (path === "/__harness/fake-shell.js")
        return { type: ".js", body: await readFile(join(here, "fake-shell.js")) };
    if (path === "/__harness/blank.html")
        return { type: ".html", body: "<!doctype html><title>blank</title>" };
    if (path === "/shell.html")
        return { type: ".html", body: await shellPage() };
    if (testPages && path.startsWith("/test-shell/") && path.endsWith(".html")) {
        const file = inside(testPages, path.slice("/test-shell/".length));
        return file ? { type: ".html", body: await shellPage(file) } : null;
    }
    let file;
    if (testPages && path.startsWith("/test/"))
        file = inside(testPages, path.slice("/test/".length));
    else if (path.startsWith("/seed/"))
        file = inside(seed, path.slice("/seed/".length));
    else if (path.startsWith("/__harness/media/"))
        file = inside(media, path.slice("/__harness/media/".length));
    else
        file = inside(dist, path === "/" ? "index.html" : path);
    if (!file)
        return null;
    return { type: extname(file), body: await readFile(file) };
}

const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    if (!path.startsWith("/__harness/"))
        requests.push(path);
    try {
        const found = await answer(path);
        if (!found) {
            response.writeHead(404).end();
            return;
        }
        const headers = { "content-type": types[found.type] ?? "application/octet-stream", "cache-control": "no-store", "accept-ranges": "bytes" };
        // Media elements read videos by byte ranges and refuse a whole-file answer to one.
        const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? "");
        const body = Buffer.from(found.body);
        if (range && (range[1] || range[2])) {
            const start = range[1] ? Number(range[1]) : Math.max(0, body.length - Number(range[2]));
            const end = range[1] && range[2] ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
            if (start > end || start >= body.length) {
                response.writeHead(416, { "content-range": `bytes */${body.length}` }).end();
                return;
            }
            response.writeHead(206, { ...headers, "content-range": `bytes ${start}-${end}/${body.length}` });
            response.end(body.subarray(start, end + 1));
            return;
        }
        response.writeHead(200, headers);
        response.end(body);
    } catch {
        response.writeHead(404).end();
    }
});

server.listen(0, "127.0.0.1", () => {
    console.log(server.address().port);
});
