// The gateway's address and its connection check, in the settings panel and the wizard alike, and what the saved
// gateway is learned to be (one that keeps the conversation of its session itself, or not).
import { state } from './state.js';
import { config, DEFAULTS, DEFAULT_OPENCLAW, textOf, withoutTrailingSlash } from './settings.js';
import { hostBridgePresent } from './host-bridge.js';
import { errorText, ENDPOINT_OFF_HINT } from './reply-reader.js';

const GATEWAY_V1_HINT = 'Leave out "/v1": Quelo adds "/v1/chat/completions" itself.';

// A form's elements (address, token, button, status) come with the start-up's setupGatewayChecks.
function gatewayForm(defaultAddress) {
  return { address: null, token: null, button: null, status: null, defaultAddress, check: 0 };
}

export const settingsGatewayForm = gatewayForm(DEFAULTS.openclaw);
export const onboardingGatewayForm = gatewayForm(DEFAULT_OPENCLAW);

function showGatewayStatus(form, text, kind) {
  form.status.textContent = text;
  form.status.className = 'gateway-status' + (kind ? ' ' + kind : '');
}

export function resetGatewayStatus(form) {
  form.check += 1;
  form.button.disabled = false;
  form.address.classList.remove('invalid');
  showGatewayStatus(form, '', '');
}

// The address the form would save: trimmed, without a trailing "/", the default when empty.
export function gatewayAddressOf(form) {
  return withoutTrailingSlash(form.address.value.trim()) || form.defaultAddress;
}

// An address ending in "/v1" would reach "/v1/v1/...": it is flagged and not saved. True when the address may be
// saved.
export function gatewayAddressAcceptable(form) {
  const flagged = /\/v1\/?$/i.test(form.address.value.trim());
  form.address.classList.toggle('invalid', flagged);
  if (flagged) showGatewayStatus(form, GATEWAY_V1_HINT, 'bad');
  else if (form.status.textContent === GATEWAY_V1_HINT) showGatewayStatus(form, '', '');
  return !flagged;
}

// Asks the host to look at the gateway (GET /v1/models); the outcome object of the host's check, or
// { kind: 'failed', error } when the host refused the check, or { kind: 'no_host' }.
async function checkGateway(address, token) {
  if (!hostBridgePresent()) return { kind: 'no_host' };
  try {
    const outcome = JSON.parse(await window.hostBridge.invoke('gateway_check', { openclawUrl: address, token }));
    return outcome && typeof outcome === 'object' ? outcome : { kind: 'failed', error: 'The check gave no answer' };
  } catch (e) {
    return { kind: 'failed', error: errorText(e) };
  }
}

function gatewayModels(outcome) {
  const ok = outcome.kind === 'http' && outcome.status >= 200 && outcome.status <= 299;
  return ok && Array.isArray(outcome.models) ? outcome.models.filter((id) => typeof id === 'string') : [];
}

// An OpenClaw gateway lists its agents as "openclaw", "openclaw/{agent}" or "openclaw:{agent}".
function gatewayKeepsItsSession(outcome) {
  return gatewayModels(outcome).some((id) => id === 'openclaw' || id.startsWith('openclaw/') || id.startsWith('openclaw:'));
}

// Learns, for the saved gateway, whether each request carries only the new user turn. Until the answer arrives
// the previous rule holds; only the newest check counts.
export async function learnGatewaySession() {
  // Another gateway may allow the page's own request again.
  state.gatewayRefusesPage = false;
  const check = ++state.gatewaySessionCheck;
  const outcome = await checkGateway(config.openclaw, config.token);
  if (check === state.gatewaySessionCheck) state.gatewayKeepsSession = gatewayKeepsItsSession(outcome);
}

// The check's outcome in plain words: { text, ok }.
function describeGatewayCheck(outcome, address) {
  switch (outcome.kind) {
    case 'http': {
      if (outcome.status >= 200 && outcome.status <= 299) {
        const models = gatewayModels(outcome);
        return { ok: true, text: models.length ? 'Connected. Agent targets: ' + models.join(', ')
          : 'Connected. The gateway lists no agent targets.' };
      }
      if (outcome.status === 401) return { ok: false, text: 'Wrong token: the gateway refused it (HTTP 401).' };
      if (outcome.status === 404) return { ok: false, text: ENDPOINT_OFF_HINT };
      return { ok: false, text: 'The gateway answered HTTP ' + outcome.status + '.' };
    }
    case 'refused':
      return { ok: false, text: 'Nothing is listening at ' + address + '. Is the gateway running?' };
    case 'not_http':
      return { ok: false, text: 'Something answered at ' + address + ', but it is not an HTTP server. Check the port.' };
    case 'unreachable':
      return { ok: false, text: 'Could not reach the gateway. ' + textOf(outcome.error) };
    case 'no_host':
      return { ok: false, text: 'The connection can be tested only in the Quelo app.' };
    default:
      return { ok: false, text: textOf(outcome.error) || 'The check failed.' };
  }
}

// Checks what the form holds now, saved or not.
async function testGatewayConnection(form) {
  if (!gatewayAddressAcceptable(form)) return;
  const address = gatewayAddressOf(form);
  const check = ++form.check;
  form.button.disabled = true;
  showGatewayStatus(form, 'Checking…', '');
  const outcome = await checkGateway(address, form.token.value.trim());
  if (check !== form.check) return;
  form.button.disabled = false;
  const { text, ok } = describeGatewayCheck(outcome, address);
  showGatewayStatus(form, text, ok ? 'ok' : 'bad');
}

// Called once by the start-up with the elements of both forms: { settings, onboarding }.
export function setupGatewayChecks(elements) {
  Object.assign(settingsGatewayForm, elements.settings);
  Object.assign(onboardingGatewayForm, elements.onboarding);
  for (const form of [settingsGatewayForm, onboardingGatewayForm]) {
    form.button.addEventListener('click', () => testGatewayConnection(form));
    form.address.addEventListener('input', () => form.address.classList.remove('invalid'));
  }
}
