// The wizard of a first start: the avatar, the gateway, and done.
import {
  config, saveConfig, storageGet, storageSet, textOf, DEFAULT_OPENCLAW, ONBOARDED_KEY, LEGACY_CONFIG_KEY,
} from './settings-store.js';
import { initAvatar } from './widget-link.js';
import { msgInput } from './transcript.js';
import {
  onboardingGatewayForm, resetGatewayStatus, gatewayAddressOf, gatewayAddressAcceptable, learnGatewaySession,
} from './gateway-check.js';

const onboardingUi = {
  overlay: document.getElementById('onboarding-overlay'),
  steps: document.querySelectorAll('#onboarding-overlay .onboarding-step'),
  dots: document.querySelectorAll('#onboarding-overlay .dot'),
  avatar: document.getElementById('ob-avatar'),
  displayName: document.getElementById('ob-display-name'),
  openclaw: document.getElementById('ob-openclaw'),
  token: document.getElementById('ob-token'),
};
let onboardingStep = 0;
let onboardingWired = false;

export function shouldShowOnboarding() {
  return !storageGet(ONBOARDED_KEY) && !storageGet(LEGACY_CONFIG_KEY) && !config.token;
}

// Focus moves to the new step's first control, so the button just pressed, now hidden, does not take it along.
function goToOnboardingStep(step) {
  onboardingStep = step;
  for (const el of onboardingUi.steps) el.classList.toggle('active', Number(el.dataset.step) === step);
  onboardingUi.dots.forEach((dot, index) => dot.classList.toggle('active', index <= step));
  const current = [...onboardingUi.steps].find((el) => el.classList.contains('active'));
  const first = current && current.querySelector('input, button');
  if (first) first.focus();
}

function endOnboarding() {
  storageSet(ONBOARDED_KEY, '1');
  onboardingUi.overlay.classList.remove('open');
  document.getElementById('app').inert = false;
  msgInput.focus();
  initAvatar();
}

function wireOnboarding() {
  if (onboardingWired) return;
  onboardingWired = true;
  document.getElementById('ob-next-0').addEventListener('click', () => {
    config.avatar = onboardingUi.avatar.value.trim();
    config.displayName = onboardingUi.displayName.value.trim();
    goToOnboardingStep(1);
  });
  document.getElementById('ob-back-1').addEventListener('click', () => goToOnboardingStep(0));
  document.getElementById('ob-next-1').addEventListener('click', () => {
    if (!gatewayAddressAcceptable(onboardingGatewayForm)) return;
    config.openclaw = gatewayAddressOf(onboardingGatewayForm);
    config.token = onboardingUi.token.value.trim();
    saveConfig(config);
    learnGatewaySession();
    goToOnboardingStep(2);
  });
  document.getElementById('ob-finish').addEventListener('click', endOnboarding);
  document.getElementById('ob-skip').addEventListener('click', () => {
    saveConfig(config);
    endOnboarding();
  });
}

export function showOnboarding() {
  document.getElementById('app').inert = true;
  onboardingUi.overlay.classList.add('open');
  onboardingUi.avatar.value = textOf(config.avatar);
  onboardingUi.displayName.value = textOf(config.displayName);
  onboardingUi.openclaw.value = textOf(config.openclaw || DEFAULT_OPENCLAW);
  onboardingUi.token.value = textOf(config.token);
  resetGatewayStatus(onboardingGatewayForm);
  goToOnboardingStep(0);
  wireOnboarding();
}
