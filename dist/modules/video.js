// The video toggle: the avatar's frame, or its still picture with a button to turn the video on again.
import { state } from './state.js';

let frame, videoToggleBtn, videoOffOverlay, videoOffThumb, videoOffPlay;

const VIDEO_BODY = '<rect x="2" y="6" width="13" height="12" rx="2.5"/><path d="M15 10.5l6-3.5v10l-6-3.5z"/>';
const ICON_VIDEO = '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' + VIDEO_BODY + '</svg>';
const ICON_VIDEO_OFF = '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' + VIDEO_BODY + '<path d="M2 2l20 20"/></svg>';

let videoOn = true;

function updateVideoIcon() {
  videoToggleBtn.innerHTML = videoOn ? ICON_VIDEO : ICON_VIDEO_OFF;
}

function setVideoOn(on) {
  videoOn = on;
  if (on) {
    videoOffOverlay.classList.remove('visible');
    frame.style.display = '';
    videoToggleBtn.title = 'Turn video off';
  } else {
    if (state.avatarThumbnail) videoOffThumb.src = state.avatarThumbnail;
    videoOffOverlay.classList.add('visible');
    frame.style.display = 'none';
    videoToggleBtn.title = 'Turn video on';
  }
  updateVideoIcon();
}

// Called once by the start-up with the widget's frame and the toggle's elements; the video starts on and the toggle
// keeps its first title until a switch.
export function setupVideoToggle(elements) {
  ({ frame, videoToggleBtn, videoOffOverlay, videoOffThumb, videoOffPlay } = elements);
  videoOn = true;
  updateVideoIcon();
  // Hovering shows what a click would switch to.
  videoToggleBtn.addEventListener('mouseenter', () => {
    videoToggleBtn.innerHTML = videoOn ? ICON_VIDEO_OFF : ICON_VIDEO;
  });
  videoToggleBtn.addEventListener('mouseleave', updateVideoIcon);
  videoToggleBtn.addEventListener('click', (event) => {
    event.stopPropagation();
    setVideoOn(!videoOn);
  });
  videoOffPlay.addEventListener('click', (event) => {
    event.stopPropagation();
    setVideoOn(true);
  });
}
