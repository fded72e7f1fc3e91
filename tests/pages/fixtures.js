// Fixtures for the page-script tests: a stand-in for the shell's global page
// object, fresh frames that load the real client script or splash page from
// the source tree, and synthetic input.
(function () {
  "use strict";

  const SPLASH_DIR = new URL("../../splash/", location.href).href;
  const CLIENT_URL = SPLASH_DIR + "desktop-shell-client.js";

  // The main window's user agent and a Windows platform text.
  const WINDOWS = {
    userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) CorvaneDesktop/0.8.0",
    platform: "Win32"
  };

  // The record the shell sends for a normal, resizable window.
  const RECORD = Object.freeze({
    overlay: true, customControls: true, height: 44, fullscreen: false, maximized: false,
    resizable: true, nativeResize: true, controlsInset: 138
  });

  function record(changes) {
    return Object.assign({}, RECORD, changes || {});
  }

  // A stand-in for window.__CORVANE_SHELL__. Every call lands in `log`;
  // `metrics` is what desktop_titlebar_metrics answers (a function may
  // throw or return a promise); `emit` delivers an event to the listeners.
  function makeShell(options) {
    const opts = Object.assign({ metrics: () => record(), listen: null, currentWindow: null }, options || {});
    const log = [];
    const listeners = new Map();
    let nextId = 1;

    const shell = {
      log,
      metrics: opts.metrics,
      core: {
        invoke(command, args) {
          log.push(`invoke ${command}`);
          if (command !== "desktop_titlebar_metrics") return Promise.reject(new Error(`unknown ${command}`));
          const answer = typeof shell.metrics === "function" ? shell.metrics(args) : shell.metrics;
          return Promise.resolve(answer).then((value) => JSON.parse(JSON.stringify(value)));
        }
      },
      event: {
        listen(name, handler) {
          log.push(`listen ${name}`);
          if (opts.listen) return opts.listen(name, handler);
          const id = nextId++;
          if (!listeners.has(name)) listeners.set(name, new Map());
          listeners.get(name).set(id, handler);
          return Promise.resolve(() => {
            log.push(`unlisten ${name}`);
            listeners.get(name).delete(id);
          });
        }
      },
      window: {
        getCurrentWindow() {
          if (opts.currentWindow) return opts.currentWindow(log);
          const op = (name) => (...args) => {
            log.push(["window", name].concat(args).join(" "));
            return Promise.resolve();
          };
          return {
            label: "main",
            minimize: op("minimize"),
            toggleMaximize: op("toggleMaximize"),
            close: op("close"),
            startDragging: op("startDragging"),
            startResizeDragging: op("startResizeDragging")
          };
        }
      },
      emit(name, payload) {
        const handlers = listeners.get(name);
        if (!handlers) return 0;
        for (const [id, handler] of handlers) handler({ event: name, id, payload: JSON.parse(JSON.stringify(payload)) });
        return handlers.size;
      },
      count(entry) {
        return log.filter((line) => line === entry).length;
      }
    };
    return shell;
  }

  function readText(url) {
    const request = new XMLHttpRequest();
    request.open("GET", url, false);
    request.overrideMimeType("text/plain; charset=utf-8");
    request.send();
    return request.responseText;
  }

  function loadScript(doc, src) {
    return new Promise((resolve, reject) => {
      const script = doc.createElement("script");
      script.src = src;
      script.onload = () => resolve();
      script.onerror = () => reject(new Error(`could not load ${src}`));
      doc.head.appendChild(script);
    });
  }

  function addFrame(width, height) {
    const iframe = document.createElement("iframe");
    iframe.style.cssText = `display:block;border:0;width:${width}px;height:${height}px`;
    document.body.appendChild(iframe);
    afterCase(() => iframe.remove());
    return iframe;
  }

  // Prepares a frame's window as the shell would: the user agent, the
  // platform text and the global page object (left out when shell is null).
  // It also collects corvane-titlebar-change details and script errors.
  function prepare(win, opts) {
    Object.defineProperty(win.navigator, "userAgent", { value: opts.userAgent, configurable: true });
    Object.defineProperty(win.navigator, "platform", { value: opts.platform, configurable: true });
    if (opts.shell) win.__CORVANE_SHELL__ = opts.shell;
    win.__changes = [];
    win.addEventListener("corvane-titlebar-change", (event) => win.__changes.push(event.detail));
    win.__errors = [];
    win.addEventListener("error", (event) => win.__errors.push(String(event.message)));
    win.addEventListener("unhandledrejection", (event) => win.__errors.push(`unhandled: ${event.reason}`));
  }

  // A fresh 1000 x 700 document (by default) with `body` as its markup and
  // the client script loaded as a page script (or, with `module`, where a
  // CommonJS module object exists; or `source` run as an inline script).
  async function clientFrame(options) {
    const opts = Object.assign({ shell: makeShell(), body: "", width: 1000, height: 700, module: false, source: null },
      WINDOWS, options || {});
    const iframe = addFrame(opts.width, opts.height);
    const win = iframe.contentWindow;
    const doc = win.document;
    prepare(win, opts);
    if (opts.module) win.module = { exports: {} };
    doc.body.innerHTML = opts.body;
    if (opts.source !== null) {
      const script = doc.createElement("script");
      script.textContent = opts.source;
      doc.body.appendChild(script);
    } else {
      await loadScript(doc, CLIENT_URL);
    }
    return { iframe, win, doc, shell: opts.shell, changes: win.__changes, errors: win.__errors };
  }

  // The real splash page in a frame. Two scripts are added to its text: one
  // at the top of the head that prepares the window, and one right after
  // the page's own script that calls `probe(win)` (so the probe sees the
  // page exactly as its own script left it). A base address keeps the
  // page's relative script address pointing into the splash folder.
  async function splashFrame(options) {
    const opts = Object.assign({ shell: null, userAgent: navigator.userAgent, platform: navigator.platform,
      probe: () => {}, width: 800, height: 600 }, options || {});
    const text = readText(SPLASH_DIR + "index.html");
    check(text.includes("<head>") && text.includes("</body>"), "the splash page has a head and a body");
    const hook = `__splash${Math.random().toString(16).slice(2)}`;
    window[hook] = { prepare: (win) => prepare(win, opts), probe: (win) => opts.probe(win) };
    afterCase(() => delete window[hook]);
    const page = text
      .replace("<head>", `<head><base href="${SPLASH_DIR}"><script>parent.${hook}.prepare(window)</script>`)
      .replace("</body>", `<script>parent.${hook}.probe(window)</script></body>`);
    const iframe = addFrame(opts.width, opts.height);
    const loaded = new Promise((resolve) => iframe.addEventListener("load", resolve, { once: true }));
    iframe.srcdoc = page;
    await loaded;
    const win = iframe.contentWindow;
    return { iframe, win, doc: win.document, shell: opts.shell, changes: win.__changes, errors: win.__errors };
  }

  // Dispatches a synthetic pointer event at (x, y) of the frame's viewport.
  function pointer(frame, type, x, y, extra) {
    const target = frame.doc.elementFromPoint(x, y) || frame.doc.documentElement;
    const event = new frame.win.PointerEvent(type, Object.assign({
      clientX: x, clientY: y, button: type === "pointermove" ? -1 : 0, buttons: type === "pointermove" ? 0 : 1,
      isPrimary: true, pointerType: "mouse", pointerId: 1, bubbles: true, cancelable: true, composed: true
    }, extra || {}));
    target.dispatchEvent(event);
    return event;
  }

  Object.assign(window, {
    SPLASH_DIR, CLIENT_URL, WINDOWS, RECORD, record, makeShell, readText, clientFrame, splashFrame, pointer
  });
})();
