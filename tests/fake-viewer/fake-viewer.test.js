'use strict';
// Runs the stand-in viewer runtime as a child process on loopback and checks what the shell's
// tests rely on: its output, its input handling, its HTTP answers, its exits and its record.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const vm = require('node:vm');

const SCRIPT = path.join(__dirname, 'corvane.js');
const WEB_ARGS = ['web', '--port', '0', '--no-open', '--parent-pipe'];
const QUIT_TOKEN = 'd'.repeat(64);
const TEST_TIMEOUT = { timeout: 20000 };
const ADDRESS = /http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S*)/;

// A temporary folder and the children started in it; everything is killed and removed afterwards.
function fixture(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fake-viewer-'));
  const children = [];
  t.after(async () => {
    for (const viewer of children) {
      if (viewer.child.exitCode === null && viewer.child.signalCode === null) viewer.child.kill('SIGKILL');
      await viewer.exited;
    }
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const record = path.join(dir, 'record.jsonl');
  return {
    dir,
    record,
    start(env = {}, args = WEB_ARGS) {
      const child = spawn(process.execPath, [SCRIPT, ...args], {
        cwd: dir,
        env: { PATH: process.env.PATH, HOME: dir, FAKE_VIEWER_RECORD: record, CORVANE_DESKTOP_QUIT_TOKEN: QUIT_TOKEN, ...env },
        stdio: 'pipe',
      });
      const viewer = startedViewer(child);
      children.push(viewer);
      return viewer;
    },
  };
}

function startedViewer(child) {
  const out = [];
  const err = [];
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.stdout.on('data', (chunk) => out.push(chunk));
  child.stderr.on('data', (chunk) => err.push(chunk));
  child.stdin.on('error', () => {});
  const stdout = () => Buffer.concat(out);
  return {
    child,
    exited,
    stdout,
    stderr: () => Buffer.concat(err),
    // Resolves with the announced address once a ready line has arrived; fails if the child ends first.
    ready: () =>
      new Promise((resolve, reject) => {
        const look = () => {
          const match = stdout().toString('utf8').match(ADDRESS);
          if (!match) return false;
          child.stdout.off('data', look);
          resolve({ url: match[0], port: Number(match[1]), token: new URLSearchParams(`token=${match[2]}`).get('token') });
          return true;
        };
        if (look()) return;
        child.stdout.on('data', look);
        exited.then(({ code }) => reject(new Error(`exited with ${code} before the ready line: ${stdout()}`)));
      }),
  };
}

function readRecord(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// Polls the record file until an event matches; the test's own time limit bounds the wait.
async function waitForEvent(file, predicate) {
  for (;;) {
    const found = readRecord(file).find(predicate);
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

function request(port, method, pathname, headers = {}, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: pathname, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

function desktopHeaders(address) {
  return {
    origin: `http://127.0.0.1:${address.port}`,
    cookie: `corvane_history=${address.token}`,
    'x-corvane-desktop-quit': QUIT_TOKEN,
  };
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

test('announces its address, reuses a restart token and stops when its input ends', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);

  const first = f.start();
  const address = await first.ready();
  assert.match(first.stdout().toString(), /^Corvane is running at http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{48}\n$/);
  const page = await request(address.port, 'GET', `/?token=${address.token}`);
  assert.equal(page.status, 200);
  assert.deepEqual(page.headers['set-cookie'], [`corvane_history=${address.token}; Path=/; HttpOnly; SameSite=Strict`]);
  assert.equal((await request(address.port, 'GET', '/?token=other')).status, 401);
  first.child.stdin.end();
  assert.deepEqual(await first.exited, { code: 0, signal: null });

  // A restarted runtime keeps the token it is given, form-encoded in the address, on the port asked for.
  const port = await freePort();
  const again = f.start({ CORVANE_WEB_RESTART_TOKEN: 'a b&c' }, ['web', '--port', String(port), '--no-open', '--parent-pipe']);
  const restarted = await again.ready();
  assert.equal(restarted.url, `http://127.0.0.1:${port}/?token=a+b%26c`);
  const status = await request(port, 'GET', '/api/desktop-quit/status', desktopHeaders(restarted));
  assert.equal(status.status, 200);
  again.child.stdin.end();
  assert.equal((await again.exited).code, 0);
});

test('keeps running after its input ends when told to', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);
  const viewer = f.start({ FAKE_VIEWER_IGNORE_STDIN_END: '1' });
  const address = await viewer.ready();
  viewer.child.stdin.end();
  await waitForEvent(f.record, (e) => e.event === 'stdin_end');
  assert.equal((await request(address.port, 'GET', `/?token=${address.token}`)).status, 200);
  assert.equal(viewer.child.exitCode, null);
});

test('closes or stalls its input when told to, and keeps serving', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);
  const line = `{"window_secret":"${'a'.repeat(64)}"}\n`;

  // Closed: a write to its input finds no reader.
  const closed = f.start({ FAKE_VIEWER_STDIN: 'close' });
  const address = await closed.ready();
  await waitForEvent(f.record, (e) => e.event === 'stdin_closed' && e.pid === closed.child.pid);
  const failure = await new Promise((resolve) => {
    closed.child.stdin.once('error', resolve);
    closed.child.stdin.write(line);
  });
  assert.equal(failure.code, 'EPIPE');
  assert.equal((await request(address.port, 'GET', `/?token=${address.token}`)).status, 200);

  // Stalled: nothing of its input is read, so more than a pipe's worth stays queued here.
  const stalled = f.start({ FAKE_VIEWER_STDIN: 'stall' });
  const stalledAddress = await stalled.ready();
  stalled.child.stdin.write(Buffer.alloc(256 * 1024, 0x61));
  assert.equal((await request(stalledAddress.port, 'GET', `/?token=${stalledAddress.token}`)).status, 200);
  assert.ok(stalled.child.stdin.writableLength > 64 * 1024);
  assert.ok(!readRecord(f.record).some((e) => e.event === 'stdin' && e.pid === stalled.child.pid));
  assert.equal(stalled.child.exitCode, null);

  assert.equal((await f.start({ FAKE_VIEWER_STDIN: 'peek' }).exited).code, 64);
});

test('answers the quit API only with the desktop headers', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);
  const viewer = f.start();
  const address = await viewer.ready();
  const good = desktopHeaders(address);
  const json = { 'content-type': 'application/json' };
  const cases = [
    { name: 'status', method: 'GET', path: '/api/desktop-quit/status', headers: good, status: 200, text: '{"work":[],"pending_requests":0}' },
    { name: 'prepare', method: 'POST', path: '/api/desktop-quit/prepare', headers: { ...good, ...json }, body: '{"work_ids":["w1"]}', status: 200, text: '{"ready":true,"keeps_work":0}' },
    { name: 'no cookie', method: 'GET', path: '/api/desktop-quit/status', headers: { ...good, cookie: undefined }, status: 401 },
    { name: 'other token in the cookie', method: 'GET', path: '/api/desktop-quit/status', headers: { ...good, cookie: 'corvane_history=x' }, status: 401 },
    { name: 'origin localhost', method: 'GET', path: '/api/desktop-quit/status', headers: { ...good, origin: `http://localhost:${address.port}` }, status: 403 },
    { name: 'no origin', method: 'POST', path: '/api/desktop-quit/prepare', headers: { ...good, origin: undefined }, body: '{"work_ids":[]}', status: 403 },
    { name: 'wrong quit token', method: 'GET', path: '/api/desktop-quit/status', headers: { ...good, 'x-corvane-desktop-quit': 'e'.repeat(64) }, status: 403 },
    { name: 'no quit token', method: 'GET', path: '/api/desktop-quit/status', headers: { ...good, 'x-corvane-desktop-quit': undefined }, status: 403 },
    { name: 'prepare without work_ids', method: 'POST', path: '/api/desktop-quit/prepare', headers: good, body: '{}', status: 400 },
    { name: 'prepare with numbers', method: 'POST', path: '/api/desktop-quit/prepare', headers: good, body: '{"work_ids":[1]}', status: 400 },
    { name: 'prepare by GET', method: 'GET', path: '/api/desktop-quit/prepare', headers: good, status: 405 },
    { name: 'unknown API path', method: 'GET', path: '/api/nothing', headers: good, status: 404 },
  ];
  for (const c of cases) {
    const headers = Object.fromEntries(Object.entries(c.headers).filter(([, v]) => v !== undefined));
    const answer = await request(address.port, c.method, c.path, headers, c.body);
    assert.equal(answer.status, c.status, c.name);
    if (c.text) assert.equal(answer.text, c.text, c.name);
    else assert.equal(typeof JSON.parse(answer.text).error, 'string', c.name);
  }

  const prepare = readRecord(f.record).find((e) => e.event === 'request' && e.method === 'POST');
  assert.equal(prepare.path, '/api/desktop-quit/prepare');
  assert.equal(prepare.body, '{"work_ids":["w1"]}');
  assert.equal(prepare.headers['x-corvane-desktop-quit'], QUIT_TOKEN);
  assert.deepEqual(prepare.raw_headers.slice(0, 3).map(([name]) => name.toLowerCase()), ['origin', 'cookie', 'x-corvane-desktop-quit']);
});

test('reports running work and keeps it going after a quit', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);
  const work = {
    FAKE_VIEWER_WORK: '[{"id":"w1","title":"Export"}]',
    FAKE_VIEWER_PENDING_REQUESTS: '0.0',
    FAKE_VIEWER_KEEPS_WORK: '2',
  };
  const kept = f.start({ ...work, FAKE_VIEWER_KEEP_WORK_MS: '600000' });
  const address = await kept.ready();
  const headers = desktopHeaders(address);
  const status = await request(address.port, 'GET', '/api/desktop-quit/status', headers);
  assert.equal(status.text, '{"work":[{"id":"w1","title":"Export"}],"pending_requests":0.0}');
  const prepare = await request(address.port, 'POST', '/api/desktop-quit/prepare', headers, '{"work_ids":["w1"]}');
  assert.equal(prepare.text, '{"ready":true,"keeps_work":2}');
  kept.child.stdin.end();
  await waitForEvent(f.record, (e) => e.event === 'stdin_end' && e.pid === kept.child.pid);
  assert.equal((await request(address.port, 'GET', '/api/desktop-quit/status', headers)).status, 200);

  // The kept work ends on its own; a viewer that was not asked to prepare stops at once.
  for (const env of [{ ...work, FAKE_VIEWER_KEEP_WORK_MS: '1' }, work]) {
    const viewer = f.start(env);
    const a = await viewer.ready();
    if (env.FAKE_VIEWER_KEEP_WORK_MS) await request(a.port, 'POST', '/api/desktop-quit/prepare', desktopHeaders(a), '{"work_ids":[]}');
    viewer.child.stdin.end();
    assert.equal((await viewer.exited).code, 0);
  }
});

test('its default page reviews a quit with the decision it is given', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);
  const viewer = f.start({
    FAKE_VIEWER_WORK: '[{"id":"w1","title":"Export"},"w2",{"title":"no id"},{"id":"</script>"}]',
    FAKE_VIEWER_QUIT_DECISION: 'background',
  });
  const address = await viewer.ready();
  const page = (await request(address.port, 'GET', `/?token=${address.token}`)).text;
  const scripts = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  assert.equal(scripts.length, 1);

  // The page's script, run against a stand-in of the shell's page object and of fetch.
  const calls = [];
  const runPage = (invoke) => {
    const window = { __CORVANE_SHELL__: { core: { invoke } } };
    const fetch = (url, options) => {
      calls.push(['fetch', url, options.method, JSON.parse(options.body)]);
      return Promise.resolve({});
    };
    vm.runInNewContext(scripts[0], { window, fetch, JSON, String });
    return window;
  };
  const settle = () => new Promise((resolve) => setImmediate(resolve));

  let window = runPage((command, args) => {
    calls.push(['invoke', command, JSON.parse(JSON.stringify(args))]);
    return Promise.resolve(undefined);
  });
  assert.deepEqual(calls, []);
  window.__corvaneRequestQuit();
  for (let i = 0; i < 5; i++) await settle();
  assert.deepEqual(calls, [
    ['fetch', '/fake-viewer/quit-review', 'POST', {}],
    ['invoke', 'desktop_quit_decision', { decision: 'background', workIds: ['w1', 'w2', '</script>'] }],
    ['fetch', '/fake-viewer/quit-decision', 'POST', { ok: null }],
  ]);

  calls.length = 0;
  window = runPage(() => Promise.reject('Only the viewer window can decide.'));
  window.__corvaneRequestQuit();
  for (let i = 0; i < 5; i++) await settle();
  assert.deepEqual(calls.at(-1), ['fetch', '/fake-viewer/quit-decision', 'POST', { error: 'Only the viewer window can decide.' }]);

  // Its reports need the cookie and land in the record.
  const cookie = { cookie: `corvane_history=${address.token}` };
  assert.equal((await request(address.port, 'POST', '/fake-viewer/quit-review', cookie, '{}')).status, 204);
  assert.equal((await request(address.port, 'POST', '/fake-viewer/quit-decision', {}, '{}')).status, 401);
  assert.ok(readRecord(f.record).some((e) => e.event === 'request' && e.path === '/fake-viewer/quit-review'));

  // Without the switch the page leaves quitting to the shell's own fallback.
  const plain = f.start();
  const plainAddress = await plain.ready();
  assert.doesNotMatch((await request(plainAddress.port, 'GET', `/?token=${plainAddress.token}`)).text, /<script>/);
});

test('the browser window\'s start page moves itself to /browser, which keeps the pushed states', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);
  const custom = path.join(f.dir, 'browser.html');
  fs.writeFileSync(custom, '<p>custom browser page</p>');
  const viewer = f.start();
  const address = await viewer.ready();
  const query = `?token=${address.token}&view=browser`;
  const scriptsOf = (text) => [...text.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

  const start = await request(address.port, 'GET', `/${query}`);
  assert.equal(start.status, 200);
  assert.deepEqual(start.headers['set-cookie'], [`corvane_history=${address.token}; Path=/; HttpOnly; SameSite=Strict`]);
  const moves = [];
  const location = { search: query, hash: '#h', replace: (to) => moves.push(to) };
  vm.runInNewContext(scriptsOf(start.text)[0], { location });
  assert.deepEqual(moves, [`/browser${query}#h`]);
  // Another view, or another path, is the viewer's page.
  assert.doesNotMatch((await request(address.port, 'GET', `/?token=${address.token}&view=other`)).text, /location\.replace/);
  assert.doesNotMatch((await request(address.port, 'GET', `/settings${query}`)).text, /location\.replace/);

  const page = await request(address.port, 'GET', `/browser${query}`);
  assert.equal(page.status, 200);
  const listeners = {};
  const window = { __CORVANE_SHELL__: { event: { listen: (name, handler) => { listeners[name] = handler; return Promise.resolve(() => {}); } } } };
  vm.runInNewContext(scriptsOf(page.text)[0], { window });
  listeners['corvane-browser-state']({ event: 'corvane-browser-state', payload: { revision: 3 } });
  assert.deepEqual(JSON.parse(JSON.stringify(window.__browserStates)), [{ revision: 3 }]);
  assert.equal((await request(address.port, 'GET', '/browser')).status, 401);

  const other = f.start({ FAKE_VIEWER_BROWSER_PAGE: custom });
  const otherAddress = await other.ready();
  assert.equal((await request(otherAddress.port, 'GET', `/browser?token=${otherAddress.token}`)).text, '<p>custom browser page</p>');
});

test('its driver hands each window the scripts dropped for it and records their results', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);
  const drops = path.join(f.dir, 'driver');
  fs.mkdirSync(path.join(drops, 'browser'), { recursive: true });
  fs.writeFileSync(path.join(drops, 'browser', '02-second'), 'return 2;');
  fs.writeFileSync(path.join(drops, 'browser', '01-first'), 'return 1;');
  const custom = path.join(f.dir, 'page.html');
  fs.writeFileSync(custom, '<html><body><p>own page</p></body></html>');
  const viewer = f.start({ FAKE_VIEWER_DRIVER: drops, FAKE_VIEWER_PAGE: custom });
  const address = await viewer.ready();
  const cookie = { cookie: `corvane_history=${address.token}` };

  // Files go out in name order, each until its result arrives (recorded once); the next one is awaited.
  const next = (label, headers = cookie) => request(address.port, 'GET', `/__driver/next?window=${label}`, headers);
  const result = (text) => request(address.port, 'POST', '/__driver/result', cookie, text);
  const first = '{"id":"01-first","window":"browser","ok":true,"value":1}';
  assert.deepEqual(JSON.parse((await next('browser')).text), { id: '01-first', script: 'return 1;' });
  assert.deepEqual(JSON.parse((await next('browser')).text), { id: '01-first', script: 'return 1;' });
  assert.equal((await result(first)).status, 204);
  assert.equal((await result(first)).status, 204);
  assert.deepEqual(JSON.parse((await next('browser')).text), { id: '02-second', script: 'return 2;' });
  assert.deepEqual(fs.readdirSync(path.join(drops, 'browser')), ['02-second']);
  const waiting = next('main');
  fs.mkdirSync(path.join(drops, 'main'));
  fs.writeFileSync(path.join(drops, 'main', 'later'), 'return "main";');
  assert.deepEqual(JSON.parse((await waiting).text), { id: 'later', script: 'return "main";' });
  assert.equal((await next('main', {})).status, 401);
  assert.equal((await next('../x')).status, 400);

  assert.equal((await result('{"ok":true}')).status, 400);
  const records = readRecord(f.record);
  assert.deepEqual(records.filter((e) => e.event === 'driver_result').map(({ pid, ...e }) => e),
    [{ event: 'driver_result', id: '01-first', window: 'browser', ok: true, value: 1, error: null }]);
  assert.ok(!records.some((e) => e.event === 'request' && e.path.startsWith('/__driver/')));

  // Every page carries the driver: it runs each script as an async function and reports; a
  // script handed out again (its result was lost) is not run again, its result is sent again.
  const page = (await request(address.port, 'GET', `/?token=${address.token}`)).text;
  assert.match(page, /^<html><body><p>own page<\/p><script>/);
  const script = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]).at(-1);
  const jobs = [{ id: 'a', script: 'window.answer += 1; return window.answer;' }, { id: 'a', script: 'unused' },
    { id: 'b', script: 'throw new Error("no");' }];
  const reports = [];
  let lose = 1;  // the first report fails as a cancelled request does
  const fetch = (url, options) => {
    if (url === '/__driver/result') {
      if (lose-- > 0) return Promise.reject(new TypeError('Load failed'));
      reports.push(JSON.parse(options.body));
      return Promise.resolve({ status: 204 });
    }
    assert.equal(url, '/__driver/next?window=browser');
    const job = jobs.shift();
    return job ? Promise.resolve({ status: 200, json: () => Promise.resolve(job) }) : new Promise(() => {});
  };
  const window = { answer: 42, __CORVANE_SHELL__: { window: { getCurrentWindow: () => ({ label: 'browser' }) } } };
  window.window = window;
  const stored = new Map();
  const sessionStorage = { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => stored.set(k, String(v)) };
  vm.runInNewContext(script, { window, fetch, setTimeout, encodeURIComponent, JSON, String, Object, Promise, Error, sessionStorage });
  while (reports.length < 3) await new Promise((resolve) => setImmediate(resolve));
  const a = { id: 'a', window: 'browser', ok: true, value: 43 };
  assert.deepEqual(reports, [a, a, { id: 'b', window: 'browser', ok: false, error: 'no' }]);
  assert.equal(window.answer, 43);
});

test('gives fixed answers in turn, then its own', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);
  const viewer = f.start({
    FAKE_VIEWER_RESPONSES: JSON.stringify({
      'GET /api/desktop-quit/status': [
        { status: 503, body: { error: 'The viewer is busy.' } },
        { status: 404, body: '<html>missing</html>', content_type: 'text/html' },
        null,
      ],
      'POST /api/config': { hang: true },
    }),
  });
  const address = await viewer.ready();
  const answers = [];
  for (let i = 0; i < 4; i++) answers.push(await request(address.port, 'GET', '/api/desktop-quit/status', desktopHeaders(address)));
  assert.deepEqual(
    answers.map((a) => [a.status, a.headers['content-type'], a.text]),
    [
      [503, 'application/json', '{"error":"The viewer is busy."}'],
      [404, 'text/html', '<html>missing</html>'],
      [200, 'application/json', '{"work":[],"pending_requests":0}'],
      [200, 'application/json', '{"work":[],"pending_requests":0}'],
    ],
  );

  // A hanging answer never comes: the request only ends with the runtime.
  const hanging = request(address.port, 'POST', '/api/config', desktopHeaders(address), '{}');
  await waitForEvent(f.record, (e) => e.event === 'request' && e.method === 'POST');
  viewer.child.kill('SIGKILL');
  await assert.rejects(hanging, { code: 'ECONNRESET' });
});

test('shapes fixed answers: added headers, a body of n bytes, chunks and a delay', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);
  const viewer = f.start({
    FAKE_VIEWER_RESPONSES: JSON.stringify({
      'GET /api/config': [
        { status: 307, headers: { Location: '/elsewhere' }, body: '' },
        { body_size: 2 * 1024 * 1024 + 1, chunked: true },
        { body: { late: true }, delay_ms: 1500 },
      ],
      'POST /api/config': { body: { config: {} }, chunked: true },
    }),
  });
  const address = await viewer.ready();
  const headers = desktopHeaders(address);

  const moved = await request(address.port, 'GET', '/api/config', headers);
  assert.equal(moved.status, 307);
  assert.equal(moved.headers.location, '/elsewhere');

  const large = await request(address.port, 'GET', '/api/config', headers);
  assert.equal(large.headers['transfer-encoding'], 'chunked');
  assert.equal(large.headers['content-length'], undefined);
  assert.equal(large.text.length, 2 * 1024 * 1024 + 1);
  assert.match(large.text, /^"a+"$/);

  // The delayed answer comes after one asked for later.
  const order = [];
  const late = request(address.port, 'GET', '/api/config', headers).then((a) => order.push(['late', a.text]));
  const gets = () => readRecord(f.record).filter((e) => e.event === 'request' && e.method === 'GET');
  await waitForEvent(f.record, () => gets().length === 3);
  assert.ok(gets().every((e) => Number.isInteger(e.client_port) && e.client_port > 0));
  const small = await request(address.port, 'POST', '/api/config', headers, '{}');
  order.push(['chunked', small.text]);
  assert.equal(small.headers['transfer-encoding'], 'chunked');
  await late;
  assert.deepEqual(order, [['chunked', '{"config":{}}'], ['late', '{"late":true}']]);

  // An answer whose members do not fit stops the stand-in at its start.
  for (const bad of [{ status: 42 }, { body_size: 1 }, { delay_ms: -1 }, { chunked: 'yes' }, { headers: { a: 1 } }, [7]]) {
    const refused = f.start({ FAKE_VIEWER_RESPONSES: JSON.stringify({ 'GET /api/config': bad }) });
    assert.equal((await refused.exited).code, 64, JSON.stringify(bad));
  }
});

test('checks the latest window secret when the configuration changes', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);
  const home = path.join(f.dir, 'corvane-home');
  fs.mkdirSync(home);
  const configFile = path.join(home, 'config.json');
  fs.writeFileSync(configFile, JSON.stringify({ theme: 'dark', mcp: { toolGroups: 'files, browser' } }));
  const viewer = f.start({ CORVANE_HOME: home });
  const address = await viewer.ready();
  const cookie = `corvane_history=${address.token}`;
  const origin = `http://127.0.0.1:${address.port}`;
  const groups = (text) => Object.fromEntries(JSON.parse(text).config.mcp.tool_groups.map((g) => [g.group, g.enabled]));
  const post = (headers, value = ['files']) =>
    request(address.port, 'POST', '/api/config', { 'content-type': 'application/json', ...headers }, JSON.stringify({ key: 'mcp.toolGroups', value }));

  assert.equal((await request(address.port, 'GET', '/api/config')).status, 401);
  const read = await request(address.port, 'GET', '/api/config', { cookie });
  assert.equal(read.status, 200);
  assert.deepEqual(groups(read.text), { browser: true, files: true, terminal: false });

  const before = await post({ origin, cookie, 'x-corvane-person': 'a'.repeat(64) });
  assert.deepEqual([before.status, JSON.parse(before.text).code], [403, 'window_secret_unavailable']);

  const [older, latest] = ['1'.repeat(64), '2'.repeat(64)];
  viewer.child.stdin.write(`{"window_secret":"${older}"}\nnot json\n{"window_secret":"${latest}"}\r\n`);
  await waitForEvent(f.record, (e) => e.event === 'stdin' && e.line.includes(latest));
  assert.deepEqual(
    readRecord(f.record).filter((e) => e.event === 'stdin').map((e) => e.line),
    [`{"window_secret":"${older}"}`, 'not json', `{"window_secret":"${latest}"}`],
  );

  const refusals = [
    { headers: { origin, cookie, 'x-corvane-person': older }, status: 403, code: 'window_secret_mismatch' },
    { headers: { origin, cookie }, status: 403, code: 'window_secret_mismatch' },
    { headers: { cookie, 'x-corvane-person': latest }, status: 403 },
    { headers: { origin, 'x-corvane-person': latest }, status: 401 },
    { headers: { origin, cookie, 'x-corvane-person': latest }, value: ['browser', 'unknown'], status: 400 },
  ];
  for (const r of refusals) {
    const answer = await post(r.headers, r.value);
    const body = JSON.parse(answer.text);
    assert.deepEqual([answer.status, body.code], [r.status, r.code], JSON.stringify(r));
    assert.equal(typeof body.error, 'string');
  }

  const saved = await post({ origin, cookie, 'x-corvane-person': latest }, ['files']);
  assert.equal(saved.status, 200);
  assert.deepEqual(groups(saved.text), { browser: false, files: true, terminal: false });
  assert.deepEqual(JSON.parse(fs.readFileSync(configFile, 'utf8')), { theme: 'dark', mcp: { toolGroups: ['files'] } });
});

test('exits with the code its switches give', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);
  const cases = [
    { name: 'at once', env: { FAKE_VIEWER_EXIT_CODE: '3', FAKE_VIEWER_STDERR: 'first\\nlast\\n' }, code: 3, stdout: '', stderr: 'first\nlast\n' },
    { name: 'after a delay', env: { FAKE_VIEWER_EXIT_CODE: '5', FAKE_VIEWER_EXIT_DELAY_MS: '30' }, code: 5, stdout: '' },
    {
      name: 'after the ready line',
      env: { FAKE_VIEWER_EXIT_CODE: '4', FAKE_VIEWER_EXIT_AFTER_READY: '1', FAKE_VIEWER_NOTIFY: '[{"title":"Done"}]' },
      code: 4,
      stdout: /^Corvane is running at \S+\nCORVANE_DESKTOP_NOTIFY {"title":"Done"}\n$/,
    },
  ];
  for (const c of cases) {
    const viewer = f.start(c.env);
    assert.equal((await viewer.exited).code, c.code, c.name);
    if (c.stdout instanceof RegExp) assert.match(viewer.stdout().toString(), c.stdout, c.name);
    else assert.equal(viewer.stdout().toString(), c.stdout, c.name);
    if (c.stderr !== undefined) assert.equal(viewer.stderr().toString(), c.stderr, c.name);
  }

  // A ready line that waits for a file comes only once the test creates it.
  const go = path.join(f.dir, 'go');
  const held = f.start({ FAKE_VIEWER_READY_ON_FILE: go });
  await waitForEvent(f.record, (e) => e.event === 'listening' && e.pid === held.child.pid);
  assert.doesNotMatch(held.stdout().toString(), ADDRESS);
  fs.writeFileSync(go, '');
  await held.ready();
  held.child.stdin.end();
  assert.equal((await held.exited).code, 0);

  // An exit that waits for a file keeps the runtime serving until the test creates it.
  const release = path.join(f.dir, 'release');
  const waiting = f.start({ FAKE_VIEWER_EXIT_CODE: '0', FAKE_VIEWER_EXIT_AFTER_READY: '1', FAKE_VIEWER_EXIT_ON_FILE: release });
  const address = await waiting.ready();
  assert.equal((await request(address.port, 'GET', `/?token=${address.token}`)).status, 200);
  fs.writeFileSync(release, '');
  assert.equal((await waiting.exited).code, 0);
});

test('successive starts follow the exit code list and share one record', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);
  const shared = { FAKE_VIEWER_EXIT_CODES: '1,75,-,0', FAKE_VIEWER_STATE: path.join(f.dir, 'starts'), MARKER: 'x y' };

  const first = f.start(shared);
  assert.equal((await first.exited).code, 1);

  const watched = f.start({ ...shared, CORVANE_HOME: f.dir }, ['start', '--foreground']);
  assert.equal((await watched.exited).code, 75);
  assert.match(watched.stdout().toString(), /^Corvane starts in the foreground/);
  assert.notEqual(watched.stderr().length, 0);

  const normal = f.start(shared);
  await normal.ready();
  normal.child.stdin.end();
  assert.equal((await normal.exited).code, 0);

  const last = f.start(shared);
  assert.equal((await last.exited).code, 0);

  const events = readRecord(f.record);
  const starts = events.filter((e) => e.event === 'start');
  assert.deepEqual(starts.map((e) => e.start), [1, 2, 3, 4]);
  assert.deepEqual(starts.map((e) => e.pid), [first, watched, normal, last].map((v) => v.child.pid));
  assert.deepEqual(starts[1].argv.slice(1), [SCRIPT, 'start', '--foreground']);
  assert.equal(starts[0].env.MARKER, 'x y');
  assert.equal(starts[0].env.CORVANE_DESKTOP_QUIT_TOKEN, QUIT_TOKEN);
  assert.equal(starts[0].cwd, fs.realpathSync(f.dir));
  assert.deepEqual(events.filter((e) => e.event === 'exit').map((e) => e.code), [1, 75, 0, 0]);
});

test('writes its output in the shapes the shell must read', TEST_TIMEOUT, async (t) => {
  const f = fixture(t);
  const viewer = f.start({
    FAKE_VIEWER_STDOUT: 'no address here\\nhttp://127.0.0.1:1/ has no token\\n',
    FAKE_VIEWER_READY_LINE: 'words {url} more words\\r',
    FAKE_VIEWER_READY_DELAY_MS: '20',
    FAKE_VIEWER_READY_SPLIT: '16',
    FAKE_VIEWER_NOTIFY: JSON.stringify([{ title: 'Ready', body: 'All set' }, '{not json']),
    FAKE_VIEWER_STDOUT_AFTER: 'bad \\xff\\xfe bytes\\n',
    FAKE_VIEWER_STDERR_FLOOD: '500',
  });
  // Wait for the last piece of output before ending the input.
  while (!viewer.stdout().includes(Buffer.from('bytes\n'))) await new Promise((resolve) => setTimeout(resolve, 10));
  viewer.child.stdin.end();
  assert.equal((await viewer.exited).code, 0);

  const { port, token } = readRecord(f.record).find((e) => e.event === 'listening');
  const expected = Buffer.concat([
    Buffer.from(
      'no address here\nhttp://127.0.0.1:1/ has no token\n' +
        `words http://127.0.0.1:${port}/?token=${token} more words\r\n` +
        'CORVANE_DESKTOP_NOTIFY {"title":"Ready","body":"All set"}\n' +
        'CORVANE_DESKTOP_NOTIFY {not json\n' +
        'bad ',
    ),
    Buffer.from([0xff, 0xfe]),
    Buffer.from(' bytes\n'),
  ]);
  assert.deepEqual(viewer.stdout(), expected);
  const errors = viewer.stderr().toString().split('\n');
  assert.equal(errors.length, 501);
  assert.equal(errors[499], 'fake viewer error line 500 of 500');

  // Told to stay silent, it listens but announces nothing.
  const silent = f.start({ FAKE_VIEWER_NO_READY: '1' });
  await waitForEvent(f.record, (e) => e.event === 'listening' && e.pid === silent.child.pid);
  silent.child.stdin.end();
  assert.equal((await silent.exited).code, 0);
  assert.equal(silent.stdout().length, 0);
});
