// A small runner for page-script tests. page_harness waits for the title
// "done" and reads window.__results ({name, pass, detail} per case).
(function () {
  "use strict";

  const cases = [];
  const cleanups = [];
  const CASE_LIMIT_MS = 15000;

  window.__results = [];

  // test(name, async fn): fn throws (or rejects) to fail.
  window.test = function (name, fn) {
    cases.push({ name, fn });
  };

  // Runs after the current case, pass or fail (frames are removed this way).
  window.afterCase = function (fn) {
    cleanups.push(fn);
  };

  function show(value) {
    if (value && typeof value === "object" && typeof value.nodeType === "number" && !plain(value)) {
      if (value.nodeType !== 1) return `[${value.nodeName}]`;
      return `<${value.localName}${value.id ? "#" + value.id : ""}${value.className ? "." + String(value.className).split(" ").join(".") : ""}>`;
    }
    try {
      return JSON.stringify(value);
    } catch (error) {
      return String(value);
    }
  }

  window.check = function (condition, what) {
    if (!condition) throw new Error(what);
  };

  // Arrays and plain records compare by content (through JSON, so keep
  // them to plain data); anything else, DOM nodes included, by identity.
  function plain(value) {
    if (Array.isArray(value)) return true;
    if (typeof value !== "object" || value === null) return false;
    const proto = Object.getPrototypeOf(value);
    return proto === null || Object.getPrototypeOf(proto) === null;
  }

  window.eq = function (actual, expected, what) {
    const same = plain(expected) ? plain(actual) && show(actual) === show(expected) : Object.is(actual, expected);
    if (!same) throw new Error(`${what}: expected ${show(expected)}, got ${show(actual)}`);
  };

  // Lets pending promise reactions, observers and zero-delay timers run.
  window.settle = async function () {
    for (let i = 0; i < 3; ++i) await new Promise((resolve) => setTimeout(resolve, 0));
  };

  // Waits for a condition that a page timer brings about; fails after a
  // generous bound instead of hanging the whole page.
  window.waitFor = async function (condition, what, limitMs = 5000) {
    const start = performance.now();
    while (!condition()) {
      if (performance.now() - start > limitMs) throw new Error(`never happened: ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  };

  async function runCase(c) {
    let timer;
    const limit = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error("case did not finish")), CASE_LIMIT_MS);
    });
    try {
      await Promise.race([Promise.resolve().then(c.fn), limit]);
      return { name: c.name, pass: true };
    } catch (error) {
      return { name: c.name, pass: false, detail: error && error.message ? error.message : String(error) };
    } finally {
      clearTimeout(timer);
      while (cleanups.length) {
        try {
          cleanups.pop()();
        } catch (error) {
          // Cleaning up must not hide the result.
        }
      }
    }
  }

  window.addEventListener("load", async () => {
    for (const c of cases) window.__results.push(await runCase(c));
    document.title = "done";
  });
})();
