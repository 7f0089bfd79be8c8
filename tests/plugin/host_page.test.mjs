// The host page end to end: Debian's Chromium (headless, through playwright-core) opens the
// page the real plug-in container serves; the container runs the real host module on a
// private Xvfb, signed in to a real Prosody with the real directory bot; zevodederi-client
// plays the helper. Screenshots of each state go to $ZV_SCREENSHOT_DIR.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  Container, Directory, SCREENSHOTS, Xvfb, launchBrowser, runHelper, screenshot, tempDir,
  writePolicy, rmSync,
} from './support.mjs';

const STATE = { DISCONNECTED: 0, STARTING: 1, REQUESTED_ACCESS_CODE: 2, RECEIVED_ACCESS_CODE: 3,
                CONNECTED: 4, DISCONNECTING: 5, ERROR: 6 };

describe('host page', () => {
  let xvfb, directory, container, browser, context, page, work, configHome, helperToken;

  before(async () => {
    work = tempDir('zv-host-page-');
    configHome = tempDir('zv-host-page-config-');
    xvfb = await new Xvfb().start();
    directory = await new Directory().start();
    const hostToken = await directory.tokenFile('host', work);
    helperToken = await directory.tokenFile('helper', work, true);
    container = await new Container().start({
      display: xvfb.display, directory, account: `host@${directory.domain}`, tokenFile: hostToken,
      configHome,
    });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 900, height: 900 } });
    page = await context.newPage();
    await page.goto(container.url);
    // Every state the page shows, in order.
    await page.evaluate(() => {
      window.seenStates = [];
      const state = document.getElementById('state');
      new MutationObserver(() => {
        const value = state.dataset.state;
        if (value !== '' && window.seenStates.at(-1) !== Number(value)) window.seenStates.push(Number(value));
      }).observe(state, { attributes: true, attributeFilter: ['data-state'] });
    });
  });

  after(async () => {
    await browser?.close();
    await container?.stop();
    await directory?.stop();
    xvfb?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
    if (configHome) rmSync(configHome, { recursive: true, force: true });
  });

  const stateOf = () => page.locator('#state').getAttribute('data-state').then(Number);
  const waitForState = (state, timeout = 30000) =>
    page.waitForFunction((s) => document.getElementById('state').dataset.state === String(s), state,
                         { timeout });
  const seenSince = async (mark) => (await page.evaluate(() => window.seenStates)).slice(mark);
  const mark = () => page.evaluate(() => window.seenStates.length);

  async function shareAndReadCode() {
    const from = await mark();
    await page.locator('#share').click();
    await waitForState(STATE.RECEIVED_ACCESS_CODE);
    const code = (await page.locator('#access-code').textContent()).replace(/\s/g, '');
    return { code, states: await seenSince(from) };
  }

  test('the idle page says so and shows the NAT policy', async () => {
    await waitForState(STATE.DISCONNECTED);
    assert.equal(await page.locator('#state').textContent(), 'Not sharing');
    await page.waitForFunction(() => document.getElementById('nat-policy').dataset.nat === 'true');
    assert.equal(await page.locator('#nat-policy').textContent(), 'Allowed');
    await screenshot(page, '01-idle');
  });

  test('Share gets a 12-digit code from the directory, then a helper connects and Stop Sharing ends it', async () => {
    const { code, states } = await shareAndReadCode();
    assert.deepEqual(states, [STATE.STARTING, STATE.REQUESTED_ACCESS_CODE, STATE.RECEIVED_ACCESS_CODE]);
    assert.match(code, /^\d{12}$/);
    assert.match(await page.locator('#access-code').textContent(), /^\d{3} \d{3} \d{3} \d{3}$/);
    assert.match(await page.locator('#code-lifetime').textContent(), /^Valid for [45]:\d\d$/);
    assert.match(await page.locator('#access-code').getAttribute('aria-label'), /^Access code: (\d ){11}\d$/);
    // The Stop button has the keyboard now.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'stop');
    await screenshot(page, '02-code');

    const helper = runHelper({ directory, tokenFile: helperToken, code, seconds: 20 });
    await waitForState(STATE.CONNECTED);
    assert.equal(await page.locator('#state').textContent(), `Sharing with helper@${directory.domain}`);
    assert.equal(await page.locator('#client').textContent(),
                 `Your desktop is being shared with helper@${directory.domain}.`);
    // The local user's disconnect bar is on the display.
    let names = [];
    for (let i = 0; i < 50 && !names.includes('Zevodederi'); ++i) {
      names = await xvfb.windowNames();
      if (!names.includes('Zevodederi')) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(names.includes('Zevodederi'), `windows: ${names.join(', ')}`);
    await screenshot(page, '03-connected');

    const from = await mark();
    await page.getByRole('button', { name: 'Stop Sharing' }).click();
    await waitForState(STATE.DISCONNECTED);
    assert.deepEqual(await seenSince(from), [STATE.DISCONNECTING, STATE.DISCONNECTED]);
    await helper;
    names = await xvfb.windowNames();
    await screenshot(page, '04-stopped');
    // The log panel was fed by the host.
    await page.locator('#log-panel summary').click();
    assert.match(await page.locator('#log').textContent(), /Connecting\.\.\./);
    assert.match(await page.locator('#log').textContent(), new RegExp(`Client helper@${directory.domain} connected\\.`));
    assert.doesNotMatch(await page.locator('#log').textContent(), new RegExp(code));
    await screenshot(page, '05-log');
    await page.locator('#log-panel summary').click();
  });

  test('five wrong codes end the episode', async () => {
    const { code } = await shareAndReadCode();
    const wrong = code.slice(0, 7) + (code.slice(7) === '00000' ? '11111' : '00000');
    const from = await mark();
    for (let attempt = 1; attempt <= 5; ++attempt) {
      const result = await runHelper({ directory, tokenFile: helperToken, code: wrong });
      assert.equal(result.code, 3, `attempt ${attempt}: ${result.output}`);
      if (attempt < 5) assert.equal(await stateOf(), STATE.RECEIVED_ACCESS_CODE, `after attempt ${attempt}`);
    }
    await waitForState(STATE.DISCONNECTED);
    assert.deepEqual(await seenSince(from), [STATE.DISCONNECTING, STATE.DISCONNECTED]);
  });

  test('a policy that turns NAT traversal off while connected ends the session and the page says why', async () => {
    const { code } = await shareAndReadCode();
    const helper = runHelper({ directory, tokenFile: helperToken, code, seconds: 30 });
    await waitForState(STATE.CONNECTED);
    await writePolicy(configHome, false);
    await waitForState(STATE.DISCONNECTED);
    await page.waitForFunction(() => document.getElementById('nat-policy').dataset.nat === 'false');
    assert.match(await page.locator('#message').textContent(), /administrator’s policy no longer allows/);
    assert.match(await page.locator('#nat-policy').textContent(), /^Blocked by your administrator’s policy/);
    await screenshot(page, '06-policy-off');
    await helper;
    await writePolicy(configHome, true);
    await page.waitForFunction(() => document.getElementById('nat-policy').dataset.nat === 'true');
  });

  test('a second tab is refused clearly', async () => {
    const second = await context.newPage();
    await second.goto(container.origin + '/');
    await second.waitForFunction(() => !document.getElementById('message').hidden);
    assert.equal(await second.locator('#message').textContent(),
                 'This host is already open in another tab or window. Close this one and use that.');
    await screenshot(second, '07-second-tab');
    await second.close();
    // The first page still drives the host.
    assert.equal(await stateOf(), STATE.DISCONNECTED);
  });

  test('the page and the host speak Arabic, right to left, and the helper leaving ends the episode', async () => {
    await page.selectOption('#language', 'ar');
    assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
    assert.equal(await page.locator('#state').textContent(), 'لا توجد مشاركة');
    const { code } = await shareAndReadCode();
    assert.match(code, /^\d{12}$/);
    await screenshot(page, '08-arabic-code');
    mkdirSync(SCREENSHOTS, { recursive: true });
    // What the helper saw of the host's screen: the disconnect bar, in Arabic.
    const helper = runHelper({ directory, tokenFile: helperToken, code, seconds: 3,
                               snapshot: join(SCREENSHOTS, '08-host-screen-seen-by-helper.png') });
    await waitForState(STATE.CONNECTED);
    // The host's window took the page's translation.
    let names = [];
    for (let i = 0; i < 50 && !names.includes('زيفوديديري'); ++i) {
      names = await xvfb.windowNames();
      if (!names.includes('زيفوديديري')) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(names.includes('زيفوديديري'), `windows: ${names.join(', ')}`);
    // The helper leaving ends the episode.
    assert.equal((await helper).code, 0);
    await waitForState(STATE.DISCONNECTED);
    await page.selectOption('#language', 'en');
  });

  test('signalling lost while the code is shown: ERROR, then the episode ends', async () => {
    await shareAndReadCode();
    const from = await mark();
    await directory.stop();
    await waitForState(STATE.DISCONNECTED);
    assert.deepEqual(await seenSince(from), [STATE.ERROR, STATE.DISCONNECTING, STATE.DISCONNECTED]);
    assert.equal(await page.locator('#message').textContent(),
                 'The connection to the server was lost, so that access code no longer works. Share again for a new one.');
    await screenshot(page, '09-signalling-lost');
  });
});

describe('host page without a deployment', () => {
  test('the page asks for the account, and the host’s exception texts reach it', async () => {
    const work = tempDir('zv-host-page-bare-');
    const xvfb = await new Xvfb().start();
    const directory = await new Directory().start();
    const container = await new Container().start({ display: xvfb.display, directory, configHome: work });
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage({ viewport: { width: 900, height: 800 } });
      await page.goto(container.url);
      await page.waitForFunction(() => document.getElementById('state').dataset.state === '0');
      assert.equal(await page.getByRole('button', { name: 'Share' }).isDisabled(), true);
      await page.getByLabel('Your account').fill(`host@${directory.domain}`);
      await page.getByLabel('Your sign-in token').fill('oauth2:');
      await page.getByRole('button', { name: 'Share' }).click();
      await page.waitForFunction(() => !document.getElementById('message').hidden);
      assert.equal(await page.locator('#message').textContent(),
                   'The host refused: connect: auth_service_with_token argument has empty token');
      await screenshot(page, '10-exception');
      // The printed address works once only.
      await page.close();
      const again = await browser.newPage();
      await again.goto(container.url);
      await again.waitForFunction(() => !document.getElementById('message').hidden);
      assert.equal(await again.locator('#message').textContent(),
                   'This address has been used already. Open the host page in the browser that first opened it, or restart the host program for a new address.');
    } finally {
      await browser.close();
      assert.equal(await container.stop(), 0);
      await directory.stop();
      xvfb.stop();
      rmSync(work, { recursive: true, force: true });
    }
  });
});
