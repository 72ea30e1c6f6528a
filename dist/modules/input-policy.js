// What the page does with the web view's own gestures and menus.
export function setupInputPolicy() {
  // Bubbles and the message box keep the web view's own menu (copy, paste); everything else has none.
  document.addEventListener('contextmenu', (event) => {
    const target = event.target;
    if (target instanceof Element && (target.closest('.msg') || target.closest('#msg-input'))) return;
    event.preventDefault();
  });
  for (const name of ['gesturestart', 'gesturechange', 'gestureend']) {
    document.addEventListener(name, (event) => event.preventDefault());
  }
}
