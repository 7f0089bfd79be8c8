// Fixtures for the host page's end-to-end tests: a private Xvfb, Prosody with the
// directory bot (deploy/directory/start.sh), the real plug-in container, Debian's
// Chromium through playwright-core, and zevodederi-client as the helper. Everything a
// fixture starts it also stops; a service that cannot start fails the test.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, writeFileSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const run = promisify(execFile);

export const SOURCE_DIR = process.env.ZV_SOURCE_DIR;
export const BUILD_DIR = process.env.ZV_BUILD_DIR;
export const CONTAINER = process.env.ZV_PLUGIN_CONTAINER;
export const CLIENT = process.env.ZV_CLIENT;
export const DIRECTORY_BOT = process.env.ZV_DIRECTORY_BOT;
export const SCREENSHOTS = process.env.ZV_SCREENSHOT_DIR || join(tmpdir(), 'zv-host-page-screens');

export function tempDir(prefix) { return mkdtempSync(join(tmpdir(), prefix)); }

// Resolves with the first line of |stream| that matches |pattern|, or rejects after |ms|.
function waitForLine(stream, pattern, ms, what) {
  return new Promise((resolve, reject) => {
    let buffer = '';
    const timer = setTimeout(() => reject(new Error(`${what}: nothing in ${ms} ms (${buffer.slice(-300)})`)), ms);
    stream.on('data', (chunk) => {
      buffer += chunk.toString();
      const lines = buffer.split('\n');
      for (const line of lines) {
        const match = line.match(pattern);
        if (match) {
          clearTimeout(timer);
          resolve(match);
          return;
        }
      }
    });
  });
}

export class Xvfb {
  async start() {
    this.process = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
                         { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    const match = await waitForLine(this.process.stdio[3], /^(\d+)/, 10000, 'Xvfb');
    this.display = `:${match[1]}`;
    return this;
  }
  // Names of the top-level windows on the display.
  async windowNames() {
    const { stdout } = await run('xwininfo', ['-root', '-tree', '-display', this.display]);
    return [...stdout.matchAll(/0x[0-9a-f]+ "([^"]*)"/g)].map((m) => m[1]);
  }
  stop() { this.process?.kill('SIGTERM'); }
}

// Prosody with the directory bot, and two accounts: the host's user and the helper.
export class Directory {
  async start() {
    // The page shares more often than one person would in five minutes.
    const { stdout } = await run(join(SOURCE_DIR, 'deploy/directory/start.sh'),
                                 ['--bot', DIRECTORY_BOT, '--owner-pid', String(process.pid),
                                  '--max-ids-per-account', '50']);
    this.values = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split(/=(.*)/s).slice(0, 2)));
    this.dir = this.values.PROSODY_DIR;
    for (const user of ['host', 'helper']) {
      await run(join(SOURCE_DIR, 'deploy/prosody/add-account'), [this.dir, user]);
    }
    return this;
  }
  get domain() { return this.values.PROSODY_DOMAIN; }
  // A token file for |user|, readable by its owner only: "oauth2:TOKEN" as the container
  // takes it, or the bare token (|bare|).
  async tokenFile(user, folder, bare = false) {
    const { stdout } = await run(join(SOURCE_DIR, 'deploy/prosody/issue-token'),
                                 [this.dir, `${user}@${this.domain}`, '3600']);
    const file = join(folder, `${user}.token`);
    writeFileSync(file, `${bare ? '' : 'oauth2:'}${stdout.trim()}\n`, { mode: 0o600 });
    return file;
  }
  // What the host's and the helper's programs need to find the server and the bot.
  env() {
    return {
      ZV_XMPP_HOST: '127.0.0.1',
      ZV_XMPP_PORT: this.values.PROSODY_PORT,
      ZV_XMPP_CA_FILE: this.values.PROSODY_CA,
      ZV_DIRECTORY_BOT_JID: this.values.DIRECTORY_JID,
      ZV_LOGGING_BOT_JID: this.values.DIRECTORY_JID,
      ZV_ICE_LOCAL_ADDRESSES: '127.0.0.1',
    };
  }
  async stop() {
    if (this.dir) await run(join(SOURCE_DIR, 'deploy/directory/stop.sh'), [this.dir]).catch(() => {});
  }
}

export class Container {
  // |account| and |tokenFile| may be null: the page then asks for them. Without |display|
  // the host has no desktop at all. |stateHome| gets the host's log (default:
  // |configHome|); |args| and |env| are added; |nofile| runs it under that descriptor limit.
  async start({ display, directory, account, tokenFile, configHome, stateHome, args = [], env = {},
                nofile = null }) {
    const argv = ['--port', '0', ...args];
    if (account) argv.push('--account', account, '--token-file', tokenFile);
    const [command, commandArgs] = nofile
      ? ['prlimit', [`--nofile=${nofile}:${nofile}`, '--', CONTAINER, ...argv]]
      : [CONTAINER, argv];
    const environment = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: configHome,
                          XDG_STATE_HOME: stateHome || configHome, ...directory?.env(), ...env };
    if (!display) {
      delete environment.DISPLAY;
      delete environment.WAYLAND_DISPLAY;
    }
    this.process = spawn(command, commandArgs, { env: environment, stdio: ['ignore', 'pipe', 'pipe'] });
    this.stderr = '';
    this.process.stderr.on('data', (chunk) => { this.stderr += chunk.toString(); });
    this.exited = new Promise((resolve) => this.process.on('exit', (code) => resolve(code)));
    const match = await Promise.race([
      waitForLine(this.process.stdout, /^(http:\/\/127\.0\.0\.1:\d+\/#ticket=[0-9a-f]+)$/, 15000, 'container'),
      this.exited.then((code) => { throw new Error(`container exited ${code}: ${this.stderr}`); }),
    ]);
    this.url = match[1];
    this.origin = new URL(this.url).origin;
    this.ticket = this.url.slice(this.url.indexOf('=') + 1);
    return this;
  }
  get pid() { return this.process.pid; }
  async stop() {
    if (!this.process || this.process.exitCode !== null) return this.process?.exitCode;
    this.process.kill('SIGTERM');
    return this.exited;
  }
}

export async function launchBrowser() {
  const executablePath = process.env.ZV_CHROMIUM || 'chromium';
  return chromium.launch({
    executablePath: executablePath.includes('/') ? executablePath : (await run('which', [executablePath])).stdout.trim(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// The helper: zevodederi-client, headless, with the access code the page shows (given in a
// file of its own, never on the command line). Resolves with its exit code and output;
// |seconds| is how long it watches after the first picture; |snapshot| is where it saves
// the last picture of the host's screen it decoded.
let codeFiles = 0;
export function runHelper({ directory, tokenFile, code, seconds = 1, snapshot = null }) {
  const codeFile = join(dirname(tokenFile), `code-${process.pid}-${++codeFiles}`);
  writeFileSync(codeFile, `${code}\n`, { mode: 0o600 });
  return new Promise((resolve) => {
    const child = spawn(CLIENT, [
      '--server', `127.0.0.1:${directory.values.PROSODY_PORT}`, '--jid', `helper@${directory.domain}`,
      '--token-file', tokenFile, '--ca-file', directory.values.PROSODY_CA,
      '--directory', directory.values.DIRECTORY_JID, '--access-code-file', codeFile,
      '--headless', '--seconds', String(seconds),
      ...(snapshot ? ['--snapshot', snapshot] : []),
    ], { env: { ...process.env, ...directory.env() }, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (c) => { output += c; });
    child.stderr.on('data', (c) => { output += c; });
    child.on('exit', (codeOut) => {
      rmSync(codeFile, { force: true });
      resolve({ code: codeOut, output });
    });
    resolve.child = child;
  });
}

export function writePolicy(configHome, value) {
  const dir = join(configHome, 'zevodederi');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'policy.json.tmp'), JSON.stringify({ RemoteAccessHostFirewallTraversal: value }));
  // Renamed into place, as an administrator's tool would write it.
  return run('mv', [join(dir, 'policy.json.tmp'), join(dir, 'policy.json')]);
}

// Records on |page| every state the page shows (window.seenStates) and every sentence its
// live region announces (window.announced), from now on.
export function watchPage(page) {
  return page.evaluate(() => {
    window.seenStates = [];
    window.announced = [];
    const state = document.getElementById('state');
    new MutationObserver(() => {
      const value = state.dataset.state;
      if (value !== '' && window.seenStates.at(-1) !== Number(value)) window.seenStates.push(Number(value));
    }).observe(state, { attributes: true, attributeFilter: ['data-state'] });
    const announcer = document.getElementById('announcer');
    new MutationObserver(() => {
      if (announcer.textContent) window.announced.push(announcer.textContent);
    }).observe(announcer, { childList: true, characterData: true, subtree: true });
  });
}

export async function screenshot(page, name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`), fullPage: true });
}

export { rmSync, existsSync, dirname };
