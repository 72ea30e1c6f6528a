// The settings panel: the avatar, the gateway, the session key and the window's always-on-top flag.
import { config, DEFAULTS, saveConfig, textOf } from './settings.js';
import { hostBridgePresent } from './host-bridge.js';
import { AVATAR_PAGE_ORIGIN } from './origins.js';
import { initAvatar } from './widget-link.js';
import { showAvatarName } from './avatar-name.js';
import {
  settingsGatewayForm, resetGatewayStatus, gatewayAddressOf, gatewayAddressAcceptable, learnGatewaySession,
} from './gateway-check.js';

const DASHBOARD_URL = AVATAR_PAGE_ORIGIN + '/dashboard';
const GATEWAY_DOCS_URL = 'https://docs.openclaw.ai/gateway/configuration';

// The panel's elements, given by the start-up's setupSettingsPanel.
let settingsUi = null;

function setAlwaysOnTopLogged(flag) {
  try {
    Promise.resolve(window.hostBridge.setAlwaysOnTop(flag))
      .catch((e) => console.error('[Quelo] setAlwaysOnTop error:', e));
  } catch (e) {
    console.error('[Quelo] setAlwaysOnTop error:', e);
  }
}

// Under the switch, a plain line where the desktop ignores it (Wayland, an X display whose window manager does
// not offer it); the switch stays usable, so the choice is kept for desktops that allow it.
function showAlwaysOnTopAllowed(allowed) {
  settingsUi.alwaysOnTopNote.hidden = allowed;
  if (allowed) settingsUi.alwaysOnTop.removeAttribute('aria-describedby');
  else settingsUi.alwaysOnTop.setAttribute('aria-describedby', settingsUi.alwaysOnTopNote.id);
}

// Asked on every opening, as a window manager may have started or gone since. A host that cannot answer says
// nothing, and the panel stays as it was.
async function learnAlwaysOnTopAllowed() {
  if (!hostBridgePresent()) return;
  let answer;
  try {
    answer = await window.hostBridge.invoke('window.always_on_top_allowed', {});
  } catch (e) {
    return;
  }
  showAlwaysOnTopAllowed(answer !== 'false');
}

function openSettings(event) {
  event.preventDefault();
  settingsUi.displayName.value = textOf(config.displayName);
  settingsUi.avatar.value = textOf(config.avatar);
  settingsUi.openclaw.value = textOf(config.openclaw || DEFAULTS.openclaw);
  settingsUi.token.value = textOf(config.token);
  settingsUi.sessionKey.value = textOf(config.sessionKey || DEFAULTS.sessionKey);
  settingsUi.alwaysOnTop.checked = config.alwaysOnTop !== false;
  learnAlwaysOnTopAllowed();
  resetGatewayStatus(settingsGatewayForm);
  // While the panel is open nothing behind it can be reached; on closing, focus goes back where it came from.
  if (!settingsUi.overlay.classList.contains('open')) {
    settingsOpener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body
      ? document.activeElement : settingsUi.openButton;
  }
  settingsUi.app.inert = true;
  settingsUi.overlay.classList.add('open');
  settingsUi.displayName.focus();
}

let settingsOpener = null;

function closeSettings() {
  const wasOpen = settingsUi.overlay.classList.contains('open');
  settingsUi.overlay.classList.remove('open');
  if (!wasOpen) return;
  settingsUi.app.inert = false;
  const opener = settingsOpener && settingsOpener.isConnected ? settingsOpener : settingsUi.openButton;
  settingsOpener = null;
  opener.focus();
}

function saveSettings() {
  if (!gatewayAddressAcceptable(settingsGatewayForm)) return;
  const newAvatar = settingsUi.avatar.value.trim() || DEFAULTS.avatar;
  const avatarChanged = newAvatar !== config.avatar;
  config.avatar = newAvatar;
  config.openclaw = gatewayAddressOf(settingsGatewayForm);
  config.token = settingsUi.token.value.trim();
  config.displayName = settingsUi.displayName.value.trim();
  config.sessionKey = settingsUi.sessionKey.value.trim() || DEFAULTS.sessionKey;
  config.alwaysOnTop = settingsUi.alwaysOnTop.checked;
  saveConfig(config);
  learnGatewaySession();
  if (hostBridgePresent()) setAlwaysOnTopLogged(config.alwaysOnTop);
  if (config.displayName) showAvatarName(config.displayName);
  if (avatarChanged) initAvatar();
  closeSettings();
}

// Called once by the start-up with the panel's elements, the title that opens it and the hints' links.
export function setupSettingsPanel(elements) {
  settingsUi = elements;
  for (const link of settingsUi.dashboardLinks) link.href = DASHBOARD_URL;
  for (const link of settingsUi.gatewayDocsLinks) link.href = GATEWAY_DOCS_URL;
  settingsUi.openButton.addEventListener('click', openSettings);
  settingsUi.title.addEventListener('click', (event) => {
    event.stopPropagation();
    settingsUi.openButton.click();
  });
  settingsUi.closeButton.addEventListener('click', closeSettings);
  settingsUi.overlay.addEventListener('click', (event) => {
    if (event.target === settingsUi.overlay) closeSettings();
  });
  settingsUi.saveButton.addEventListener('click', saveSettings);
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || !settingsUi.overlay.classList.contains('open')) return;
    event.preventDefault();  // this Escape is spent: it closed the panel
    closeSettings();
  });
}
