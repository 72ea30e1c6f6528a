// The host's bridge: present only when the page runs inside the desktop host, which gives it to its own page.
export function hostBridgePresent() {
  return typeof window.hostBridge === 'object' && window.hostBridge !== null;
}
