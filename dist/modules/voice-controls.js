// Voice mode and the playback controls: the microphone and stop buttons, the volume and speed popovers, mute, and
// Escape to interrupt the avatar.
import { state } from './state.js';
import { config, saveConfig } from './settings.js';
import { postToWidget, widgetUsable, setStatusDot, statusDotState } from './widget-link.js';
import { avatarSpeaks, interruptSpeech, refreshStopButton, stopSpeech, updateStopButton } from './speech.js';
import { strokeIcon } from './icons.js';

let micBtn, stopBtn, speedBtn, volumeBtn, speedBadge, speedPopover, speedBackdrop, speedSlider, speedValue;
let speedResetBtn, volumePopover, volumeBackdrop, volumeSlider, volumeValue, volumeResetBtn, muteBtn;

const VOICE_STATE_CLASSES = ['listening', 'recording', 'processing', 'speaking'];
const SPEAKER_CONE = '<path d="M11 5L6 9H3v6h3l5 4z"/>';
const WAVE_NEAR = '<path d="M15.5 8.5a5 5 0 0 1 0 7"/>';
const WAVE_FAR = '<path d="M18.5 5.5a9 9 0 0 1 0 13"/>';
const SPEAKER_CROSS = '<path d="M16 9l6 6M22 9l-6 6"/>';
const ICON_VOLUME_OFF = strokeIcon(16, SPEAKER_CONE + SPEAKER_CROSS);
const ICON_VOLUME_LOW = strokeIcon(16, SPEAKER_CONE + WAVE_NEAR);
const ICON_VOLUME_HIGH = strokeIcon(16, SPEAKER_CONE + WAVE_NEAR + WAVE_FAR);
const MUTE_CONTENT = strokeIcon(14, SPEAKER_CONE + SPEAKER_CROSS) + ' Mute';
const UNMUTE_CONTENT = strokeIcon(14, SPEAKER_CONE + WAVE_NEAR + WAVE_FAR) + ' Unmute';

let preMuteVolume = 100;

// The widget's voice state as the status dot and the microphone button show it.
export function applyVoiceState(voiceState) {
  if (voiceState === 'LISTENING' || voiceState === 'RECORDING') setStatusDot('connected');
  else if (voiceState === 'PROCESSING') setStatusDot('thinking');
  else if (voiceState === 'SPEAKING') setStatusDot('speaking');
  else if (voiceState === 'IDLE') state.widgetVoiceActive = false;

  micBtn.classList.remove(...VOICE_STATE_CLASSES);
  micBtn.setAttribute('aria-pressed', String(state.widgetVoiceActive));
  const stateClass = typeof voiceState === 'string' ? voiceState.toLowerCase() : '';
  if (state.widgetVoiceActive && VOICE_STATE_CLASSES.includes(stateClass)) micBtn.classList.add(stateClass);

  refreshStopButton();
}

function updateVolumeIcon(vol) {
  volumeBtn.innerHTML = vol === 0 ? ICON_VOLUME_OFF : vol <= 50 ? ICON_VOLUME_LOW : ICON_VOLUME_HIGH;
}

function updateSpeedBadge(val) {
  speedBadge.textContent = val === 1.0 ? '' : val.toFixed(1) + 'x';
}

function closePopovers() {
  // Focus inside a closing popover goes back to the button that opened it rather than being lost.
  const focused = [[speedPopover, speedBtn], [volumePopover, volumeBtn]]
    .find(([popover]) => popover.contains(document.activeElement));
  speedPopover.classList.remove('open');
  speedBackdrop.classList.remove('open');
  volumePopover.classList.remove('open');
  volumeBackdrop.classList.remove('open');
  speedBtn.setAttribute('aria-expanded', 'false');
  volumeBtn.setAttribute('aria-expanded', 'false');
  if (focused) focused[1].focus();
}

function setMuteLook(muted) {
  muteBtn.classList.toggle('muted', muted);
  muteBtn.innerHTML = muted ? UNMUTE_CONTENT : MUTE_CONTENT;
}

function applyMuteImmediate(muted) {
  if (!widgetUsable()) return;
  if (muted) postToWidget({ type: 'stopSpeaking' });
  const restored = config.volume ? config.volume : 100;
  postToWidget({ type: 'setVolume', volume: muted ? 0 : restored / 100 });
}

function endVoiceMode() {
  state.widgetVoiceActive = false;
  micBtn.classList.remove(...VOICE_STATE_CLASSES);
  micBtn.setAttribute('aria-pressed', 'false');
  refreshStopButton();
}

function togglePopover(popover, backdrop, event) {
  event.stopPropagation();
  const wasOpen = popover.classList.contains('open');
  closePopovers();
  if (!wasOpen) {
    popover.classList.add('open');
    backdrop.classList.add('open');
    event.currentTarget.setAttribute('aria-expanded', 'true');
    popover.querySelector('.popover-slider').focus();
  }
}

function onVolumeInput() {
  const val = parseInt(volumeSlider.value, 10);
  volumeValue.textContent = val + '%';
  config.volume = val;
  saveConfig(config);
  updateVolumeIcon(val);
  if (val === 0) {
    setMuteLook(true);
    state.isMuted = true;
  } else if (state.isMuted) {
    setMuteLook(false);
    state.isMuted = false;
  }
  if (widgetUsable()) postToWidget({ type: 'setVolume', volume: val / 100 });
}

function onSpeedInput() {
  const val = parseFloat(speedSlider.value);
  speedValue.textContent = val.toFixed(2) + 'x';
  updateSpeedBadge(val);
  config.ttsSpeed = val;
  saveConfig(config);
  if (widgetUsable()) postToWidget({ type: 'setSpeed', speed: val });
}

// The controls show the stored values; the widget hears the volume once it is ready.
function showStoredVoiceSettings() {
  const volume = config.volume != null ? config.volume : 100;
  volumeSlider.value = String(volume);
  volumeValue.textContent = volume + '%';
  updateVolumeIcon(volume);
  const speed = config.ttsSpeed != null ? config.ttsSpeed : 1.0;
  speedSlider.value = String(speed);
  speedValue.textContent = Number(speed).toFixed(2) + 'x';
  updateSpeedBadge(Number(speed));
}

// Called once by the start-up with the controls' elements.
export function setupVoiceControls(elements) {
  ({
    micBtn, stopBtn, speedBtn, volumeBtn, speedBadge, speedPopover, speedBackdrop, speedSlider, speedValue,
    speedResetBtn, volumePopover, volumeBackdrop, volumeSlider, volumeValue, volumeResetBtn, muteBtn,
  } = elements);
  micBtn.addEventListener('click', () => {
    if (!widgetUsable()) return;
    if (state.widgetVoiceActive) {
      postToWidget({ type: 'stopVoice' });
      endVoiceMode();
    } else {
      postToWidget({ type: 'startVoice', mode: 'continuous' });
      state.widgetVoiceActive = true;
      micBtn.classList.add('listening');
      micBtn.setAttribute('aria-pressed', 'true');
      refreshStopButton();
    }
  });

  stopBtn.addEventListener('click', () => {
    if (!widgetUsable()) return;
    if (statusDotState() === 'speaking' || avatarSpeaks()) {
      // Only the speech ends; the widget goes back to listening by itself.
      interruptSpeech();
      return;
    }
    stopSpeech();
    postToWidget({ type: 'stopSpeaking' });
    postToWidget({ type: 'stopVoice' });
    endVoiceMode();
    updateStopButton(false);
  });

  // Escape in the window interrupts the avatar as the button does, unless a popover or panel is open for it to close.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || !avatarSpeaks()) return;
    if (document.querySelector('.control-popover.open, .settings-overlay.open, .onboarding-overlay.open')) return;
    interruptSpeech();
  });

  volumeBtn.addEventListener('click', (event) => togglePopover(volumePopover, volumeBackdrop, event));
  speedBtn.addEventListener('click', (event) => togglePopover(speedPopover, speedBackdrop, event));
  volumeBackdrop.addEventListener('click', closePopovers);
  speedBackdrop.addEventListener('click', closePopovers);
  // A popover closes when the keyboard leaves it, as a click outside it does. Where focus went is looked at once it
  // has landed; focus leaving the window altogether keeps the popover open.
  for (const popover of [speedPopover, volumePopover]) {
    popover.addEventListener('focusout', () => setTimeout(() => {
      if (document.hasFocus() && popover.classList.contains('open') && !popover.contains(document.activeElement)) closePopovers();
    }, 0));
  }
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    const open = [[speedPopover, speedBtn], [volumePopover, volumeBtn]].find(([popover]) => popover.classList.contains('open'));
    if (!open) return;
    event.preventDefault();  // this Escape is spent: it closed the popover
    closePopovers();
    open[1].focus();
  });

  volumeSlider.addEventListener('input', onVolumeInput);

  muteBtn.addEventListener('click', () => {
    state.isMuted = !state.isMuted;
    if (state.isMuted) {
      const current = parseInt(volumeSlider.value, 10);
      preMuteVolume = current === 0 ? 100 : current;
      volumeSlider.value = '0';
      volumeValue.textContent = '0%';
      setMuteLook(true);
      updateVolumeIcon(0);
      applyMuteImmediate(true);
    } else {
      volumeSlider.value = String(preMuteVolume);
      volumeValue.textContent = preMuteVolume + '%';
      config.volume = preMuteVolume;
      saveConfig(config);
      setMuteLook(false);
      updateVolumeIcon(preMuteVolume);
      applyMuteImmediate(false);
    }
  });

  volumeResetBtn.addEventListener('click', () => {
    volumeSlider.value = '100';
    onVolumeInput();
    setMuteLook(false);
    state.isMuted = false;
    updateVolumeIcon(100);
  });

  speedSlider.addEventListener('input', onSpeedInput);
  speedResetBtn.addEventListener('click', () => {
    speedSlider.value = '1.0';
    onSpeedInput();
  });

  showStoredVoiceSettings();
}
