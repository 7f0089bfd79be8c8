// The local user at the host page, for the client's end-to-end tests and the demo's
// --auto run: opens the page the plug-in container printed in Debian's Chromium (headless,
// through playwright-core) and does what it is told. The first line on standard input is
// the address (it carries a one-use secret, so it is never an argument, where `ps` shows it
// to every local user); then one command a line, each answered with one line on standard
// output:
//
//   share   presses Share and answers "code DIGITS" once the page shows the access code
//   stop    presses Stop Sharing and answers "stopped" once the page is idle again
//   idle    answers "idle" once the page is idle (not sharing)
//   state   answers "state N" (the page's state number)
//   watch on|off  ticks or clears the page's "only watch" box, answering "watch on|off"
//   notice  answers "notice TEXT" once the page is idle: what it says about this desktop
//           before Share ("notice" alone when it says nothing)
//
// A command that fails answers "error TEXT". Ends at the end of its input.
//
//   node host_page_driver.mjs      (ADDRESS, then commands, on standard input)
import { createInterface } from 'node:readline';
import { launchBrowser } from '../plugin/support.mjs';

const STATE = { DISCONNECTED: 0, RECEIVED_ACCESS_CODE: 3 };
const input = createInterface({ input: process.stdin })[Symbol.asyncIterator]();
const url = (await input.next()).value?.trim();
if (!url) {
  console.error('usage: node host_page_driver.mjs, with the address as the first line of its input');
  process.exit(1);
}

const browser = await launchBrowser();
const page = await (await browser.newContext({ viewport: { width: 900, height: 900 } })).newPage();
await page.goto(url);

const waitForState = (state, timeout = 30000) =>
  page.waitForFunction((s) => document.getElementById('state').dataset.state === String(s), state,
                       { timeout });

const commands = {
  async share() {
    await waitForState(STATE.DISCONNECTED);
    await page.locator('#share').click();
    await waitForState(STATE.RECEIVED_ACCESS_CODE);
    return `code ${(await page.locator('#access-code').textContent()).replace(/\s/g, '')}`;
  },
  async stop() {
    await page.getByRole('button', { name: 'Stop Sharing' }).click();
    await waitForState(STATE.DISCONNECTED);
    return 'stopped';
  },
  async idle() {
    await waitForState(STATE.DISCONNECTED);
    return 'idle';
  },
  async notice() {
    await waitForState(STATE.DISCONNECTED);
    const notice = page.locator('#desktop-notice');
    return (await notice.isVisible()) ? `notice ${await notice.textContent()}` : 'notice';
  },
  async state() {
    return `state ${await page.locator('#state').getAttribute('data-state')}`;
  },
  async 'watch on'() { return setWatchOnly(true); },
  async 'watch off'() { return setWatchOnly(false); },
};

async function setWatchOnly(on) {
  await page.locator('#watch-only').setChecked(on);
  return `watch ${on ? 'on' : 'off'}`;
}

console.log('ready');
for await (const line of { [Symbol.asyncIterator]: () => input }) {
  const command = commands[line.trim()];
  let answer;
  try {
    answer = command ? await command() : `error unknown command '${line.trim()}'`;
  } catch (e) {
    answer = `error ${String(e.message).split('\n')[0]}`;
  }
  console.log(answer);
}
await browser.close();
