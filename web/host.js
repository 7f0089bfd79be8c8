// The local user's page: drives the host plug-in's scriptable object through the
// container's bridge, as a web application drives the plug-in in a browser.
//
// What the page shows is kept as values (the state, the reason a failure or a visit ended,
// the code and its expiry), so that changing the language says the same in the other one.
// Every change that matters is also said once in the polite live region #announcer.
import { PluginBridge } from './bridge.js';
import { LANGUAGES, text } from './strings.js';

const State = {
  DISCONNECTED: 0, STARTING: 1, REQUESTED_ACCESS_CODE: 2, RECEIVED_ACCESS_CODE: 3,
  CONNECTED: 4, DISCONNECTING: 5, ERROR: 6,
};
const MAX_LOG_LINES = 500;
// The code's end is announced this long before it comes.
const EXPIRY_WARNING_SECONDS = 60;

const $ = (id) => document.getElementById(id);
const ui = {
  state: $('state'), message: $('message'), share: $('share'), stop: $('stop'),
  newCode: $('new-code'), reload: $('reload'),
  credentials: $('credentials'), account: $('account'), token: $('token'),
  codeBlock: $('code-block'), code: $('access-code'), codeSpoken: $('access-code-spoken'),
  lifetime: $('code-lifetime'), helperBlock: $('helper-block'), client: $('client'),
  desktopNotice: $('desktop-notice'), watchOnly: $('watch-only'), watchOnlyBlock: $('watch-only-block'), nat: $('nat-policy'), log: $('log'), language: $('language'),
  announcer: $('announcer'),
};

const page = {
  language: localStorage.getItem('zv-language') || (navigator.language || 'en').slice(0, 2),
  state: null,
  natEnabled: null,
  deployment: null,
  client: '',
  code: '',
  expiresAt: 0,
  countdown: 0,
  warned: false,
  expired: false,
  watchOnly: false,
  // The kind of desktop this computer shares ("gnome", "wlroots" ...); what sharing it
  // takes from the local user is said before Share.
  desktop: '',
  // {id, arg, time}: what #message says, as a text id; null for nothing.
  message: null,
  // The host's page bridge closed: the host program has stopped.
  hostGone: false,
  // The plug-in gave no scriptable object.
  moduleFailed: false,
  // A new code is being fetched: the old episode's end is not news.
  renewing: false,
  // State changes are handled one after another, each to its end.
  queue: Promise.resolve(),
};
if (!LANGUAGES[page.language]) page.language = 'en';

const bridge = new PluginBridge(`ws://${location.host}/_bridge`);

function t(id, arg) { return text(page.language, id, arg); }

function formatTime(date) {
  return new Intl.DateTimeFormat(page.language, { hour: '2-digit', minute: '2-digit' }).format(date);
}

function setMessage(id, arg, time) { page.message = id ? { id, arg, time } : null; }

function messageText() {
  if (!page.message) return '';
  const { id, arg, time } = page.message;
  return t(id, time ? formatTime(time) : arg);
}

// Said once by a screen reader. The region is emptied first, so that the same words said
// twice are announced twice; the texts follow in the order given.
function announce(sentence) {
  ui.announcer.textContent = '';
  setTimeout(() => { ui.announcer.textContent = sentence; }, 0);
}

function sentence(...parts) {
  return parts.filter(Boolean).map((part) => (/[.!?…]$/.test(part) ? part : `${part}.`)).join(' ');
}

function applyLanguage() {
  document.documentElement.lang = page.language;
  document.documentElement.dir = t('@@bidi_dir');
  ui.language.value = page.language;
  for (const element of document.querySelectorAll('[data-text]')) {
    element.textContent = t(element.dataset.text);
  }
  document.title = `${t('title')} — ${t('PRODUCT_NAME')}`;
  render();
}

// Four groups of three digits, read one group at a time.
function groupCode(code) { return code.replace(/(\d{3})(?=\d)/g, '$1 '); }
// Digit by digit, as a screen reader should say it.
function spellCode(code) { return code.split('').join(' '); }

function formatRemaining(seconds) {
  const m = Math.floor(seconds / 60);
  const s = String(seconds % 60).padStart(2, '0');
  return `${m}:${s}`;
}

function remainingSeconds() { return Math.max(0, Math.round((page.expiresAt - Date.now()) / 1000)); }

function headingText() {
  const state = page.state;
  if (page.hostGone) return t('stateHostGone');
  if (state === null) return t('connecting');
  if (state === State.RECEIVED_ACCESS_CODE && page.expired) return t('stateExpired');
  if (state === State.CONNECTED) return t(page.watchOnly ? 'state4watch' : 'state4', page.client);
  return t(`state${state}`);
}

function renderLifetime() {
  if (!page.code) return;
  const remaining = remainingSeconds();
  ui.lifetime.textContent = remaining > 0 ? t('codeLifetime', formatRemaining(remaining))
                                          : t('codeExpired');
  ui.lifetime.classList.toggle('expired', remaining === 0);
  ui.code.classList.toggle('expired', remaining === 0);
}

// Each second while a code is shown: the warning a minute before it ends, then its end.
function tick() {
  if (page.state !== State.RECEIVED_ACCESS_CODE || !page.code) return;
  const remaining = remainingSeconds();
  if (remaining === 0 && !page.expired) {
    page.expired = true;
    setMessage('codeExpiredHelp');
    render();
    announce(sentence(t('stateExpired'), messageText()));
    ui.newCode.focus();
    return;
  }
  if (remaining > 0 && remaining <= EXPIRY_WARNING_SECONDS && !page.warned) {
    page.warned = true;
    announce(t('codeExpiresSoon'));
  }
  renderLifetime();
}

// What the local user loses on each kind of desktop, and the question it will ask; X11
// keeps everything and asks nothing.
const DESKTOP_NOTICES = {
  gnome: 'desktopGnome', wlroots: 'desktopWlroots', portal: 'desktopPortal',
  unsupported: 'desktopUnsupported',
};

function render() {
  const state = page.state;
  ui.state.dataset.state = state === null ? '' : String(state);
  ui.state.textContent = headingText();
  ui.message.textContent = messageText();
  ui.message.hidden = !page.message;

  const idle = state === State.DISCONNECTED;
  const error = state === State.ERROR;
  const usable = !page.hostGone && !page.moduleFailed && state !== null;
  ui.share.hidden = !usable || !(idle || error);
  ui.share.disabled = !usable || (!page.deployment && !ui.credentials.checkValidity());
  ui.share.textContent = error ? t('tryAgain') : t('share');
  ui.newCode.hidden = !(usable && state === State.RECEIVED_ACCESS_CODE && page.expired);
  ui.stop.hidden = !usable || !(state === State.REQUESTED_ACCESS_CODE ||
                                state === State.RECEIVED_ACCESS_CODE || state === State.CONNECTED);
  ui.reload.hidden = !page.hostGone;
  // A deployment's account needs no form; disabled fields are not checked either.
  ui.credentials.hidden = !!page.deployment || !usable || !(idle || error);
  ui.account.disabled = ui.token.disabled = !!page.deployment;

  ui.codeBlock.hidden = state !== State.RECEIVED_ACCESS_CODE || !usable;
  ui.code.textContent = groupCode(page.code);
  ui.codeSpoken.textContent = spellCode(page.code);
  renderLifetime();

  ui.helperBlock.hidden = state !== State.CONNECTED || !usable;
  ui.client.textContent = t('sharedWith', page.client);

  const notice = DESKTOP_NOTICES[page.desktop];
  ui.desktopNotice.hidden = !usable || !(idle || error) || !notice;
  ui.desktopNotice.textContent = notice ? t(notice) : '';

  ui.watchOnly.checked = page.watchOnly;
  ui.watchOnlyBlock.hidden = !usable;

  ui.nat.dataset.nat = page.natEnabled === null ? '' : String(page.natEnabled);
  ui.nat.textContent = page.natEnabled === null ? t('natUnknown')
                                                 : page.natEnabled ? t('natOn') : t('natOff');
  ui.nat.classList.toggle('blocked', page.natEnabled === false);
}

function onStateChanged(state) {
  page.queue = page.queue.then(() => handleState(state)).catch(() => {});
}

async function handleState(state) {
  const previous = page.state;
  // Read now: a new code's request goes on as soon as the state is DISCONNECTED.
  const renewing = page.renewing;
  page.state = state;
  let say = '';
  if (state === State.STARTING) {
    setMessage(null);
    page.expired = false;
    page.warned = false;
  }
  if (state === State.RECEIVED_ACCESS_CODE) {
    try {
      page.code = await bridge.get('accessCode');
      const lifetime = await bridge.get('accessCodeLifetime');
      page.expiresAt = Date.now() + lifetime * 1000;
      clearInterval(page.countdown);
      page.countdown = setInterval(tick, 1000);
      say = sentence(headingText(), t('sayCode', spellCode(page.code)),
                     t('sayValidUntil', formatTime(new Date(page.expiresAt))));
    } catch (error) {
      setMessage('hostRefused', error.message);
    }
  } else if (state !== State.CONNECTED) {
    clearInterval(page.countdown);
    page.code = '';
  }
  if (state === State.CONNECTED) {
    try { page.client = await bridge.get('client'); } catch { page.client = ''; }
  } else if (state === State.DISCONNECTED) {
    page.client = '';
    // The end of an episode, unless it was only the page starting up.
    if (previous !== null && previous !== State.DISCONNECTED && !renewing) {
      const ending = await bridge.get('endReason').catch(() => '');
      // A failure keeps the words that said what failed.
      if (ending && ending !== 'failed') setMessage(`end_${ending}`, undefined, new Date());
    }
  } else if (state === State.ERROR) {
    const reason = await bridge.get('errorReason').catch(() => '');
    setMessage(reason && LANGUAGES.en[`fail_${reason}`] ? `fail_${reason}` : 'errorGeneric');
  }
  render();
  const quiet = renewing && state === State.DISCONNECTED;
  if (state !== previous && !quiet) announce(say || sentence(headingText(), messageText()));
  // Keep the keyboard where the next action is.
  if (state !== previous && !quiet) {
    if (state === State.RECEIVED_ACCESS_CODE || state === State.CONNECTED) ui.stop.focus();
    else if (state === State.DISCONNECTED || state === State.ERROR) ui.share.focus();
  }
}

function onNatPolicyChanged(enabled) {
  page.natEnabled = enabled;
  render();
}

function logDebugInfo(line) {
  const lines = ui.log.textContent ? ui.log.textContent.split('\n') : [];
  lines.push(String(line).replace(/\n$/, ''));
  ui.log.textContent = lines.slice(-MAX_LOG_LINES).join('\n');
  if ($('log-panel').open) ui.log.scrollTop = ui.log.scrollHeight;
}

// The host's own window texts, for its next episode.
function localize(id) { return t(id); }

async function share() {
  setMessage(null);
  render();
  const uid = page.deployment ? page.deployment.uid : ui.account.value.trim();
  // A deployment's token stays in the container, which adds it to the call.
  const args = page.deployment ? [uid] : [uid, ui.token.value.trim()];
  try {
    if (page.state === State.ERROR) await bridge.invoke('disconnect');
    await waitForState(State.DISCONNECTED);
    await bridge.invoke('localize', [localize]);
    await bridge.invoke('connect', args);
  } catch (error) {
    setMessage('hostRefused', error.message);
    render();
    announce(messageText());
  }
}

// The code on screen has run out: end that episode quietly and start the next.
async function newCode() {
  page.renewing = true;
  try {
    await bridge.invoke('disconnect');
    await waitForState(State.DISCONNECTED);
  } catch {
    // The host went away; its closing says so.
  } finally {
    page.renewing = false;
  }
  await share();
}

function waitForState(wanted) {
  return new Promise((resolve) => {
    const check = () => (page.state === wanted ? resolve() : setTimeout(check, 50));
    check();
  });
}

async function stop() {
  try {
    await bridge.invoke('disconnect');
  } catch (error) {
    setMessage('hostRefused', error.message);
    render();
  }
}

async function setWatchOnly() {
  page.watchOnly = ui.watchOnly.checked;
  render();
  announce(t(page.watchOnly ? 'sayWatchOnlyOn' : 'sayWatchOnlyOff'));
  try {
    await bridge.set('watchOnly', page.watchOnly);
  } catch (error) {
    setMessage('hostRefused', error.message);
    render();
  }
}

function onHostGone() {
  clearInterval(page.countdown);
  page.hostGone = true;
  setMessage('hostGone');
  render();
  announce(sentence(headingText(), messageText()));
  ui.reload.focus();
}

async function start() {
  applyLanguage();
  ui.language.addEventListener('change', () => {
    page.language = ui.language.value;
    localStorage.setItem('zv-language', page.language);
    applyLanguage();
    if (page.state !== null && !page.hostGone) bridge.invoke('localize', [localize]).catch(() => {});
  });
  // Share submits the sign-in form, so Enter in either field shares too.
  ui.credentials.addEventListener('submit', (event) => { event.preventDefault(); share(); });
  ui.credentials.addEventListener('input', render);
  ui.stop.addEventListener('click', stop);
  ui.newCode.addEventListener('click', newCode);
  ui.reload.addEventListener('click', () => location.reload());
  ui.watchOnly.addEventListener('change', setWatchOnly);

  let hello;
  try {
    hello = await bridge.open();
  } catch (error) {
    if (error.refused) {
      const refusal = { busy: 'refused', used: 'addressUsed', unknown: 'notThisPage' }[error.why];
      setMessage(refusal || 'refused');
      document.body.classList.add('refused');
      render();
      announce(messageText());
    } else {
      onHostGone();
    }
    return;
  }
  bridge.addEventListener('closed', onHostGone);
  page.deployment = hello.deployment || null;
  if (hello.error) {
    page.moduleFailed = true;
    page.state = State.ERROR;
    setMessage('moduleFailed');
    render();
    announce(sentence(headingText(), messageText()));
    return;
  }
  await bridge.set('onStateChanged', onStateChanged);
  await bridge.set('onNatTraversalPolicyChanged', onNatPolicyChanged);
  await bridge.set('logDebugInfo', logDebugInfo);
  await bridge.invoke('localize', [localize]);
  page.watchOnly = await bridge.get('watchOnly').catch(() => false) === true;
  page.desktop = await bridge.get('desktop').catch(() => '');
  onStateChanged(await bridge.get('state'));
}

start();
