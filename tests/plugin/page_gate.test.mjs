// PageGate: the plug-in container's gate, attacked as another local user would attack it:
// with a server of that user's own on 127.0.0.1 that the local user's browser (Debian's
// Chromium, through playwright-core) is led to, with the process list, with a plain
// program that forges the Origin and sends any cookie, with a flood of idle connections
// and with large bodies. The container runs the real host module under the usual limit of
// 1,024 descriptors and opens the page with --open (xdg-open is a stand-in that records
// what it was given and stays a moment, as a browser starting would).
//
// As root (as CI runs) the other user is `nobody`, through setpriv. An ordinary user cannot
// become another; the attacker is then this same user: what the browser hands a server at
// another port, and what the process list shows, are the same, but the checks that the
// other user cannot read the local user's files are left out (the same user can).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync,
} from 'node:fs';
import { connect } from 'node:net';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tryBridge } from './attacker.mjs';
import { CONTAINER, Container, launchBrowser, rmSync, tempDir } from './support.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const AS_ROOT = process.getuid() === 0;
const ACCOUNT = 'host@page-gate.test';
const TOKEN = `oauth2:zv-page-gate-${randomBytes(8).toString('hex')}`;

// The other user: attacker.mjs, as nobody when we are root.
class Attacker {
  async start() {
    this.dir = tempDir('zv-page-gate-attacker-');
    chmodSync(this.dir, 0o755);
    const script = join(this.dir, 'attacker.mjs');
    copyFileSync(join(HERE, 'attacker.mjs'), script);
    chmodSync(script, 0o644);
    const [command, args] = AS_ROOT
      ? ['setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '--', process.execPath, script]]
      : [process.execPath, [script]];
    this.process = spawn(command, args, { cwd: this.dir, env: { PATH: process.env.PATH, HOME: this.dir },
                                          stdio: ['pipe', 'pipe', 'inherit'] });
    this.lines = createInterface({ input: this.process.stdout })[Symbol.asyncIterator]();
    this.port = Number((await this.lines.next()).value.split(' ')[1]);
    return this;
  }
  async ask(command) {
    this.process.stdin.write(`${command}\n`);
    return JSON.parse((await this.lines.next()).value);
  }
  stop() {
    this.process?.stdin.end();
    this.process?.kill();
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
  }
}

// Every process's command line, as `ps` shows them to every user.
function commandLines() {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`).toString().replaceAll('\0', ' ');
    } catch {
      return '';
    }
  }).join('\n');
}

function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`).toString();
  const kb = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))[1]);
  return { rss: kb('VmRSS'), peak: kb('VmHWM') };
}

// Opens |count| connections that never send a byte, one after another; the ones the
// container has not dropped by the end are closed then.
async function idleConnections(port, count) {
  const open = new Set();
  let droppedByServer = 0;
  for (let i = 0; i < count; ++i) {
    const socket = connect(port, '127.0.0.1');
    socket.on('error', () => {});
    await new Promise((resolve, reject) => {
      socket.once('connect', resolve);
      socket.once('error', reject);
    });
    open.add(socket);
    socket.on('close', () => {
      if (open.delete(socket)) ++droppedByServer;
    });
  }
  const left = [...open];
  open.clear();
  for (const socket of left) socket.destroy();
  return { droppedByServer, leftOpen: left.length };
}

// A POST that announces |length| bytes and sends them as fast as the container takes
// them, until it closes. Resolves with what was handed to the socket.
function largeBody(port, path, length) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    const chunk = Buffer.alloc(1 << 20, 0x61);
    let sent = 0;
    const pump = () => {
      while (sent < length) {
        sent += chunk.length;
        if (!socket.write(chunk)) return socket.once('drain', pump);
      }
    };
    socket.on('connect', () => {
      socket.write(`POST ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Length: ${length}\r\n\r\n`);
      pump();
    });
    socket.on('error', () => {});
    socket.on('close', () => resolve(sent));
  });
}

// The attacker is another local user (nobody), which only root can start; CI runs as root
// and must run this. As an ordinary user elsewhere it is skipped.
const NEEDS_ROOT = !AS_ROOT && process.env.CI !== 'true'
  ? 'needs root to play another local user' : false;

describe('PageGate', { skip: NEEDS_ROOT }, () => {
  let work, runtime, container, attacker, browser, context, page, openerPath, beside;
  const frames = [];

  before(async () => {
    work = tempDir('zv-page-gate-');
    runtime = tempDir('zv-page-gate-runtime-');  // 0700, ours: what $XDG_RUNTIME_DIR is
    const bin = join(work, 'bin');
    mkdirSync(bin);
    writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\nprintf "%s\\n" "$@" > "$ZV_OPENED.tmp" && ' +
                  'mv "$ZV_OPENED.tmp" "$ZV_OPENED"\nsleep 5\n', { mode: 0o755 });
    const tokenFile = join(work, 'host.token');
    writeFileSync(tokenFile, `${TOKEN}\n`, { mode: 0o600 });
    const besideFile = join(dirname(CONTAINER), 'debug.log');
    beside = existsSync(besideFile) ? statSync(besideFile).mtimeMs : null;

    attacker = await new Attacker().start();
    container = await new Container().start({
      configHome: work, stateHome: join(work, 'state'), account: ACCOUNT, tokenFile, nofile: 1024,
      args: ['--open'],
      env: { PATH: `${bin}:${process.env.PATH}`, XDG_RUNTIME_DIR: runtime, ZV_OPENED: join(work, 'opened') },
    });
    for (let i = 0; i < 100 && !existsSync(join(work, 'opened')); ++i) await new Promise((r) => setTimeout(r, 50));
    openerPath = readFileSync(join(work, 'opened')).toString().trim();
    browser = await launchBrowser();
    context = await browser.newContext();
    page = await context.newPage();
    page.on('websocket', (socket) => {
      socket.on('framesent', (frame) => frames.push({ sent: true, text: String(frame.payload) }));
      socket.on('framereceived', (frame) => frames.push({ sent: false, text: String(frame.payload) }));
    });
  });

  after(async () => {
    await browser?.close();
    await container?.stop();
    attacker?.stop();
    for (const dir of [work, runtime]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const waitForPage = (p = page) =>
    p.waitForFunction(() => document.getElementById('state')?.dataset.state === '0', null, { timeout: 20000 });
  const sessionKey = () => JSON.parse(frames.find((f) => f.text.includes('"op":"session"')).text).key;

  test('--open puts no secret on a command line, and what ps shows opens nothing', async () => {
    // xdg-open got the path of a page only we can read, which leads to the address.
    assert.ok(openerPath.startsWith(join(runtime, 'zevodederi') + '/'), openerPath);
    assert.equal(statSync(openerPath).mode & 0o777, 0o600);
    assert.equal(statSync(dirname(openerPath)).mode & 0o777, 0o700);
    assert.ok(readFileSync(openerPath).toString().includes(container.url));
    assert.ok(!commandLines().includes(container.ticket), 'the ticket is on a command line');

    // The other user reads the process list while xdg-open runs, and every file it names.
    const snooped = await attacker.ask('snoop');
    assert.ok(snooped.cmdlines.some((line) => line.includes(openerPath)), 'xdg-open was not seen');
    if (AS_ROOT) assert.equal(snooped.files[openerPath], 'EACCES');
    // ... and is first at the bridge with all of it.
    const attack = await attacker.ask(`attack ${new URL(container.origin).port}`);
    assert.equal(attack.opened, false);
    assert.ok(attack.tries > 0);
    assert.ok(attack.replies.every((r) => /"why":"unknown"/.test(r)), attack.replies.join('\n'));
  });

  test('the local user\'s page opens the bridge through that file, and its hello carries no token', async () => {
    await page.goto(`file://${openerPath}`);
    await waitForPage();
    assert.equal(await page.evaluate(() => location.href), `${container.origin}/`);
    const hello = JSON.parse(frames.find((f) => f.sent).text);
    assert.deepEqual(hello, { op: 'hello', ticket: container.ticket });
    const answer = JSON.parse(frames.find((f) => !f.sent && f.text.includes('"op":"hello"')).text);
    assert.deepEqual(answer.deployment, { uid: ACCOUNT });
    assert.match(sessionKey(), /^[0-9a-f]{64}$/);
    const secretPart = TOKEN.slice(TOKEN.indexOf(':') + 1);
    for (const frame of frames) assert.ok(!frame.text.includes(secretPart), `the token went to the page: ${frame.text}`);
    assert.ok(!commandLines().includes(container.ticket));
  });

  test('another user\'s server that the browser visits learns nothing that opens the bridge', async () => {
    const visit = await context.newPage();
    await visit.goto(`http://127.0.0.1:${attacker.port}/?target=${encodeURIComponent(container.origin)}`);
    await visit.waitForFunction(() => document.title === 'reported', null, { timeout: 15000 });
    await visit.close();
    const learned = await attacker.ask('learned');
    const report = JSON.parse(learned.reports[0]);
    // Its page, in the local user's browser, was told off by the browser itself.
    assert.equal(report.bridge.got.length, 0, JSON.stringify(report.bridge));
    assert.equal(report.fetch, 'opaque');
    assert.equal(report.frame, null);  // not framed, and not readable if it were
    const everything = JSON.stringify(learned);
    for (const secret of [container.ticket, sessionKey(), TOKEN]) {
      assert.ok(!everything.includes(secret), 'the other user learned a secret');
    }

    // With all of it, a forged Origin and any cookie, while the page is connected ...
    const port = new URL(container.origin).port;
    let attack = await attacker.ask(`attack ${port}`);
    assert.equal(attack.opened, false);
    assert.ok(attack.replies.every((r) => /"why":"busy"/.test(r)), attack.replies.join('\n'));
    // ... and once it is gone.
    await page.goto('about:blank');
    for (let i = 0; i < 100; ++i) {
      const probe = await tryBridge(Number(port), { hello: '{"op":"hello"}' });
      if (!probe.messages.join().includes('busy')) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    attack = await attacker.ask(`attack ${port}`);
    assert.equal(attack.opened, false);
    assert.ok(attack.replies.every((r) => /"why":"(unknown|used)"/.test(r)), attack.replies.join('\n'));
    // A plain client with the real secrets' shape but not their value, and a cookie.
    const forged = await tryBridge(Number(port), {
      hello: JSON.stringify({ op: 'hello', ticket: container.ticket }), cookie: `zv_page=${sessionKey()}`,
    });
    assert.equal(forged.opened, false, 'the used ticket opened it again');
    assert.match(forged.messages[0], /"why":"used"/);

    if (AS_ROOT) {
      const log = join(work, 'state', 'zevodederi', 'zevodederi-plugin-container.log');
      assert.equal((await attacker.ask(`read ${log}`)).error, 'EACCES');
      assert.equal((await attacker.ask(`read /proc/${container.pid}/environ`)).error, 'EACCES');
    }
    // The tab comes back to its page, which opens the bridge with the key it kept.
    await page.goto(`${container.origin}/`);
    await waitForPage();
  });

  test('after 2,000 idle connections and their close, the page loads within 1 s', async () => {
    const port = Number(new URL(container.origin).port);
    const flood = await idleConnections(port, 2000);
    assert.equal(await page.evaluate(() => document.getElementById('message').hidden), true,
                 'the page lost its bridge');
    // The container dropped old ones as new ones came, far below its 1,024 descriptors.
    assert.ok(flood.droppedByServer >= 1800, JSON.stringify(flood));
    const start = Date.now();
    await page.reload({ waitUntil: 'load' });
    const elapsed = Date.now() - start;
    console.log(`# page loaded ${elapsed} ms after 2,000 idle connections (${JSON.stringify(flood)})`);
    assert.ok(elapsed < 1000, `${elapsed} ms`);
    await waitForPage();
  });

  test('a large refused body costs the container less than 1 MB', async () => {
    const port = Number(new URL(container.origin).port);
    writeFileSync(`/proc/${container.pid}/clear_refs`, '5');  // the peak starts again from now
    const before = memoryOf(container.pid);
    const sent = [];
    for (const path of ['/', '/_bridge', '/index.html', '/']) sent.push(await largeBody(port, path, 256 << 20));
    const after = memoryOf(container.pid);
    const grew = after.peak - before.rss;
    console.log(`# 4 x 256 MB refused: peak ${after.peak} kB, ${grew} kB over ${before.rss} kB; sent ${sent.map((s) => s >> 20)} MB before the close`);
    assert.ok(grew < 1024, `${grew} kB`);
    for (const bytes of sent) assert.ok(bytes < 64 << 20, `${bytes >> 20} MB went in before the refusal`);
  });

  test('the host\'s log is private, under the state folder, and nothing is written beside the executable', async () => {
    const folder = join(work, 'state', 'zevodederi');
    const log = join(folder, 'zevodederi-plugin-container.log');
    assert.equal(statSync(folder).mode & 0o777, 0o700);
    assert.equal(statSync(log).mode & 0o777, 0o600);
    assert.match(readFileSync(log).toString(), /Registering global log handler/);
    const besideFile = join(dirname(CONTAINER), 'debug.log');
    assert.equal(existsSync(besideFile) ? statSync(besideFile).mtimeMs : null, beside);
    assert.equal(await container.stop(), 0);
  });
});

describe('--open without a browser that starts', () => {
  test('ends the container with exit status 4 and one line that says why', async () => {
    const work = tempDir('zv-no-browser-');
    const runtime = tempDir('zv-no-browser-runtime-');
    try {
      const bin = join(work, 'bin');
      mkdirSync(bin);
      // What xdg-open does when the browser it runs gives up at once.
      writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\nexit 3\n', { mode: 0o755 });
      const container = await new Container().start({
        configHome: work, args: ['--open'],
        env: { PATH: `${bin}:${process.env.PATH}`, XDG_RUNTIME_DIR: runtime },
      });
      assert.equal(await container.exited, 4);
      const lines = container.stderr.split('\n').filter((line) => /did not start/.test(line));
      assert.equal(lines.length, 1, container.stderr);
      assert.match(lines[0], /^zevodederi-plugin-container: the browser did not start \(xdg-open: .*3.*\)/);
      if (AS_ROOT) assert.match(lines[0], /browsers refuse root: run the host as yourself/);
    } finally {
      for (const dir of [work, runtime]) rmSync(dir, { recursive: true, force: true });
    }
  });
});
