// The local user's page: drives the host plug-in's scriptable object through the
// container's bridge, as a web application drives the plug-in in a browser.
import { PluginBridge } from './bridge.js';
import { LANGUAGES, text } from './strings.js';

const State = {
  DISCONNECTED: 0, STARTING: 1, REQUESTED_ACCESS_CODE: 2, RECEIVED_ACCESS_CODE: 3,
  CONNECTED: 4, DISCONNECTING: 5, ERROR: 6,
};
const MAX_LOG_LINES = 500;

const $ = (id) => document.getElementById(id);
const ui = {
  state: $('state'), message: $('message'), share: $('share'), stop: $('stop'),
  credentials: $('credentials'), account: $('account'), token: $('token'),
  codeBlock: $('code-block'), code: $('access-code'), lifetime: $('code-lifetime'),
  helperBlock: $('helper-block'), client: $('client'), nat: $('nat-policy'),
  log: $('log'), language: $('language'),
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
  // Why the last episode ended, when the page knows better than the state does.
  stopReason: '',
  wasSharing: false,
};
if (!LANGUAGES[page.language]) page.language = 'en';

const bridge = new PluginBridge(`ws://${location.host}/_bridge`);

function t(id, arg) { return text(page.language, id, arg); }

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

function showMessage(textContent) {
  ui.message.textContent = textContent;
  ui.message.hidden = !textContent;
}

// Four groups of three digits, read one group at a time.
function groupCode(code) { return code.replace(/(\d{3})(?=\d)/g, '$1 '); }

function formatRemaining(seconds) {
  const m = Math.floor(seconds / 60);
  const s = String(seconds % 60).padStart(2, '0');
  return `${m}:${s}`;
}

function renderLifetime() {
  if (!page.code) return;
  const remaining = Math.max(0, Math.round((page.expiresAt - Date.now()) / 1000));
  ui.lifetime.textContent = remaining > 0 ? t('codeLifetime', formatRemaining(remaining))
                                          : t('codeExpired');
  ui.lifetime.classList.toggle('expired', remaining === 0);
  ui.code.classList.toggle('expired', remaining === 0);
}

function render() {
  const state = page.state;
  ui.state.dataset.state = state === null ? '' : String(state);
  ui.state.textContent = state === null ? '…' : t(`state${state}`, page.client);

  const idle = state === State.DISCONNECTED;
  const busy = state === State.STARTING || state === State.REQUESTED_ACCESS_CODE ||
               state === State.DISCONNECTING;
  ui.share.hidden = !(idle || state === State.ERROR || state === null);
  ui.share.disabled = state === null || (!page.deployment && !ui.credentials.checkValidity());
  ui.share.textContent = state === State.ERROR ? t('tryAgain') : t('share');
  ui.stop.hidden = !(state === State.RECEIVED_ACCESS_CODE || state === State.CONNECTED ||
                     state === State.REQUESTED_ACCESS_CODE);
  ui.stop.disabled = busy && state !== State.REQUESTED_ACCESS_CODE;
  ui.credentials.hidden = !!page.deployment || !(idle || state === State.ERROR);

  ui.codeBlock.hidden = state !== State.RECEIVED_ACCESS_CODE;
  ui.code.textContent = groupCode(page.code);
  // Screen readers spell the digits one by one.
  ui.code.setAttribute('aria-label', `${t('codeLabel')}: ${page.code.split('').join(' ')}`);
  renderLifetime();

  ui.helperBlock.hidden = state !== State.CONNECTED;
  ui.client.textContent = t('sharedWith', page.client);

  ui.nat.dataset.nat = page.natEnabled === null ? '' : String(page.natEnabled);
  ui.nat.textContent = page.natEnabled === null ? t('natUnknown')
                                                 : page.natEnabled ? t('natOn') : t('natOff');
  ui.nat.classList.toggle('blocked', page.natEnabled === false);
}

async function onStateChanged(state) {
  const previous = page.state;
  page.state = state;
  if (state === State.STARTING) {
    showMessage('');
    page.stopReason = '';
  }
  if (state === State.RECEIVED_ACCESS_CODE) {
    try {
      page.code = await bridge.get('accessCode');
      const lifetime = await bridge.get('accessCodeLifetime');
      page.expiresAt = Date.now() + lifetime * 1000;
      clearInterval(page.countdown);
      page.countdown = setInterval(renderLifetime, 1000);
    } catch (error) {
      showMessage(t('hostRefused', error.message));
    }
  } else if (state !== State.CONNECTED) {
    clearInterval(page.countdown);
    page.code = '';
  }
  if (state === State.CONNECTED) {
    page.wasSharing = true;
    try { page.client = await bridge.get('client'); } catch { page.client = ''; }
  } else if (state === State.DISCONNECTED) {
    page.client = '';
    if (page.stopReason) showMessage(page.stopReason);
  } else if (state === State.ERROR) {
    // A code that was on screen died with the connection behind it.
    showMessage(previous === State.RECEIVED_ACCESS_CODE ? t('signallingLost') : t('errorGeneric'));
  }
  render();
  // Keep the keyboard where the next action is.
  if (state !== previous) {
    if (state === State.RECEIVED_ACCESS_CODE || state === State.CONNECTED) ui.stop.focus();
    else if (state === State.DISCONNECTED || state === State.ERROR) ui.share.focus();
  }
}

function onNatPolicyChanged(enabled) {
  const inEpisode = page.state !== null && page.state !== State.DISCONNECTED &&
                    page.state !== State.ERROR;
  if (page.natEnabled === true && enabled === false && inEpisode) page.stopReason = t('natStopped');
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
  showMessage('');
  const uid = page.deployment ? page.deployment.uid : ui.account.value.trim();
  // A deployment's token stays in the container, which adds it to the call.
  const args = page.deployment ? [uid] : [uid, ui.token.value.trim()];
  try {
    if (page.state === State.ERROR) await bridge.invoke('disconnect');
    await waitForState(State.DISCONNECTED);
    await bridge.invoke('localize', [localize]);
    await bridge.invoke('connect', args);
  } catch (error) {
    showMessage(t('hostRefused', error.message));
  }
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
    showMessage(t('hostRefused', error.message));
  }
}

async function start() {
  applyLanguage();
  ui.language.addEventListener('change', () => {
    page.language = ui.language.value;
    localStorage.setItem('zv-language', page.language);
    applyLanguage();
    if (page.state !== null) bridge.invoke('localize', [localize]).catch(() => {});
  });
  ui.share.addEventListener('click', share);
  ui.stop.addEventListener('click', stop);
  ui.credentials.addEventListener('input', render);
  ui.credentials.addEventListener('submit', (event) => { event.preventDefault(); share(); });
  bridge.addEventListener('closed', () => {
    page.state = null;
    render();
    if (!ui.message.textContent) showMessage(t('hostGone'));
    ui.share.disabled = true;
  });

  let hello;
  try {
    hello = await bridge.open();
  } catch (error) {
    const refusal = { busy: 'refused', used: 'addressUsed', unknown: 'notThisPage' }[error.why];
    showMessage(error.refused ? t(refusal || 'refused') : t('hostGone'));
    document.body.classList.add('refused');
    return;
  }
  if (hello.error) showMessage(t('hostRefused', hello.error));
  page.deployment = hello.deployment || null;
  await bridge.set('onStateChanged', onStateChanged);
  await bridge.set('onNatTraversalPolicyChanged', onNatPolicyChanged);
  await bridge.set('logDebugInfo', logDebugInfo);
  await bridge.invoke('localize', [localize]);
  await onStateChanged(await bridge.get('state'));
}

start();
