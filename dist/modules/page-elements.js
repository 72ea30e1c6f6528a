// Every element of the page that a module works with, looked up once by the start-up and handed to each module's
// setup, so that no module reaches into the document while it is being imported.

// A page without one of them is a broken build: said by the element's id rather than as a null read later.
function byId(id) {
  const element = document.getElementById(id);
  if (!element) throw new Error('The page has no element #' + id);
  return element;
}

function gatewayFormElements(prefix) {
  return {
    address: byId(prefix + '-openclaw'),
    token: byId(prefix + '-token'),
    button: byId(prefix + '-test-gateway'),
    status: byId(prefix + '-gateway-status'),
  };
}

// The elements grouped by the module whose setup takes them.
export function findPageElements() {
  const app = byId('app');
  const frame = byId('avatar-frame');
  const msgInput = byId('msg-input');
  const title = byId('avatar-title');
  const speedBtn = byId('speed-btn');
  const stopBtn = byId('stop-btn');
  const onboardingOverlay = byId('onboarding-overlay');
  return {
    widget: { frame, statusDot: byId('status-dot'), speedBtn },
    avatarName: { title, msgInput },
    speech: { stopBtn },
    transcript: {
      messages: byId('messages'), chatToggleBtn: byId('chat-toggle-btn'), chatForm: byId('chat-form'), msgInput,
      announcer: byId('announcer'),
    },
    voice: {
      micBtn: byId('mic-btn'), stopBtn, speedBtn, volumeBtn: byId('volume-btn'), speedBadge: byId('speed-badge'),
      speedPopover: byId('speed-popover'), speedBackdrop: byId('speed-backdrop'), speedSlider: byId('speed-slider'),
      speedValue: byId('speed-value'), speedResetBtn: byId('speed-reset'), volumePopover: byId('volume-popover'),
      volumeBackdrop: byId('volume-backdrop'), volumeSlider: byId('volume-slider'), volumeValue: byId('volume-value'),
      volumeResetBtn: byId('volume-reset'), muteBtn: byId('mute-btn'),
    },
    gatewayForms: { settings: gatewayFormElements('cfg'), onboarding: gatewayFormElements('ob') },
    settingsPanel: {
      app, overlay: byId('settings-overlay'), openButton: byId('settings-btn'), closeButton: byId('settings-close'),
      saveButton: byId('settings-save'), title, displayName: byId('cfg-display-name'), avatar: byId('cfg-avatar'),
      openclaw: byId('cfg-openclaw'), token: byId('cfg-token'), sessionKey: byId('cfg-session-key'),
      alwaysOnTop: byId('cfg-always-on-top'), alwaysOnTopNote: byId('cfg-always-on-top-note'),
      dashboardLinks: document.querySelectorAll('a.dashboard-link'),
      gatewayDocsLinks: document.querySelectorAll('a.gateway-docs-link'),
    },
    onboarding: {
      app, overlay: onboardingOverlay, steps: onboardingOverlay.querySelectorAll('.onboarding-step'),
      dots: onboardingOverlay.querySelectorAll('.dot'), avatar: byId('ob-avatar'),
      displayName: byId('ob-display-name'), openclaw: byId('ob-openclaw'), token: byId('ob-token'),
      next0: byId('ob-next-0'), back1: byId('ob-back-1'), next1: byId('ob-next-1'), finish: byId('ob-finish'),
      skip: byId('ob-skip'),
    },
    video: {
      frame, videoToggleBtn: byId('video-toggle-btn'), videoOffOverlay: byId('video-off-overlay'),
      videoOffThumb: byId('video-off-thumb'), videoOffPlay: byId('video-off-play'),
    },
    thinkingLoader: byId('thinking-loader'),
    engineNotice: byId('engine-notice'),
  };
}
