// The page's entry: wires every part in the order the page has always been wired, then starts up. Each part is a
// module of its own; what several of them share is in state.js, the settings in settings-store.js.
import {
  config, hostBridgePresent, loadToken, reportTokenStoreFailure, sayTokenStoreFailuresWith, tokenStoreFailureText,
} from './settings-store.js';
import { initAvatar } from './widget-link.js';
import { listenToWidget } from './widget-events.js';
import { addMessage, msgInput, setupTranscriptAndInput } from './transcript.js';
import { sendMessage } from './conversation.js';
import { setupVoiceControls } from './voice-controls.js';
import { learnGatewaySession, setupGatewayChecks } from './gateway-check.js';
import { setupSettingsPanel } from './settings-panel.js';
import { shouldShowOnboarding, showOnboarding } from './onboarding.js';
import { setupVideoToggle } from './video.js';
import { setupThinkingLoader } from './thinking-loader.js';
import { setupInputPolicy } from './input-policy.js';
import { showEngineNotice } from './engine-check.js';

listenToWidget();
setupTranscriptAndInput(sendMessage);
sayTokenStoreFailuresWith((line) => addMessage(line, 'system'));
setupVoiceControls();
setupGatewayChecks();
setupSettingsPanel();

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
  showEngineNotice();
  setupVideoToggle();
  if (config.displayName) {
    msgInput.placeholder = 'Talk to ' + config.displayName + '...';
  }
  // Only the wizard decision needs the token, and the store may be showing an unlock prompt: without a token yet,
  // the wizard can still come only on a first start, and everything else goes ahead at once.
  const tokenLoaded = loadToken();
  const wizardRuledOut = !shouldShowOnboarding();
  if (wizardRuledOut) initAvatar();
  setupInputPolicy();
  setupThinkingLoader();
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
