// A stand-in for the program's shell page API, installed before the library
// page's own scripts. It records every command and shell operation with its
// argument object, answers from a table a test can change, lets a test send
// events, and makes a command reject with a plain sentence, as the backend
// does. Like the backend it keeps the account `set_account` hands it and the
// settings `set_settings` changes (the next `get_state` answers with them)
// and sends the new state as an event.
// Its set-up for the next page load can be left in session storage under
// "kobalune.test.fakeShell" ({state, replies, rejections, holds}).
(() => {
  "use strict";
  const defaultState = {
    mode: "edit",
    hidden: false,
    allPaused: false,
    overlays: [],
    settings: {
      theme: "system", launchAtStartup: false, fpsCap: 30, batterySaver: true, hideInFullscreen: true,
      analyticsEnabled: true, apiBaseUrl: "http://127.0.0.1:9", webBaseUrl: "http://127.0.0.1:9",
      onboardingDone: true,
      shortcuts: { toggleMode: "CommandOrControl+Alt+L", toggleHidden: "CommandOrControl+Alt+H", openLibrary: "CommandOrControl+Alt+O" },
      locale: "tr", windowWalking: true, characterInteractions: true,
      breakBuddy: { enabled: false, intervalMin: 50, kinds: { stretch: true, water: true, eyes: true }, quietWhenBusy: true },
      autoUpdate: true,
    },
    displays: [{ id: "DP-1", name: "Display 1", primary: true, workArea: { x: 0, y: 0, width: 1600, height: 1000 }, scaleFactor: 1 }],
    account: null,
    installId: "00000000-0000-4000-8000-000000000001",
    appVersion: "0.1.0",
    firstRun: false,
    shortcutErrors: [],
    update: { available: false, version: null, notes: null, progress: null, error: null },
  };

  let setup = {};
  try {
    setup = JSON.parse(sessionStorage.getItem("kobalune.test.fakeShell") || "{}");
  } catch (error) {
    setup = {};
  }
  // `state` changes members of the default state (`settings` member by member).
  const changes = setup.state || {};
  const state = Object.assign({}, defaultState, changes, { settings: Object.assign({}, defaultState.settings, changes.settings || {}) });
  const replies = Object.assign({ get_state: state, get_flags: {}, list_local_assets: [] }, setup.replies || {});
  const rejections = Object.assign({}, setup.rejections || {});
  const calls = [];
  const listeners = new Map();
  const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

  const dispatch = (event, payload) => {
    for (const entry of [...(listeners.get(event) || [])]) {
      try {
        entry.handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };

  const dataFolder = "/home/user/.local/share/app.kobalune.desktop";
  // Commands named in `holds` are answered only once a test lets them go.
  const held = new Map((setup.holds || []).map((name) => [name, []]));
  const answer = (kind, name, args) => {
    calls.push({ kind, name, args: copy(args ?? {}) });
    const key = kind === "shell" ? "shell:" + name : name;
    if (held.has(key))
      return new Promise((resolve) => held.get(key).push(resolve)).then(() => answerNow(key, args));
    return answerNow(key, args);
  };
  const answerNow = (key, args) => {
    if (Object.hasOwn(rejections, key))
      return Promise.reject(rejections[key]);
    // The backend keeps the account it is given and sends the new state.
    if (key === "set_account" && replies.get_state && typeof replies.get_state === "object") {
      replies.get_state = Object.assign({}, replies.get_state, { account: copy(args && args.account) });
      const snapshot = copy(replies.get_state);
      setTimeout(() => dispatch("kobalune://state", snapshot), 0);
    }
    // Unless told otherwise it keeps a settings change (the nested records
    // member by member) and answers with the whole settings, as the backend does.
    if (key === "set_settings" && !Object.hasOwn(replies, key) && replies.get_state && typeof replies.get_state === "object") {
      const patch = (args && args.patch) || {};
      const settings = Object.assign({}, replies.get_state.settings, patch);
      for (const nested of ["shortcuts", "breakBuddy"]) {
        if (patch[nested])
          settings[nested] = Object.assign({}, replies.get_state.settings[nested], patch[nested]);
      }
      replies.get_state = Object.assign({}, replies.get_state, { settings });
      const snapshot = copy(replies.get_state);
      setTimeout(() => dispatch("kobalune://state", snapshot), 0);
      return Promise.resolve(copy(settings));
    }
    return Promise.resolve(copy(Object.hasOwn(replies, key) ? replies[key] : null));
  };

  const bridge = Object.freeze({
    invoke: (cmd, args) => answer("invoke", String(cmd), args),
    shell: (op, args) => answer("shell", String(op), args),
    listen(event, handler) {
      if (!listeners.has(event))
        listeners.set(event, new Set());
      const entry = { handler };
      listeners.get(event).add(entry);
      return () => { listeners.get(event).delete(entry); };
    },
    dispatch(event, payloadText) {
      dispatch(event, JSON.parse(payloadText));
    },
    // As the shell does: a local file only inside its data folder.
    fileUrl(path) {
      const text = String(path ?? "");
      return text.startsWith(dataFolder + "/") ? "kobalune-asset://localhost" + text.split("/").map(encodeURIComponent).join("/") : null;
    },
  });
  Object.defineProperty(window, "__kobalune", { value: bridge, enumerable: false });

  window.__fakeShell = {
    calls,
    /** The state get_state answers unless a test changed that. */
    state,
    /** Sends an event the way the shell does: the payload as JSON text. */
    emit: (event, payload) => bridge.dispatch(event, JSON.stringify(payload ?? null)),
    /** What a command (or "shell:" + an operation) answers from now on. */
    reply: (name, value) => { delete rejections[name]; replies[name] = value; },
    /** Makes a command (or "shell:" + an operation) reject with a sentence. */
    reject: (name, sentence) => { rejections[name] = sentence; },
    /** Answers the held calls of a command, and the later ones at once. */
    release: (name) => {
      const waiting = held.get(name) || [];
      held.delete(name);
      waiting.forEach((resolve) => resolve());
    },
    listeners: (event) => (listeners.get(event) || new Set()).size,
  };
})();
