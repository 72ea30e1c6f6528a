// The wizard of a first start: the avatar, the gateway, and done.
import {
  config, saveConfig, storageGet, storageSet, textOf, DEFAULT_OPENCLAW, ONBOARDED_KEY, LEGACY_CONFIG_KEY,
} from './settings.js';
import { initAvatar } from './widget-link.js';
import { focusInput } from './transcript.js';
import {
  onboardingGatewayForm, resetGatewayStatus, gatewayAddressOf, gatewayAddressAcceptable, learnGatewaySession,
} from './gateway-check.js';

// The wizard's elements, given by the start-up's setupOnboarding.
let onboardingUi = null;
let onboardingWired = false;

// Called once by the start-up with the wizard's elements and the page's app, shut off while the wizard is open.
export function setupOnboarding(elements) {
  onboardingUi = elements;
}

export function shouldShowOnboarding() {
  return !storageGet(ONBOARDED_KEY) && !storageGet(LEGACY_CONFIG_KEY) && !config.token;
}

// Focus moves to the new step's first control, so the button just pressed, now hidden, does not take it along.
function goToOnboardingStep(step) {
  for (const el of onboardingUi.steps) el.classList.toggle('active', Number(el.dataset.step) === step);
  onboardingUi.dots.forEach((dot, index) => dot.classList.toggle('active', index <= step));
  const current = [...onboardingUi.steps].find((el) => el.classList.contains('active'));
  const first = current && current.querySelector('input, button');
  if (first) first.focus();
}

function endOnboarding() {
  storageSet(ONBOARDED_KEY, '1');
  onboardingUi.overlay.classList.remove('open');
  onboardingUi.app.inert = false;
  focusInput();
  initAvatar();
}

function wireOnboarding() {
  if (onboardingWired) return;
  onboardingWired = true;
  onboardingUi.next0.addEventListener('click', () => {
    config.avatar = onboardingUi.avatar.value.trim();
    config.displayName = onboardingUi.displayName.value.trim();
    goToOnboardingStep(1);
  });
  onboardingUi.back1.addEventListener('click', () => goToOnboardingStep(0));
  onboardingUi.next1.addEventListener('click', () => {
    if (!gatewayAddressAcceptable(onboardingGatewayForm)) return;
    config.openclaw = gatewayAddressOf(onboardingGatewayForm);
    config.token = onboardingUi.token.value.trim();
    saveConfig(config);
    learnGatewaySession();
    goToOnboardingStep(2);
  });
  onboardingUi.finish.addEventListener('click', endOnboarding);
  onboardingUi.skip.addEventListener('click', () => {
    saveConfig(config);
    endOnboarding();
  });
}

export function showOnboarding() {
  onboardingUi.app.inert = true;
  onboardingUi.overlay.classList.add('open');
  onboardingUi.avatar.value = textOf(config.avatar);
  onboardingUi.displayName.value = textOf(config.displayName);
  onboardingUi.openclaw.value = textOf(config.openclaw || DEFAULT_OPENCLAW);
  onboardingUi.token.value = textOf(config.token);
  resetGatewayStatus(onboardingGatewayForm);
  goToOnboardingStep(0);
  wireOnboarding();
}
