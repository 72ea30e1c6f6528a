// The page's entry: looks up the page's elements, hands each part its own, wires every part in the order the page
// has always been wired, then starts up. Each part is a module of its own; what several of them share is in
// state.js, the settings in settings.js, the gateway token in token-sync.js.
import { config } from './settings.js';
import { hostBridgePresent } from './host-bridge.js';
import {
  loadToken, reportTokenStoreFailure, sayTokenStoreFailuresWith, tokenStoreFailureText,
} from './token-sync.js';
import { findPageElements } from './page-elements.js';
import { initAvatar, setupWidgetLink } from './widget-link.js';
import { listenToWidget } from './widget-events.js';
import { inviteToTalkTo, setupAvatarName } from './avatar-name.js';
import { setupSpeech } from './speech.js';
import { addMessage, setupTranscriptAndInput } from './transcript.js';
import { sendMessage } from './conversation.js';
import { setupVoiceControls } from './voice-controls.js';
import { learnGatewaySession, setupGatewayChecks } from './gateway-check.js';
import { setupSettingsPanel } from './settings-panel.js';
import { setupOnboarding, shouldShowOnboarding, showOnboarding } from './onboarding.js';
import { setupVideoToggle } from './video.js';
import { setupThinkingLoader } from './thinking-loader.js';
import { setupInputPolicy } from './input-policy.js';
import { showEngineNotice } from './engine-check.js';

const elements = findPageElements();
setupWidgetLink(elements.widget);
setupAvatarName(elements.avatarName);
setupSpeech(elements.speech);
listenToWidget();
setupTranscriptAndInput(elements.transcript, sendMessage);
sayTokenStoreFailuresWith((line) => addMessage(line, 'system'));
setupVoiceControls(elements.voice);
setupGatewayChecks(elements.gatewayForms);
setupSettingsPanel(elements.settingsPanel);
setupOnboarding(elements.onboarding);

// Runs last, once every part above has wired its handlers, so no widget event is missed.
async function startUp() {
  if (hostBridgePresent() && config.alwaysOnTop === false) {
    try {
      Promise.resolve(window.hostBridge.setAlwaysOnTop(false)).catch(() => {});
    } catch (_) {
      // The window keeps its flag; nothing to tell the user.
    }
  }
  // Said before anything loads the widget.
  showEngineNotice(elements.engineNotice);
  setupVideoToggle(elements.video);
  if (config.displayName) inviteToTalkTo(config.displayName);
  // Only the wizard decision needs the token, and the store may be showing an unlock prompt: without a token yet,
  // the wizard can still come only on a first start, and everything else goes ahead at once.
  const tokenLoaded = loadToken(config);
  const wizardRuledOut = !shouldShowOnboarding();
  if (wizardRuledOut) initAvatar();
  setupInputPolicy();
  setupThinkingLoader(elements.thinkingLoader);
  await tokenLoaded;
  if (tokenStoreFailureText !== null) reportTokenStoreFailure(tokenStoreFailureText);
  if (wizardRuledOut) return;
  if (shouldShowOnboarding()) showOnboarding();
  else initAvatar();
}

// Kept so that a caller can wait for the start-up to finish.
export const startUpDone = startUp();
// Once the token is known: does the gateway keep the conversation itself?
startUpDone.then(learnGatewaySession);
