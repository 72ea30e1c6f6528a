// Runs in the page before its own script (end-to-end tests only): posts a snapshot of what the user sees to the
// test's collector (window.__e2eCollector) whenever it changes, with the page-side time of the change. With
// window.__e2ePollOnly it only looks every half second, so that it stays out of the way of what is measured.
(() => {
  const collector = window.__e2eCollector;
  // The top frame's document alone: an engine may run this in the page's own frames too.
  if (!collector || window !== window.top) return;
  const ids = ['ob-avatar', 'ob-display-name', 'ob-next-0', 'ob-openclaw', 'ob-token', 'ob-next-1', 'ob-finish',
    'ob-skip', 'msg-input', 'send-btn', 'settings-btn', 'settings-save', 'settings-close', 'cfg-display-name',
    'cfg-openclaw', 'cfg-token', 'cfg-session-key', 'cfg-always-on-top', 'volume-btn', 'avatar-title', 'stop-btn',
    'mic-btn'];
  const fields = ['ob-avatar', 'ob-display-name', 'ob-openclaw', 'ob-token', 'cfg-display-name', 'cfg-avatar', 'cfg-openclaw', 'cfg-token', 'cfg-session-key', 'msg-input'];
  let last = '';
  // Counted from this document's start on the browser's clock, so the snapshots of a document that replaced an
  // earlier one sort after the earlier one's.
  let seq = Math.floor((performance.timeOrigin || Date.now()) * 1000);
  // What the widget's frame tells the page (its last events, numbered, with the page-side time each arrived): the
  // page acts on them without showing most of them.
  const widgetEvents = [];
  let widgetEventCount = 0;
  window.addEventListener('message', (e) => {
    const frame = document.getElementById('avatar-frame');
    if (!frame || e.source !== frame.contentWindow || !e.data || typeof e.data !== 'object') return;
    const d = e.data;
    widgetEvents.push({ n: ++widgetEventCount, name: String(d.event || d.type || ''), at: Math.round(performance.now()),
      ...(d.state ? { state: d.state } : {}), ...(d.message ? { message: String(d.message).slice(0, 200) } : {}) });
    if (widgetEvents.length > 60) widgetEvents.shift();
  });
  const open = (id) => { const el = document.getElementById(id); return !!el && el.classList.contains('open'); };
  function snapshot() {
    const rects = {};
    for (const id of ids) {
      const el = document.getElementById(id);
      if (!el) continue;
      const r = el.getBoundingClientRect();
      // Only what a click at its middle would reach (not scrolled away, not covered).
      const hit = r.width > 0 && r.height > 0 && document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      if (hit && (hit === el || el.contains(hit) || (hit.control && hit.control === el))) rects[id] = [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)];
    }
    const values = {};
    for (const id of fields) { const el = document.getElementById(id); if (el) values[id] = el.value; }
    const onTop = document.getElementById('cfg-always-on-top');
    const step = document.querySelector('#onboarding-overlay .onboarding-step.active');
    const dot = document.getElementById('status-dot');
    const loader = document.getElementById('thinking-loader');
    const notice = document.getElementById('engine-notice');
    // The avatar's frame where it is on screen, covered or not (screenshots of the window read it).
    const frame = document.getElementById('avatar-frame');
    const box = frame && frame.getBoundingClientRect();
    const onTopNote = document.getElementById('cfg-always-on-top-note');
    return {
      href: location.href,
      title: document.title,
      focus: document.activeElement ? document.activeElement.id || document.activeElement.tagName : null,
      messages: [...document.querySelectorAll('#messages > .msg')].map((el) => ({ cls: el.className, text: el.textContent })),
      dot: dot ? dot.className : null,
      stopTitle: document.getElementById('stop-btn') ? document.getElementById('stop-btn').title : null,
      loader: !!loader && loader.classList.contains('active'),
      // The line the page shows where the engine cannot play the avatar.
      engineNotice: notice && !notice.hidden ? notice.textContent : null,
      onboarding: open('onboarding-overlay'),
      step: step ? Number(step.dataset.step) : null,
      settings: open('settings-overlay'),
      alwaysOnTopChecked: onTop ? onTop.checked : null,
      // The line under the switch where the desktop does not let the window stay on top, and what the switch
      // is described by.
      alwaysOnTopNote: onTopNote && !onTopNote.hidden ? onTopNote.textContent : null,
      alwaysOnTopDescribedBy: onTop ? onTop.getAttribute('aria-describedby') : null,
      values,
      rects,
      frameRect: box && box.width > 0
        ? [Math.round(box.x), Math.round(box.y), Math.round(box.width), Math.round(box.height)] : null,
      viewport: [window.innerWidth, window.innerHeight, window.devicePixelRatio],
      widgetEvents: widgetEvents.slice(),
    };
  }
  // The host's own answer to whether the desktop lets the window stay on top, asked as the page asks it: once
  // each time the settings open; null while they are closed.
  let onTopAnswer = null;
  let onTopAsked = false;
  function askOnTopWhileSettingsOpen(settingsOpen) {
    if (!settingsOpen) {
      onTopAsked = false;
      onTopAnswer = null;
      return;
    }
    if (onTopAsked || typeof window.hostBridge !== 'object') return;
    onTopAsked = true;
    window.hostBridge.invoke('window.always_on_top_allowed', {})
      .then((answer) => answer, (error) => 'refused: ' + error)
      .then((answer) => { if (onTopAsked) onTopAnswer = answer; report(); });
  }
  function report() {
    askOnTopWhileSettingsOpen(open('settings-overlay'));
    const state = { ...snapshot(), alwaysOnTopAllowed: onTopAnswer };
    const text = JSON.stringify(state);
    if (text === last) return;
    last = text;
    const body = JSON.stringify({ seq: ++seq, at: Date.now(), state });
    fetch(collector, { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body }).catch(() => {});
  }
  document.addEventListener('DOMContentLoaded', () => {
    if (window.__e2ePollOnly) {
      setInterval(report, 500);
      return;
    }
    new MutationObserver(report).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    document.addEventListener('input', report, true);
    document.addEventListener('change', report, true);
    setInterval(report, 200);
    report();
  });
})();
