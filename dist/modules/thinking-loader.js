// The neon loader: a glow sweeping along a thin line while a reply is awaited. It asks for animation frames
// only while it runs, so an idle page spends nothing on it.
let loaderCanvas = null;
let loaderCtx = null;
const LOADER_H = 14;
let loaderW = 0;
// Where the glow is and where it goes; exported so that a test can watch it move.
export let loaderPos = 0;
export let loaderDir = 1;
export let loaderRaf = null;

function resizeLoader() {
  loaderW = window.innerWidth;
  loaderCanvas.width = loaderW;
  loaderCanvas.height = LOADER_H;
}

function fillGradient(x0, x1, stops, y, height) {
  const gradient = loaderCtx.createLinearGradient(x0, 0, x1, 0);
  for (const [at, colour] of stops) gradient.addColorStop(at, colour);
  loaderCtx.fillStyle = gradient;
  loaderCtx.fillRect(x0, y, x1 - x0, height);
}

// With reduced motion the glow stands still in the middle of the strip: the hint stays, the sweep does not.
const loaderReducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

function drawLoader() {
  resizeLoader();
  if (loaderReducedMotion.matches) {
    loaderRaf = null;
    paintLoader(loaderW / 2);
    return;
  }
  paintLoader(loaderPos);
  // The glow leaves the strip completely before it turns.
  loaderPos += loaderDir * 10;
  if (loaderPos > loaderW + 140) loaderDir = -1;
  if (loaderPos < -140) loaderDir = 1;
  loaderRaf = requestAnimationFrame(drawLoader);
}

function paintLoader(centre) {
  loaderCtx.clearRect(0, 0, loaderW, LOADER_H);
  loaderCtx.shadowBlur = 0;
  const top = LOADER_H / 2 - 1;
  loaderCtx.fillStyle = 'rgba(0,255,255,0.04)';
  loaderCtx.fillRect(0, top, loaderW, 2);
  fillGradient(centre - 140, centre + 140, [
    [0, 'rgba(180,0,255,0)'], [0.3, 'rgba(0,200,255,0.25)'], [0.5, 'rgba(0,255,220,0.55)'],
    [0.7, 'rgba(0,200,255,0.25)'], [1, 'rgba(180,0,255,0)'],
  ], 0, LOADER_H);
  fillGradient(centre - 50, centre + 50, [
    [0, 'rgba(0,255,255,0)'], [0.4, 'rgba(120,255,255,0.9)'], [0.5, 'rgba(255,255,255,1)'],
    [0.6, 'rgba(120,255,255,0.9)'], [1, 'rgba(0,255,255,0)'],
  ], top, 2);
  loaderCtx.fillStyle = 'rgba(255,255,255,1)';
  loaderCtx.fillRect(centre - 1, top, 2, 2);
}

function startThinkingLoader() {
  loaderCanvas.classList.add('active');
  if (loaderRaf === null) {
    loaderPos = 0;
    loaderDir = 1;
    drawLoader();
  }
}

function stopThinkingLoader() {
  loaderCanvas.classList.remove('active');
  if (loaderRaf !== null) cancelAnimationFrame(loaderRaf);
  loaderRaf = null;
  loaderCtx.clearRect(0, 0, loaderCanvas.width, loaderCanvas.height);
}

// Called once by the start-up with the loader's canvas.
export function setupThinkingLoader(canvas) {
  loaderCanvas = canvas;
  loaderCtx = loaderCanvas.getContext('2d');
  resizeLoader();
  window.addEventListener('resize', () => {
    resizeLoader();
    // A resize clears the canvas; a still glow is painted again.
    if (loaderRaf === null && loaderCanvas.classList.contains('active')) drawLoader();
  });
  document.addEventListener('thinking:start', startThinkingLoader);
  document.addEventListener('thinking:stop', stopThinkingLoader);
}
