#include "platform/gtk/bridge_script.h"

namespace kobalune::platform {

namespace {

constexpr char Script[] = R"JS((() => {
  "use strict";
  if (window.__kobalune) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  const nonce = "@NONCE@";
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

std::string bridge_script(const std::string& nonce)
{
    std::string source = Script;
    // The nonce is a UUID the shell made: hex digits and hyphens only.
    auto at = source.find("@NONCE@");
    source.replace(at, 7, nonce);
    return source;
}

} // namespace kobalune::platform
