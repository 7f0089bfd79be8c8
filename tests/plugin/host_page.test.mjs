// The host page end to end: Debian's Chromium (headless, through playwright-core) opens the
// page the real plug-in container serves; the container runs the real host module on a
// private Xvfb, signed in to a real Prosody with the real directory bot; zevodederi-client
// plays the helper. Every state is walked in English and in Arabic: what the page says,
// the names in its accessibility tree, and what its live region announces. Screenshots of
// each state go to $ZV_SCREENSHOT_DIR.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { text } from '../../web/strings.js';
import {
  Container, Directory, SCREENSHOTS, Xvfb, launchBrowser, runHelper, screenshot, tempDir,
  watchPage, writePolicy, rmSync,
} from './support.mjs';

const STATE = { DISCONNECTED: 0, STARTING: 1, REQUESTED_ACCESS_CODE: 2, RECEIVED_ACCESS_CODE: 3,
                CONNECTED: 4, DISCONNECTING: 5, ERROR: 6 };
// A time of day as the page writes it in the language's way ("02:32 PM", "١٤:٣٢").
const TIME = '[0-9٠-٩]{2}:[0-9٠-٩]{2}(?:[\\s\\u202f](?:AM|PM|ص|م))?';

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// The sentence |id| of |language|, its $1 a pattern (a time by default).
const pattern = (language, id, arg = TIME) =>
  new RegExp(`^${escape(text(language, id, '\u0000')).replace('\u0000', arg)}$`);

// Helpers over one page: its states, its announcements and its accessibility tree.
function pageProbe(page) {
  return {
    stateOf: () => page.locator('#state').getAttribute('data-state').then(Number),
    waitForState: (state, timeout = 30000) =>
      page.waitForFunction((s) => document.getElementById('state').dataset.state === String(s),
                           state, { timeout }),
    mark: () => page.evaluate(() => ({ states: window.seenStates.length, said: window.announced.length })),
    statesSince: async (mark) => (await page.evaluate(() => window.seenStates)).slice(mark.states),
    saidSince: async (mark) => (await page.evaluate(() => window.announced)).slice(mark.said),
    // Waits until the live region has said something matching |re| since |mark|.
    waitForSaid: (mark, re, timeout = 15000) =>
      page.waitForFunction(([from, source]) => window.announced.slice(from).some((s) => new RegExp(source).test(s)),
                           [mark.said, re.source], { timeout }),
    heading: () => page.locator('#state').textContent(),
    message: () => page.locator('#message').textContent(),
    // The status card as the accessibility tree has it.
    tree: () => page.locator('section.card').first().ariaSnapshot(),
    focused: () => page.evaluate(() => document.activeElement.id),
  };
}

describe('host page', () => {
  let xvfb, directory, container, browser, context, page, probe, work, configHome, helperToken;
  let helperJid;

  before(async () => {
    work = tempDir('zv-host-page-');
    configHome = tempDir('zv-host-page-config-');
    xvfb = await new Xvfb().start();
    directory = await new Directory().start();
    helperJid = `helper@${directory.domain}`;
    const hostToken = await directory.tokenFile('host', work);
    helperToken = await directory.tokenFile('helper', work, true);
    container = await new Container().start({
      display: xvfb.display, directory, account: `host@${directory.domain}`, tokenFile: hostToken,
      configHome,
    });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 900, height: 1000 } });
    // The page's own clock, which the expiry test moves on; it runs as usual otherwise.
    await context.clock.install();
    page = await context.newPage();
    await page.goto(container.url);
    await watchPage(page);
    probe = pageProbe(page);
  });

  after(async () => {
    await browser?.close();
    await container?.stop();
    await directory?.stop();
    xvfb?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
    if (configHome) rmSync(configHome, { recursive: true, force: true });
  });

  async function shareAndReadCode(language = 'en') {
    const from = await probe.mark();
    await page.getByRole('button', { name: text(language, 'share'), exact: true }).click();
    await probe.waitForState(STATE.RECEIVED_ACCESS_CODE);
    const code = (await page.locator('#access-code').textContent()).replace(/\s/g, '');
    return { code, from };
  }

  test('the idle page says so, offers Share and watch-only, and shows the NAT policy', async () => {
    await probe.waitForState(STATE.DISCONNECTED);
    assert.equal(await probe.heading(), 'Not sharing');
    await page.waitForFunction(() => document.getElementById('nat-policy').dataset.nat === 'true');
    assert.equal(await page.locator('#nat-policy').textContent(), 'Allowed');
    const tree = await probe.tree();
    assert.match(tree, /- button "Share"/);
    assert.match(tree, /- checkbox "Let my helper only watch"/);
    assert.doesNotMatch(tree, /Stop Sharing|Get a new code/);
    // An X11 desktop keeps every control of the local user's: nothing to warn about.
    assert.equal(await page.locator('#desktop-notice').isVisible(), false);
    await screenshot(page, '01-idle');
  });

  for (const language of ['en', 'ar']) {
    test(`a visit in ${language}: the code said digit by digit, watch-only, and the helper leaving`, async () => {
      await page.selectOption('#language', language);
      assert.equal(await page.evaluate(() => document.documentElement.dir), language === 'ar' ? 'rtl' : 'ltr');
      const { code, from } = await shareAndReadCode(language);
      assert.deepEqual(await probe.statesSince(from),
                       [STATE.STARTING, STATE.REQUESTED_ACCESS_CODE, STATE.RECEIVED_ACCESS_CODE]);
      assert.match(code, /^\d{12}$/);
      assert.match(await page.locator('#access-code').textContent(), /^\d{3} \d{3} \d{3} \d{3}$/);
      assert.match(await page.locator('#code-lifetime').textContent(), pattern(language, 'codeLifetime', '[45]:\\d\\d'));
      // Read as digits: the group named "Access code" holds them one by one, and the
      // grouped form is for the eyes only.
      const spelled = code.split('').join(' ');
      const group = await page.getByRole('group', { name: text(language, 'codeLabel') }).ariaSnapshot();
      assert.ok(group.includes(spelled), group);
      assert.ok(!group.includes(code.slice(0, 3) + ' '), group);
      // Said: each step, then the code digit by digit with the time it is good until.
      await probe.waitForSaid(from, new RegExp(escape(text(language, 'sayCode', spelled))));
      const said = await probe.saidSince(from);
      assert.equal(said[0], `${text(language, 'state1')}`);
      assert.equal(said[1], `${text(language, 'state2')}`);
      assert.match(said[2], new RegExp(`^${escape(text(language, 'state3'))}\\. ${escape(text(language, 'sayCode', spelled))} ` +
                                       escape(text(language, 'sayValidUntil', '\u0000')).replace('\u0000', TIME) + '$'));
      assert.equal(await probe.focused(), 'stop');
      assert.match(await probe.tree(), new RegExp(`- button "${escape(text(language, 'stop'))}"`));
      await screenshot(page, `02-code-${language}`);

      const helper = runHelper({ directory, tokenFile: helperToken, code, seconds: 5,
                                 snapshot: join(SCREENSHOTS, `03-host-screen-seen-by-helper-${language}.png`) });
      let mark = await probe.mark();
      await probe.waitForState(STATE.CONNECTED);
      assert.equal(await probe.heading(), text(language, 'state4', helperJid));
      assert.equal(await page.locator('#client').textContent(), text(language, 'sharedWith', helperJid));
      await probe.waitForSaid(mark, new RegExp(`^${escape(text(language, 'state4', helperJid))}\\.$`));
      // The local user's disconnect bar is on the display, in the page's language.
      const product = text(language, 'PRODUCT_NAME');
      let names = [];
      for (let i = 0; i < 50 && !names.includes(product); ++i) {
        names = await xvfb.windowNames();
        if (!names.includes(product)) await new Promise((r) => setTimeout(r, 100));
      }
      assert.ok(names.includes(product), `windows: ${names.join(', ')}`);
      await screenshot(page, `03-connected-${language}`);

      // Watch-only during the visit: the page says so, and so does its live region.
      mark = await probe.mark();
      const watchOnly = page.getByRole('checkbox', { name: text(language, 'watchOnly') });
      await watchOnly.check();
      assert.equal(await probe.heading(), text(language, 'state4watch', helperJid));
      await probe.waitForSaid(mark, new RegExp(`^${escape(text(language, 'sayWatchOnlyOn'))}$`));
      await screenshot(page, `03-watch-only-${language}`);
      await watchOnly.uncheck();
      await probe.waitForSaid(mark, new RegExp(`^${escape(text(language, 'sayWatchOnlyOff'))}$`));
      assert.equal(await probe.heading(), text(language, 'state4', helperJid));

      // The helper leaves: the page says when and why.
      mark = await probe.mark();
      assert.equal((await helper).code, 0);
      await probe.waitForState(STATE.DISCONNECTED);
      assert.match(await probe.message(), pattern(language, 'end_helper-left'));
      await probe.waitForSaid(mark, new RegExp(`^${escape(text(language, 'state0'))}\\. ` +
                                               pattern(language, 'end_helper-left').source.slice(1)));
      assert.equal(await probe.focused(), 'share');
      await screenshot(page, `04-helper-left-${language}`);
    });
  }

  test('Stop Sharing ends a visit, the page says so, and the log was fed without the code', async () => {
    await page.selectOption('#language', 'en');
    const { code } = await shareAndReadCode();
    const helper = runHelper({ directory, tokenFile: helperToken, code, seconds: 20 });
    await probe.waitForState(STATE.CONNECTED);
    const from = await probe.mark();
    await page.getByRole('button', { name: 'Stop Sharing' }).click();
    await probe.waitForState(STATE.DISCONNECTED);
    assert.deepEqual(await probe.statesSince(from), [STATE.DISCONNECTING, STATE.DISCONNECTED]);
    assert.match(await probe.message(), new RegExp(`^You stopped sharing at ${TIME}\\.$`));
    await probe.waitForSaid(from, new RegExp(`^Not sharing\\. You stopped sharing at ${TIME}\\.$`));
    await helper;
    await screenshot(page, '05-stopped');
    // The log panel, named in the page's language, was fed by the host.
    await page.locator('#log-panel summary').click();
    const log = page.getByRole('region', { name: 'Host log' });
    assert.match(await log.textContent(), /Connecting\.\.\./);
    assert.match(await log.textContent(), new RegExp(`Client ${helperJid} connected\\.`));
    assert.doesNotMatch(await log.textContent(), new RegExp(code));
    await page.selectOption('#language', 'ar');
    assert.equal(await page.getByRole('region', { name: 'سجل المضيف' }).count(), 1);
    await page.selectOption('#language', 'en');
    await screenshot(page, '05-log');
    await page.locator('#log-panel summary').click();
  });

  test('an expiring code is announced a minute ahead, then offers a new one', async () => {
    const { code, from } = await shareAndReadCode();
    // The directory gives five minutes.
    await page.clock.fastForward('04:01');
    await probe.waitForSaid(from, new RegExp(`^${escape(text('en', 'codeExpiresSoon'))}$`));
    assert.match(await page.locator('#code-lifetime').textContent(), /^Valid for 0:[0-5]\d$/);
    await page.clock.fastForward('01:00');
    await probe.waitForSaid(from, /^This access code has expired\. Get a new code/);
    assert.equal(await probe.heading(), 'This access code has expired');
    assert.equal(await probe.message(), 'Get a new code and read that one to your helper.');
    assert.equal(await page.locator('#code-lifetime').textContent(), 'This code has expired.');
    assert.equal(await probe.focused(), 'new-code');
    assert.match(await probe.tree(), /- button "Get a new code"/);
    await screenshot(page, '06-expired');
    await page.selectOption('#language', 'ar');
    assert.equal(await probe.heading(), text('ar', 'stateExpired'));
    assert.match(await probe.tree(), new RegExp(`- button "${text('ar', 'newCode')}"`));
    await page.selectOption('#language', 'en');

    const mark = await probe.mark();
    await page.getByRole('button', { name: 'Get a new code' }).click();
    await page.waitForFunction((old) => {
      const shown = document.getElementById('access-code').textContent.replace(/\s/g, '');
      return document.getElementById('state').dataset.state === '3' && shown && shown !== old;
    }, code);
    assert.deepEqual(await probe.statesSince(mark), [STATE.DISCONNECTING, STATE.DISCONNECTED,
      STATE.STARTING, STATE.REQUESTED_ACCESS_CODE, STATE.RECEIVED_ACCESS_CODE]);
    // The old code's end is not news: nothing said it stopped.
    assert.ok((await probe.saidSince(mark)).every((s) => !/stopped|Not sharing/.test(s)));
    assert.equal(await page.locator('#message').isHidden(), true);
    await page.getByRole('button', { name: 'Stop Sharing' }).click();
    await probe.waitForState(STATE.DISCONNECTED);
  });

  test('five wrong codes end the episode, and the page says why', async () => {
    const { code } = await shareAndReadCode();
    const wrong = code.slice(0, 7) + (code.slice(7) === '00000' ? '11111' : '00000');
    const from = await probe.mark();
    for (let attempt = 1; attempt <= 5; ++attempt) {
      const result = await runHelper({ directory, tokenFile: helperToken, code: wrong });
      assert.equal(result.code, 3, `attempt ${attempt}: ${result.output}`);
      if (attempt < 5) assert.equal(await probe.stateOf(), STATE.RECEIVED_ACCESS_CODE, `after attempt ${attempt}`);
    }
    await probe.waitForState(STATE.DISCONNECTED);
    assert.deepEqual(await probe.statesSince(from), [STATE.DISCONNECTING, STATE.DISCONNECTED]);
    assert.match(await probe.message(), pattern('en', 'end_too-many-attempts'));
  });

  test('a policy that turns NAT traversal off while connected ends the session and the page says why', async () => {
    const { code } = await shareAndReadCode();
    const helper = runHelper({ directory, tokenFile: helperToken, code, seconds: 30 });
    await probe.waitForState(STATE.CONNECTED);
    await writePolicy(configHome, false);
    await probe.waitForState(STATE.DISCONNECTED);
    await page.waitForFunction(() => document.getElementById('nat-policy').dataset.nat === 'false');
    assert.match(await probe.message(), pattern('en', 'end_policy'));
    assert.match(await page.locator('#nat-policy').textContent(), /^Blocked by your administrator’s policy/);
    await screenshot(page, '07-policy-off');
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
    await screenshot(second, '08-second-tab');
    await second.close();
    // The first page still drives the host.
    assert.equal(await probe.stateOf(), STATE.DISCONNECTED);
  });

  test('signalling lost while the code is shown changes nothing the user sees (the host signs in again to keep the code); the host program gone is said, in both languages', async () => {
    await shareAndReadCode();
    let from = await probe.mark();
    await directory.stop();
    await page.waitForTimeout(4000);
    assert.deepEqual(await probe.statesSince(from), []);
    await page.selectOption('#language', 'ar');
    await screenshot(page, '09-signalling-lost-ar');

    from = await probe.mark();
    await container.stop();
    await probe.waitForSaid(from, new RegExp(`^${escape(text('ar', 'stateHostGone'))}\\. ${escape(text('ar', 'hostGone'))}$`));
    assert.equal(await probe.heading(), text('ar', 'stateHostGone'));
    assert.equal(await probe.focused(), 'reload');
    const tree = await probe.tree();
    assert.match(tree, new RegExp(`- button "${text('ar', 'reload')}"`));
    assert.doesNotMatch(tree, new RegExp(`"${text('ar', 'share')}"`));
    await screenshot(page, '10-host-gone-ar');
    await page.selectOption('#language', 'en');
    assert.equal(await probe.heading(), 'The host program has stopped');
    assert.equal(await probe.message(), 'Start the host program again, then open the address it prints.');
  });
});

// A port on loopback that nothing listens on.
function closedPort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Each way sharing fails to start, with its own host: the page names the cause and what to
// do, in English, then again in Arabic after Try again.
describe('host page failures', () => {
  let xvfb, directory, browser, work;

  before(async () => {
    work = tempDir('zv-host-page-fail-');
    xvfb = await new Xvfb().start();
    directory = await new Directory().start();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await directory?.stop();
    xvfb?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const CASES = [
    // The page asks for the account; Enter in the token field shares.
    { name: 'the server refuses the token', reason: 'token-refused', typed: 'oauth2:not-a-token' },
    { name: 'the server cannot be reached', reason: 'server-unreachable',
      env: async () => ({ ZV_XMPP_PORT: String(await closedPort()) }) },
    { name: 'the directory refuses', reason: 'directory-refused',
      env: async () => ({ ZV_DIRECTORY_BOT_JID: `nobody.${directory.domain}` }) },
    // Stays in ERROR: there is nothing to disconnect from.
    { name: 'there is no display', reason: 'no-display', noDisplay: true,
      states: [STATE.STARTING, STATE.ERROR] },
  ];

  for (const c of CASES) {
    test(`${c.name}: the page says so and what to do`, async () => {
      const configHome = tempDir('zv-host-page-fail-config-');
      const container = new Container();
      const hostToken = c.typed ? null : await directory.tokenFile('host', work);
      await container.start({
        display: c.noDisplay ? null : xvfb.display, directory, configHome,
        account: c.typed ? null : `host@${directory.domain}`, tokenFile: hostToken,
        env: c.env ? await c.env() : {},
      });
      const page = await browser.newPage({ viewport: { width: 900, height: 900 } });
      try {
        await page.goto(container.url);
        await watchPage(page);
        const probe = pageProbe(page);
        await probe.waitForState(STATE.DISCONNECTED);
        for (const language of ['en', 'ar']) {
          await page.selectOption('#language', language);
          // Share, or Try again from a failure that stays (which first ends that episode).
          const retry = (await probe.stateOf()) === STATE.ERROR;
          const expected = [...(retry ? [STATE.DISCONNECTING, STATE.DISCONNECTED] : []),
                            ...(c.states || [STATE.STARTING, STATE.REQUESTED_ACCESS_CODE, STATE.ERROR,
                                             STATE.DISCONNECTING, STATE.DISCONNECTED])];
          const from = await probe.mark();
          if (c.typed) {
            if (language === 'en') {
              await page.getByLabel('Your account').fill(`host@${directory.domain}`);
              await page.getByLabel('Your sign-in token').fill(c.typed);
            }
            await page.getByLabel(text(language, 'token')).press('Enter');
          } else {
            await page.getByRole('button', { name: text(language, retry ? 'tryAgain' : 'share') }).click();
          }
          const sentence = text(language, `fail_${c.reason}`);
          await probe.waitForSaid(from, new RegExp(`${escape(sentence)}$`));
          await probe.waitForState(expected.at(-1));
          assert.deepEqual(await probe.statesSince(from), expected, language);
          assert.equal(await probe.message(), sentence);
          const heading = text(language, c.states ? 'state6' : 'state0');
          assert.equal(await probe.heading(), heading);
          assert.ok((await probe.saidSince(from)).includes(`${heading}. ${sentence}`), language);
          const tree = await probe.tree();
          assert.match(tree, new RegExp(`- button "${escape(text(language, c.states ? 'tryAgain' : 'share'))}"`));
          await screenshot(page, `11-failure-${c.reason}-${language}`);
        }
      } finally {
        await page.close();
        await container.stop();
        rmSync(configHome, { recursive: true, force: true });
      }
    });
  }

  test('without a deployment the page asks for the account, and the host’s exception texts reach it', async () => {
    const configHome = tempDir('zv-host-page-bare-');
    const container = await new Container().start({ display: xvfb.display, directory, configHome });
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
      await screenshot(page, '12-exception');
      // The printed address works once only.
      await page.close();
      const again = await browser.newPage();
      await again.goto(container.url);
      await again.waitForFunction(() => !document.getElementById('message').hidden);
      assert.equal(await again.locator('#message').textContent(),
                   'This address has been used already. Open the host page in the browser that first opened it, or restart the host program for a new address.');
    } finally {
      assert.equal(await container.stop(), 0);
      rmSync(configHome, { recursive: true, force: true });
    }
  });
});
