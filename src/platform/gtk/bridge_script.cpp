/*
 * Holds the page side of the bridge as a JavaScript template and fills in its two markers for one
 * window. Calls from the page go out as JSON through the WebKit message handler, and a reply
 * settles the promise with its value or error. Events come the other way: dispatch parses the
 * payload once and hands it to the listeners of that name.
 */
#include "platform/gtk/bridge_script.h"

#include "base/json.h"

#include <filesystem>

namespace kobalune::platform {

namespace {

// Each listener gets an entry object of its own, so one function registered twice is called twice
// and removed separately. dispatch walks a copy of the set, so a handler may add or remove
// listeners while it runs, and one that throws does not stop the rest. In fileUrl, with the folder
// "/data/app", "/data/app/../x" becomes "/data/x" and gives null, as does "/data/app-old/x",
// because the slash is part of the prefix.
constexpr char Script[] = R"JS((() => {
  "use strict";
  if (window.__kobalune) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  const nonce = "@NONCE@";
  const dataFolder = @DATA_FOLDER@;
  // The page cannot tell a local file from a catalog name that begins with
  // "/": only absolute paths inside the data folder are local files. The
  // check is lexical ("." and ".." resolved, repeated slashes dropped); the
  // local-file scheme itself still serves only real files of its own folders.
  const fileUrl = (path) => {
    const text = String(path ?? "");
    if (!dataFolder || !text.startsWith("/")) return null;
    const parts = [];
    for (const part of text.split("/")) {
      if (part === "" || part === ".") continue;
      if (part === "..") parts.pop();
      else parts.push(part);
    }
    const normal = "/" + parts.join("/");
    if (!normal.startsWith(dataFolder + "/")) return null;
    return "kobalune-asset://localhost/" + parts.map((part) => encodeURIComponent(part)).join("/");
  };
  const post = (message) =>
    handler.postMessage(JSON.stringify(message)).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  const listeners = new Map();
  const bridge = {
    invoke: (cmd, args) => post({ nonce, kind: "invoke", cmd: String(cmd), args: args ?? {} }),
    shell: (op, args) => post({ nonce, kind: "shell", op: String(op), args: args ?? {} }),
    fileUrl,
    listen(event, handler) {
      let entries = listeners.get(event);
      if (!entries) {
        entries = new Set();
        listeners.set(event, entries);
      }
      const entry = { handler };
      entries.add(entry);
      return () => { entries.delete(entry); };
    },
    dispatch(event, payloadText) {
      const entries = listeners.get(event);
      if (!entries || entries.size === 0) return;
      let payload;
      try {
        payload = JSON.parse(payloadText);
      } catch (error) {
        console.error("[bridge] unreadable payload for " + event);
        return;
      }
      for (const entry of [...entries]) {
        try {
          entry.handler(payload);
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
  Object.freeze(bridge);
  Object.defineProperty(window, "__kobalune", { value: bridge, writable: false, configurable: false, enumerable: false });
  window.alert = (message) => {
    bridge.shell("dialog:message", { message: String(message ?? "") }).catch(() => {});
  };
  window.confirm = (message) => bridge.shell("dialog:confirm", { message: String(message ?? "") });
})();
)JS";

} // namespace

std::string bridge_script(const std::string& nonce, const std::string& data_folder)
{
    std::string source = Script;
    // The nonce is a UUID the shell made: hex digits and hyphens only.
    auto at = source.find("@NONCE@");
    // 7 is the length of the marker. The nonce lands unescaped between quotes already in the
    // script, so it must hold no quote or backslash.
    source.replace(at, 7, nonce);
    // The folder goes in as a JSON string, in the lexical form the page's
    // paths have, without a trailing slash ("" when there is none).
    std::string folder;
    if (!data_folder.empty()) {
        folder = std::filesystem::path(data_folder).lexically_normal().string();
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        // The root and relative folders count as no folder, which makes fileUrl answer null: for
        // example, "/data/./app/" ends up as "/data/app", but "data/app" is cleared.
        if (folder == "/" || folder.front() != '/')
            folder.clear();
    }
    at = source.find("@DATA_FOLDER@");
    // 13 is the marker's length; the template has no quotes here because the JSON text brings its
    // own, with special characters escaped.
    source.replace(at, 13, to_compact_text(Json(folder)));
    return source;
}

} // namespace kobalune::platform
