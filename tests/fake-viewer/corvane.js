#!/usr/bin/env node
'use strict';
// Stand-in for the Corvane viewer runtime, used by the desktop shell's tests.
//
//   corvane.js web --port N --no-open --parent-pipe   the shell's viewer child
//   corvane.js start --foreground                    the login-startup watcher's child
//
// Both modes listen on 127.0.0.1 (port N, or any free port when N is 0 or absent) and print
// the ready line "Corvane is running at http://127.0.0.1:<port>/?token=<token>". The token is
// CORVANE_WEB_RESTART_TOKEN when set, else random. With --parent-pipe, standard input is read
// line by line: {"window_secret":"..."} lines set the secret that x-corvane-person must match,
// and the end of input stops the runtime with exit code 0. "start" first writes one line to
// standard output and one to standard error, and runs until a signal or a forced exit.
//
// HTTP: GET /api/desktop-quit/status, POST /api/desktop-quit/prepare, GET and POST /api/config,
// and a small page for any other GET (admitted by ?token= or the corvane_history cookie):
// "/" with view=browser moves itself to "/browser" with the same query, and "/browser" is the
// browser's own page.
//
// Switches (environment). Text switches understand the escapes \n \r \t \\ and \xNN (a raw byte).
//   FAKE_VIEWER_RECORD=path          append one JSON line per event (start, listening, stdin,
//                                    stdin_end, request, exit) to this file
//   FAKE_VIEWER_STATE=path           start counter shared by successive starts (one byte per start)
//   FAKE_VIEWER_EXIT_CODES=1,75,-,0  forced exit code of the 1st, 2nd, ... start (counted with
//                                    FAKE_VIEWER_STATE; "-": none, the start runs normally)
//   FAKE_VIEWER_EXIT_CODE=n          forced exit code of every start that the list does not reach
//   FAKE_VIEWER_EXIT_AFTER_READY=1   print the ready line (and notify lines) before the forced exit;
//                                    otherwise a forced exit prints no ready line
//   FAKE_VIEWER_EXIT_DELAY_MS=n      the forced exit waits n ms
//   FAKE_VIEWER_EXIT_ON_FILE=path    the forced exit waits until this file exists
//   FAKE_VIEWER_NO_READY=1           never print the ready line
//   FAKE_VIEWER_READY_DELAY_MS=n     print the ready line n ms after listening
//   FAKE_VIEWER_READY_ON_FILE=path   print the ready line once this file exists
//   FAKE_VIEWER_READY_SPLIT=n        write the ready line in pieces of n bytes, 20 ms apart
//   FAKE_VIEWER_READY_LINE=text      the ready line without its line feed; {url}, {port} and
//                                    {token} are replaced (default "Corvane is running at {url}")
//   FAKE_VIEWER_NOTIFY=json-array    after the ready line, one "CORVANE_DESKTOP_NOTIFY " line per
//                                    element: a string is written as it is, anything else as JSON
//   FAKE_VIEWER_STDOUT=text          written to standard output at start, before the ready line
//   FAKE_VIEWER_STDOUT_AFTER=text    written to standard output after the ready and notify lines
//   FAKE_VIEWER_STDERR=text          written to standard error at start
//   FAKE_VIEWER_STDERR_FLOOD=n       n numbered lines written to standard error at start
//   FAKE_VIEWER_IGNORE_STDIN_END=1   keep running when standard input ends
//   FAKE_VIEWER_STDIN=close|stall    with --parent-pipe: close standard input at start and keep
//                                    running (the shell's writes fail), or never read it (it
//                                    fills up); the default "read" reads it as described above
//   FAKE_VIEWER_WORK=json            `work` of the status answer (default [])
//   FAKE_VIEWER_PENDING_REQUESTS=json `pending_requests` of the status answer (default 0)
//   FAKE_VIEWER_PREPARE_READY=json   `ready` of the prepare answer (default true)
//   FAKE_VIEWER_KEEPS_WORK=json      `keeps_work` of the prepare answer (default 0); once a prepare
//                                    answered ready true with a positive integer here, the end of
//                                    standard input stops the runtime only after
//   FAKE_VIEWER_KEEP_WORK_MS=n       ... n ms (default 2000), as work that goes on after a quit
//   FAKE_VIEWER_TOOL_GROUPS=a,b      tool groups of /api/config (default browser,files,terminal)
//   FAKE_VIEWER_PAGE=path            HTML file served as the viewer page
//   FAKE_VIEWER_BROWSER_PAGE=path    HTML file served at /browser (the browser's own controls);
//                                    else a page that keeps each corvane-browser-state payload in
//                                    window.__browserStates
//   FAKE_VIEWER_DRIVER=dir           every page asks GET /__driver/next?window=<label> for the next
//                                    script a test dropped in dir/<label>/ (files taken in name
//                                    order, removed when handed out), runs it as the body of an
//                                    async function and posts {id,window,ok,value|error} to
//                                    /__driver/result, kept in the record as "driver_result"
//   FAKE_VIEWER_QUIT_DECISION=text   the default page defines window.__corvaneRequestQuit: it
//                                    posts to /fake-viewer/quit-review, then invokes the shell's
//                                    desktop_quit_decision with this decision and the ids of the
//                                    work list, then posts {"ok":value} or {"error":text} to
//                                    /fake-viewer/quit-decision (both posts are recorded)
//   FAKE_VIEWER_RESPONSES=json       fixed answers: {"GET /api/config": answer or [answers]} where
//                                    an answer is {"status":n,"body":json-or-text,
//                                    "content_type":text} or {"hang":true}, and null means the
//                                    normal answer; a list is used one per request, its last
//                                    element repeating. An answer may also hold "headers"
//                                    ({name: text}, added as given, e.g. a Location),
//                                    "body_size":n (the body is a JSON string of exactly n bytes),
//                                    "chunked":true (sent in chunks, without a length) and
//                                    "delay_ms":n (the answer starts n ms after the request)
//
// The JSON switches of the quit answers are written into the answer as given, so that values
// such as 0.0 or "2" reach the shell exactly. A bad switch value exits with code 64.

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const env = process.env;
const argv = process.argv.slice(2);
const BODY_LIMIT = 1 << 20;

process.stdout.on('error', () => {});
process.stderr.on('error', () => {});

function fail(message) {
  process.stderr.write(`fake viewer: ${message}\n`);
  process.exit(64);
}

// Text switch -> bytes, with \n \r \t \\ and \xNN escapes.
function unescapeBytes(text) {
  const parts = [];
  let literal = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c !== '\\' || i + 1 >= text.length) {
      literal += c;
      continue;
    }
    const next = text[i + 1];
    const simple = { n: '\n', r: '\r', t: '\t', '\\': '\\' }[next];
    if (simple !== undefined) {
      literal += simple;
      i++;
    } else if (next === 'x' && /^[0-9a-fA-F]{2}$/.test(text.slice(i + 2, i + 4))) {
      parts.push(Buffer.from(literal, 'utf8'), Buffer.from([parseInt(text.slice(i + 2, i + 4), 16)]));
      literal = '';
      i += 3;
    } else {
      literal += c;
    }
  }
  parts.push(Buffer.from(literal, 'utf8'));
  return Buffer.concat(parts);
}

function intSwitch(name, fallback) {
  const raw = env[name];
  if (raw === undefined || raw === '') return fallback;
  if (!/^-?\d+$/.test(raw.trim())) fail(`${name} must be an integer`);
  return Number(raw.trim());
}

// A JSON switch kept as its own text, checked to be one JSON value.
function rawJsonSwitch(name, fallback) {
  const raw = env[name];
  if (raw === undefined || raw === '') return fallback;
  try {
    JSON.parse(raw);
  } catch {
    fail(`${name} is not JSON`);
  }
  return raw.trim();
}

function jsonSwitch(name, fallback) {
  const raw = env[name];
  if (raw === undefined || raw === '') return fallback;
  try {
    return JSON.parse(raw);
  } catch {
    return fail(`${name} is not JSON`);
  }
}

// The fixed answers' own members must fit, or the switch is refused as a whole.
function checkResponses(table) {
  if (!table || typeof table !== 'object' || Array.isArray(table)) fail('FAKE_VIEWER_RESPONSES must be a JSON object');
  const count = (value, least) => Number.isInteger(value) && value >= least;
  for (const [key, entry] of Object.entries(table)) {
    for (const answer of Array.isArray(entry) ? entry : [entry]) {
      if (answer === null) continue;
      const bad = (what) => fail(`FAKE_VIEWER_RESPONSES ${key}: ${what}`);
      if (typeof answer !== 'object' || Array.isArray(answer)) bad('an answer is an object or null');
      if (answer.status !== undefined && !(count(answer.status, 100) && answer.status <= 999)) bad('status is 100 to 999');
      if (answer.body_size !== undefined && !count(answer.body_size, 2)) bad('body_size is an integer of 2 or more');
      if (answer.delay_ms !== undefined && !count(answer.delay_ms, 0)) bad('delay_ms is a non-negative integer');
      if (answer.chunked !== undefined && typeof answer.chunked !== 'boolean') bad('chunked is true or false');
      const headers = answer.headers ?? {};
      if (typeof headers !== 'object' || Array.isArray(headers) || !Object.values(headers).every((v) => typeof v === 'string')) {
        bad('headers is an object of texts');
      }
    }
  }
}

function record(event) {
  if (!env.FAKE_VIEWER_RECORD) return;
  fs.appendFileSync(env.FAKE_VIEWER_RECORD, JSON.stringify({ ...event, pid: process.pid }) + '\n');
}

// ---- arguments ----

const mode = argv[0];
if (mode !== 'web' && mode !== 'start') fail('usage: corvane.js web|start [--port N] [--no-open] [--parent-pipe] [--foreground]');
let port = 0;
const portIndex = argv.indexOf('--port');
if (portIndex >= 0) {
  port = Number(argv[portIndex + 1]);
  if (!Number.isInteger(port) || port < 0 || port > 65535) fail('--port needs a port number');
}
const parentPipe = argv.includes('--parent-pipe');

// ---- start-up ----

let startNumber = 1;
if (env.FAKE_VIEWER_STATE) {
  // One byte per start; the shell and the watcher run one child at a time.
  fs.appendFileSync(env.FAKE_VIEWER_STATE, 's');
  startNumber = fs.statSync(env.FAKE_VIEWER_STATE).size;
}
record({ event: 'start', start: startNumber, argv: process.argv, env: { ...env }, cwd: process.cwd() });
process.on('exit', (code) => record({ event: 'exit', code }));

// The forced exit code of this start, or null to run until told to stop.
let forcedExit = null;
const exitCodes = env.FAKE_VIEWER_EXIT_CODES ? env.FAKE_VIEWER_EXIT_CODES.split(',') : [];
const exitItem = exitCodes[startNumber - 1]?.trim();
if (exitItem === undefined) {
  forcedExit = intSwitch('FAKE_VIEWER_EXIT_CODE', null);
} else if (exitItem !== '-') {
  if (!/^-?\d+$/.test(exitItem)) fail('FAKE_VIEWER_EXIT_CODES must list integers or "-"');
  forcedExit = Number(exitItem);
}
const exitAfterReady = env.FAKE_VIEWER_EXIT_AFTER_READY === '1';

const token = env.CORVANE_WEB_RESTART_TOKEN ?? crypto.randomBytes(24).toString('hex');
const quitToken = env.CORVANE_DESKTOP_QUIT_TOKEN;
const status = {
  work: rawJsonSwitch('FAKE_VIEWER_WORK', '[]'),
  pending: rawJsonSwitch('FAKE_VIEWER_PENDING_REQUESTS', '0'),
  ready: rawJsonSwitch('FAKE_VIEWER_PREPARE_READY', 'true'),
  keeps: rawJsonSwitch('FAKE_VIEWER_KEEPS_WORK', '0'),
};
const notify = jsonSwitch('FAKE_VIEWER_NOTIFY', []);
if (!Array.isArray(notify)) fail('FAKE_VIEWER_NOTIFY must be a JSON array');
const responses = jsonSwitch('FAKE_VIEWER_RESPONSES', {});
checkResponses(responses);
const responseUses = new Map();
const toolGroups = (env.FAKE_VIEWER_TOOL_GROUPS ?? 'browser,files,terminal')
  .split(',')
  .map((g) => g.trim())
  .filter((g) => g !== '');

let windowSecret = null;
let keepsWork = false;

if (env.FAKE_VIEWER_STDOUT) process.stdout.write(unescapeBytes(env.FAKE_VIEWER_STDOUT));
if (env.FAKE_VIEWER_STDERR) process.stderr.write(unescapeBytes(env.FAKE_VIEWER_STDERR));
const flood = intSwitch('FAKE_VIEWER_STDERR_FLOOD', 0);
for (let i = 1; i <= flood; i++) process.stderr.write(`fake viewer error line ${i} of ${flood}\n`);
if (mode === 'start') {
  process.stdout.write(`Corvane starts in the foreground (process ${process.pid})\n`);
  process.stderr.write('Corvane runs without a parent pipe; end it with a signal\n');
}

function exitForced() {
  const code = forcedExit;
  const file = env.FAKE_VIEWER_EXIT_ON_FILE;
  if (file) {
    const poll = setInterval(() => {
      if (fs.existsSync(file)) {
        clearInterval(poll);
        process.exit(code);
      }
    }, 20);
    return;
  }
  const delay = intSwitch('FAKE_VIEWER_EXIT_DELAY_MS', 0);
  if (delay > 0) setTimeout(() => process.exit(code), delay);
  else process.exit(code);
}

if (forcedExit !== null && !exitAfterReady) exitForced();

// ---- standard input (the parent pipe) ----

function onInputLine(bytes) {
  if (bytes.length > 0 && bytes[bytes.length - 1] === 0x0d) bytes = bytes.subarray(0, -1);
  const line = bytes.toString('utf8');
  record({ event: 'stdin', line });
  try {
    const message = JSON.parse(line);
    if (message && typeof message.window_secret === 'string') windowSecret = message.window_secret;
  } catch {
    // Not a message of ours; the runtime ignores it.
  }
}

function onInputEnd() {
  record({ event: 'stdin_end' });
  if (env.FAKE_VIEWER_IGNORE_STDIN_END === '1') return;
  if (keepsWork) setTimeout(() => process.exit(0), intSwitch('FAKE_VIEWER_KEEP_WORK_MS', 2000));
  else process.exit(0);
}

// FAKE_VIEWER_STDIN: "read" (the default), "close" (close the parent pipe at start and keep
// running, so that the shell's writes fail) or "stall" (never read it, so that it fills up).
const stdinMode = env.FAKE_VIEWER_STDIN || 'read';
if (!['read', 'close', 'stall'].includes(stdinMode)) fail('FAKE_VIEWER_STDIN must be read, close or stall');

if (parentPipe && stdinMode === 'close') {
  fs.closeSync(0);
  record({ event: 'stdin_closed' });
}

if (parentPipe && stdinMode === 'read') {
  let pending = Buffer.alloc(0);
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    if (pending.length > 0) onInputLine(pending);
    onInputEnd();
  };
  process.stdin.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    let newline;
    while ((newline = pending.indexOf(0x0a)) >= 0) {
      onInputLine(pending.subarray(0, newline));
      pending = pending.subarray(newline + 1);
    }
  });
  process.stdin.on('end', end);
  process.stdin.on('error', end);
}

// ---- HTTP ----

function cookieValue(req, name) {
  for (const part of (req.headers.cookie ?? '').split(';')) {
    const eq = part.indexOf('=');
    if (eq >= 0 && part.slice(0, eq).trim() === name) return part.slice(eq + 1).trim();
  }
  return undefined;
}

function sendText(res, code, text, contentType) {
  res.writeHead(code, { 'content-type': contentType, 'cache-control': 'no-store' });
  res.end(text);
}

function sendJson(res, code, value) {
  sendText(res, code, typeof value === 'string' ? value : JSON.stringify(value), 'application/json');
}

function sendError(res, code, error, extra) {
  sendJson(res, code, { ...extra, error });
}

// Checks shared by the API: the token cookie, then (for requests that change something) the origin.
function admitted(req, res, needOrigin) {
  if (cookieValue(req, 'corvane_history') !== token) {
    sendError(res, 401, 'Viewer authorization failed.');
    return false;
  }
  if (needOrigin && req.headers.origin !== `http://127.0.0.1:${port}`) {
    sendError(res, 403, 'Request origin is not allowed.');
    return false;
  }
  return true;
}

function quitAdmitted(req, res) {
  if (!admitted(req, res, true)) return false;
  if (!quitToken || req.headers['x-corvane-desktop-quit'] !== quitToken) {
    sendError(res, 403, 'Desktop quit authorization failed.');
    return false;
  }
  return true;
}

function parseBody(body) {
  try {
    return JSON.parse(body);
  } catch {
    return undefined;
  }
}

function handlePrepare(req, res, body) {
  const request = parseBody(body);
  const ids = request?.work_ids;
  if (!Array.isArray(ids) || !ids.every((id) => typeof id === 'string')) {
    sendError(res, 400, 'Invalid quit request.');
    return;
  }
  const ready = JSON.parse(status.ready);
  const keeps = JSON.parse(status.keeps);
  if (ready === true && Number.isInteger(keeps) && keeps > 0) keepsWork = true;
  sendJson(res, 200, `{"ready":${status.ready},"keeps_work":${status.keeps}}`);
}

// The viewer's configuration lives in config.json under CORVANE_HOME (or ~/.corvane).
function configFile() {
  const home = env.HOME;
  const corvaneHome = env.CORVANE_HOME;
  let folder = null;
  if (corvaneHome) {
    if (corvaneHome === '~') folder = home ?? null;
    else if (corvaneHome.startsWith('~/')) folder = home ? path.join(home, corvaneHome.slice(2)) : null;
    else if (path.isAbsolute(corvaneHome)) folder = corvaneHome;
  } else if (home) {
    folder = path.join(home, '.corvane');
  }
  return folder && path.join(folder, 'config.json');
}

let configInMemory = {};

function readConfig() {
  const file = configFile();
  if (!file) return configInMemory;
  try {
    const value = JSON.parse(fs.readFileSync(file, 'utf8'));
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

function writeConfig(config) {
  const file = configFile();
  if (!file) {
    configInMemory = config;
    return;
  }
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const temporary = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, JSON.stringify(config, null, 2) + '\n', { mode: 0o600 });
  fs.renameSync(temporary, file);
}

function enabledGroups(config) {
  const groups = config.mcp?.toolGroups;
  if (Array.isArray(groups)) return groups.filter((g) => typeof g === 'string').map((g) => g.trim());
  if (typeof groups === 'string') return groups.split(',').map((g) => g.trim());
  return [];
}

function configAnswer() {
  const enabled = new Set(enabledGroups(readConfig()));
  const entries = toolGroups.map((group) => ({ group, enabled: enabled.has(group) }));
  return { config: { mcp: { tool_groups: entries } } };
}

function handleConfigPost(req, res, body) {
  if (!admitted(req, res, true)) return;
  const person = req.headers['x-corvane-person'];
  if (windowSecret === null) {
    sendError(res, 403, 'The desktop window has not shared its secret yet.', { code: 'window_secret_unavailable' });
    return;
  }
  if (person !== windowSecret) {
    sendError(res, 403, 'The desktop window secret does not match.', { code: 'window_secret_mismatch' });
    return;
  }
  const request = parseBody(body);
  if (!request || typeof request !== 'object' || request.key !== 'mcp.toolGroups') {
    sendError(res, 400, 'Unknown setting.');
    return;
  }
  const value = request.value;
  if (!Array.isArray(value) || !value.every((g) => typeof g === 'string')) {
    sendError(res, 400, 'Tool groups must be a list of names.');
    return;
  }
  const unknown = value.find((g) => !toolGroups.includes(g));
  if (unknown !== undefined) {
    sendError(res, 400, `Unknown tool group: ${unknown}`);
    return;
  }
  const config = readConfig();
  const mcp = config.mcp && typeof config.mcp === 'object' && !Array.isArray(config.mcp) ? config.mcp : {};
  writeConfig({ ...config, mcp: { ...mcp, toolGroups: [...new Set(value)] } });
  sendJson(res, 200, configAnswer());
}

const DEFAULT_PAGE = '<!doctype html>\n<html><head><meta charset="utf-8"><title>Corvane</title></head>' +
  '<body><h1>Corvane</h1></body></html>\n';

// The default page; with FAKE_VIEWER_QUIT_DECISION it reviews a quit the way the viewer's pages
// do, answering at once with the given decision for every listed piece of work.
function defaultPage() {
  const decision = env.FAKE_VIEWER_QUIT_DECISION;
  if (!decision) return DEFAULT_PAGE;
  const work = JSON.parse(status.work);
  const ids = Array.isArray(work) ? work.map((item) => (typeof item === 'string' ? item : item?.id)).filter((id) => typeof id === 'string') : [];
  const args = JSON.stringify({ decision, workIds: ids }).replaceAll('<', '\\u003c');
  const script = `
window.__corvaneRequestQuit = function () {
  var report = function (name, value) {
    return fetch('/fake-viewer/' + name, { method: 'POST', body: JSON.stringify(value) });
  };
  report('quit-review', {})
    .then(function () { return window.__CORVANE_SHELL__.core.invoke('desktop_quit_decision', ${args}); })
    .then(function (value) { return report('quit-decision', { ok: value === undefined ? null : value }); },
          function (error) { return report('quit-decision', { error: String(error) }); });
};`;
  return DEFAULT_PAGE.replace('</body>', `<script>${script}\n</script></body>`);
}

const BROWSER_PAGE = '<!doctype html>\n<html><head><meta charset="utf-8"><title>Corvane Browser</title></head>' +
  '<body><h1>Browser</h1><script>\nwindow.__browserStates = [];\n' +
  'if (window.__CORVANE_SHELL__) {\n' +
  '  window.__CORVANE_SHELL__.event.listen("corvane-browser-state", function (event) {\n' +
  '    window.__browserStates.push(event.payload);\n' +
  '  });\n}\n</script></body></html>\n';

// The browser window opens "/?token=...&view=browser"; the viewer's page moves itself on.
const MOVE_TO_BROWSER_PAGE = '<!doctype html>\n<html><head><meta charset="utf-8"><title>Corvane</title>' +
  '<script>location.replace("/browser" + location.search + location.hash);</script></head><body></body></html>\n';

// With FAKE_VIEWER_DRIVER, each page asks for scripts meant for its window and reports their results.
// A request of the page may fail (the window stops a load, which cancels the page's requests), so
// a script is handed out until its result arrives, and the window's pages keep what they ran and
// its result in the window's session storage: a script runs once, and its result is sent again
// until it gets through.
const DRIVER_SCRIPT = `<script>
(function () {
  var shell = window.__CORVANE_SHELL__;
  var label = shell ? shell.window.getCurrentWindow().label : 'none';
  var AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  var KEY = '__corvaneDriverRan';
  function ran() {
    try { return JSON.parse(sessionStorage.getItem(KEY) || '{}'); } catch (error) { return {}; }
  }
  function keep(id, result) {
    var all = ran();
    all[id] = result;
    try { sessionStorage.setItem(KEY, JSON.stringify(all)); } catch (error) {}
  }
  function pause() { return new Promise(function (r) { setTimeout(r, 100); }); }
  async function report(result) {
    for (;;) {
      try {
        await fetch('/__driver/result', { method: 'POST', body: JSON.stringify(result) });
        return;
      } catch (error) {
        await pause();
      }
    }
  }
  async function next() {
    var answer = await fetch('/__driver/next?window=' + encodeURIComponent(label));
    if (answer.status !== 200) return;
    var job = await answer.json();
    var earlier = ran()[job.id];
    if (earlier) {
      await report(earlier.running
        ? { id: job.id, window: label, ok: false, error: 'the page went away while the script ran' }
        : earlier);
      return;
    }
    keep(job.id, { running: true });
    var result;
    try {
      var value = await new AsyncFunction(job.script)();
      result = { id: job.id, window: label, ok: true, value: value === undefined ? null : value };
    } catch (error) {
      result = { id: job.id, window: label, ok: false, error: String(error && error.message || error) };
    }
    keep(job.id, result);
    await report(result);
  }
  (async function loop() {
    for (;;) {
      try { await next(); } catch (error) { await pause(); }
    }
  })();
})();
</script>`;

function withDriver(page) {
  if (!env.FAKE_VIEWER_DRIVER) return page;
  const text = page.toString('utf8');
  const at = text.lastIndexOf('</body>');
  return at < 0 ? text + DRIVER_SCRIPT : text.slice(0, at) + DRIVER_SCRIPT + text.slice(at);
}

// The next script for a window: the first file of DRIVER/<label>/ in name order, handed out until
// its result arrives. A request waits up to 5 s for one, then answers 204 and the page asks again.
function driverNext(res, url) {
  const label = url.searchParams.get('window') ?? '';
  if (!/^[A-Za-z0-9_:-]+$/.test(label)) {
    sendError(res, 400, 'Bad window label.');
    return;
  }
  const folder = path.join(env.FAKE_VIEWER_DRIVER, label);
  const started = Date.now();
  const look = () => {
    if (res.destroyed) return;
    let names = [];
    try {
      names = fs.readdirSync(folder).filter((name) => !name.startsWith('.')).sort();
    } catch {
      // No folder yet: nothing for this window.
    }
    for (const name of names) {
      const file = path.join(folder, name);
      let script;
      try {
        script = fs.readFileSync(file, 'utf8');
      } catch {
        continue;
      }
      sendJson(res, 200, { id: name, script });
      return;
    }
    if (Date.now() - started >= 5000) sendText(res, 204, '', 'text/plain');
    else setTimeout(look, 20);
  };
  look();
}

function driverResult(res, body) {
  const result = parseBody(body);
  if (!result || typeof result !== 'object' || typeof result.id !== 'string') {
    sendError(res, 400, 'Invalid driver result.');
    return;
  }
  const label = typeof result.window === 'string' ? result.window : '';
  const done = /^[A-Za-z0-9_:-]+$/.test(label) && /^[A-Za-z0-9_-][A-Za-z0-9_.-]*$/.test(result.id)
    ? path.join(env.FAKE_VIEWER_DRIVER, label, result.id) : null;
  // A result sent again after it got through is not recorded twice.
  if (done && !fs.existsSync(done)) {
    sendText(res, 204, '', 'text/plain');
    return;
  }
  if (done) fs.rmSync(done, { force: true });
  record({ event: 'driver_result', id: result.id, window: result.window, ok: result.ok === true, value: result.value ?? null, error: result.error ?? null });
  sendText(res, 204, '', 'text/plain');
}

function sendPage(req, res, page) {
  try {
    res.setHeader('set-cookie', `corvane_history=${token}; Path=/; HttpOnly; SameSite=Strict`);
  } catch {
    // A token that cannot be written as a cookie value; the page still opens.
  }
  sendText(res, 200, withDriver(page), 'text/html; charset=utf-8');
}

function handlePage(req, res, url) {
  if (url.searchParams.get('token') !== token && cookieValue(req, 'corvane_history') !== token) {
    sendText(res, 401, 'Open Corvane from the desktop app.\n', 'text/plain; charset=utf-8');
    return;
  }
  let page;
  if (url.pathname === '/browser') {
    page = env.FAKE_VIEWER_BROWSER_PAGE ? fs.readFileSync(env.FAKE_VIEWER_BROWSER_PAGE) : BROWSER_PAGE;
  } else if (url.pathname === '/' && url.searchParams.get('view') === 'browser') {
    page = MOVE_TO_BROWSER_PAGE;
  } else {
    page = env.FAKE_VIEWER_PAGE ? fs.readFileSync(env.FAKE_VIEWER_PAGE) : defaultPage();
  }
  sendPage(req, res, page);
}

// A fixed answer from FAKE_VIEWER_RESPONSES: true when it took the request.
function fixedAnswer(req, res, pathname) {
  const key = `${req.method} ${pathname}`;
  let answer = responses[key];
  if (answer === undefined) return false;
  if (Array.isArray(answer)) {
    const used = responseUses.get(key) ?? 0;
    responseUses.set(key, used + 1);
    answer = answer[Math.min(used, answer.length - 1)];
  }
  if (answer === null) return false;
  if (answer.hang) return true;
  let text = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? null);
  if (answer.body_size !== undefined) text = `"${'a'.repeat(answer.body_size - 2)}"`;
  const type = answer.content_type ?? (typeof answer.body === 'string' ? 'text/plain; charset=utf-8' : 'application/json');
  const send = () => {
    const bytes = Buffer.from(text, 'utf8');
    const headers = { 'content-type': type, 'cache-control': 'no-store', ...answer.headers };
    if (!answer.chunked) {
      res.writeHead(answer.status ?? 200, { ...headers, 'content-length': bytes.length });
      res.end(bytes);
      return;
    }
    // Without a length node sends the body in chunks, one per write: at least two of them.
    res.writeHead(answer.status ?? 200, headers);
    const piece = Math.max(1, Math.min(64 * 1024, Math.ceil(bytes.length / 2)));
    for (let at = 0; at < bytes.length; at += piece) res.write(bytes.subarray(at, at + piece));
    res.end();
  };
  if (answer.delay_ms) setTimeout(send, answer.delay_ms);
  else send();
  return true;
}

function route(req, res, body) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const pathname = url.pathname;
  if (fixedAnswer(req, res, pathname)) return;
  const allow = (methods) => {
    if (methods.includes(req.method)) return true;
    res.setHeader('allow', methods.join(', '));
    sendError(res, 405, 'Method not allowed.');
    return false;
  };
  if (pathname === '/api/desktop-quit/status') {
    if (allow(['GET']) && quitAdmitted(req, res)) {
      sendJson(res, 200, `{"work":${status.work},"pending_requests":${status.pending}}`);
    }
  } else if (pathname === '/api/desktop-quit/prepare') {
    if (allow(['POST']) && quitAdmitted(req, res)) handlePrepare(req, res, body);
  } else if (pathname === '/api/config') {
    if (!allow(['GET', 'POST'])) return;
    if (req.method === 'POST') handleConfigPost(req, res, body);
    else if (admitted(req, res, false)) sendJson(res, 200, configAnswer());
  } else if (pathname === '/fake-viewer/quit-review' || pathname === '/fake-viewer/quit-decision') {
    // Reports of the default page, kept in the record only.
    if (allow(['POST']) && admitted(req, res, false)) sendText(res, 204, '', 'text/plain');
  } else if (pathname === '/__driver/next' && env.FAKE_VIEWER_DRIVER) {
    if (allow(['GET']) && admitted(req, res, false)) driverNext(res, url);
  } else if (pathname === '/__driver/result' && env.FAKE_VIEWER_DRIVER) {
    if (allow(['POST']) && admitted(req, res, false)) driverResult(res, body);
  } else if (pathname.startsWith('/api/')) {
    sendError(res, 404, 'Not found.');
  } else if (allow(['GET', 'HEAD'])) {
    handlePage(req, res, url);
  }
}

const server = http.createServer((req, res) => {
  const chunks = [];
  let size = 0;
  req.on('data', (chunk) => {
    size += chunk.length;
    if (size <= BODY_LIMIT) chunks.push(chunk);
  });
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    // The driver's own traffic is kept out of the record: its results are recorded as they come.
    if (!req.url.startsWith('/__driver/')) record({ event: 'request', method: req.method, path: req.url, headers: req.headers, raw_headers: headers, body, client_port: req.socket.remotePort });
    if (size > BODY_LIMIT) sendError(res, 413, 'Request too large.');
    else route(req, res, body);
  });
});

server.on('error', (error) => {
  process.stderr.write(`Corvane could not listen on 127.0.0.1:${port}: ${error.message}\n`);
  process.exit(1);
});

function writeInPieces(bytes, size, done) {
  let offset = 0;
  const next = () => {
    process.stdout.write(bytes.subarray(offset, offset + size));
    offset += size;
    if (offset < bytes.length) setTimeout(next, 20);
    else done();
  };
  next();
}

function announce() {
  const url = `http://127.0.0.1:${port}/?${new URLSearchParams({ token })}`;
  const template = env.FAKE_VIEWER_READY_LINE ?? 'Corvane is running at {url}';
  const line = Buffer.concat([
    unescapeBytes(
      template
        .replaceAll('{url}', url)
        .replaceAll('{port}', String(port))
        .replaceAll('{token}', token.replaceAll('\\', '\\\\')),
    ),
    Buffer.from('\n'),
  ]);
  const afterReady = () => {
    for (const item of notify) {
      const text = typeof item === 'string' ? item : JSON.stringify(item);
      process.stdout.write(`CORVANE_DESKTOP_NOTIFY ${text}\n`);
    }
    if (env.FAKE_VIEWER_STDOUT_AFTER) process.stdout.write(unescapeBytes(env.FAKE_VIEWER_STDOUT_AFTER));
    if (forcedExit !== null && exitAfterReady) exitForced();
  };
  const split = intSwitch('FAKE_VIEWER_READY_SPLIT', 0);
  if (split > 0) writeInPieces(line, split, afterReady);
  else {
    process.stdout.write(line);
    afterReady();
  }
}

server.listen(port, '127.0.0.1', () => {
  port = server.address().port;
  record({ event: 'listening', port, token });
  if (env.FAKE_VIEWER_NO_READY === '1' || (forcedExit !== null && !exitAfterReady)) return;
  const delay = intSwitch('FAKE_VIEWER_READY_DELAY_MS', 0);
  const file = env.FAKE_VIEWER_READY_ON_FILE;
  if (file) {
    const poll = setInterval(() => {
      if (fs.existsSync(file)) {
        clearInterval(poll);
        announce();
      }
    }, 10);
  } else if (delay > 0) setTimeout(announce, delay);
  else announce();
});
