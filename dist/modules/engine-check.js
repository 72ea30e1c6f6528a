// What the avatar widget needs from the web engine: WebRTC for its video and voice, MediaRecorder to hear the user.
// WebKitGTK as Debian ships it has neither, so there the page says so in plain words where the avatar would be,
// before the widget loads. The widget still loads behind the line, so the page's commands to it still flow; text
// chat does not depend on either.
// WebKitGTK has a MediaRecorder that records no format at all ("unsupported on this platform"), so a recorder
// counts only where it takes one of the formats a widget records sound in.
const RECORDED_FORMATS = ['audio/webm', 'audio/webm;codecs=opus', 'audio/mp4', 'audio/ogg'];

function recordsSound(recorder) {
  return typeof recorder === 'function' && typeof recorder.isTypeSupported === 'function'
    && RECORDED_FORMATS.some((format) => recorder.isTypeSupported(format));
}

const NEEDED = [
  { words: 'WebRTC (RTCPeerConnection)', present: (scope) => typeof scope.RTCPeerConnection === 'function' },
  { words: 'MediaRecorder that records sound', present: (scope) => recordsSound(scope.MediaRecorder) },
];

// The words for each needed interface `scope` lacks, in the order above.
export function missingForAvatar(scope = globalThis) {
  return NEEDED.filter(({ present }) => !present(scope)).map(({ words }) => words);
}

// The line for what is missing; empty when nothing is.
export function engineNoticeText(missing) {
  if (missing.length === 0) return '';
  const lacks = 'This window\'s web engine has no ' + missing.join(' and no ');
  const cost = missing.length === 1 && missing[0] === NEEDED[1].words
    ? ', so the avatar cannot hear you in voice mode.'
    : ', so the avatar cannot show itself or speak here.';
  return lacks + cost + ' Text chat still works. For the full avatar, install Chromium (sudo apt install chromium)'
    + ' and start Quelo again.';
}

// Called once by the start-up with the line's element, before the widget loads.
export function showEngineNotice(notice) {
  const text = engineNoticeText(missingForAvatar(window));
  notice.textContent = text;
  notice.hidden = text === '';
}
