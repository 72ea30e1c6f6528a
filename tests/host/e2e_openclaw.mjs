// The app against the real gateway, OpenClaw, whose agent's model is the stand-in provider: setting the app up for
// one gateway and a session key of its own, sending a message, and reading what the provider was asked.
import { messageText } from '../fixtures/model-provider.mjs';
import { poll, input, fill, scrollTo, completeWizard } from './e2e_app.mjs';

// The gateway keeps a conversation per session key, and a shared gateway outlives one run: a key of the run's own
// keeps earlier runs' turns out of what the model is asked.
export async function setUpForGateway(app, collector, gw, sessionKey) {
  await completeWizard(app, collector, { avatar: 'openclaw', gateway: gw.url, token: gw.token });
  if (!(await poll(() => app.titles().includes('Nova'), 60000))) throw new Error('the widget did not get ready');
  await changeSettings(app, collector, { 'cfg-session-key': sessionKey });
}

// Opens the settings, types each field's value and saves. A click can race the window manager's focus change under
// load, so opening and saving are tried again.
export async function changeSettings(app, collector, fields) {
  const ui = input(app);
  for (let attempt = 0; !collector.latest().settings; attempt++) {
    if (attempt === 4) throw new Error(`the settings did not open: ${JSON.stringify(collector.latest())}`);
    ui.click(await collector.waitFor((st) => st.rects['settings-btn'], 30000), 'settings-btn');
    await collector.waitFor((st) => st.settings, 5000);
  }
  for (const [id, value] of Object.entries(fields)) await fill(app, collector, id, value);
  for (let attempt = 0; collector.latest().settings; attempt++) {
    if (attempt === 4) throw new Error(`the settings did not close: ${JSON.stringify(collector.latest())}`);
    ui.click(await scrollTo(app, collector, 'settings-save'), 'settings-save');
    await collector.waitFor((st) => !st.settings, 5000);
  }
}

// Types `text` and presses Enter; gives the time of the key press.
export async function sendAt(app, collector, text) {
  await fill(app, collector, 'msg-input', text);
  const ui = input(app);
  const at = Date.now();
  ui.key('Return');
  return at;
}

// What the provider was asked, over HTTP (the gateway may run in another process).
export async function providerRequests(gw) {
  const res = await fetch(`${gw.providerUrl}/__requests`);
  return (await res.json()).filter((r) => r.method === 'POST' && r.json && Array.isArray(r.json.messages));
}

// The conversation in a provider request: every message but the system prompt, as text.
export const promptText = (request) => request.json.messages.filter((m) => m.role !== 'system').map(messageText).join('\n');

// The provider requests that answer the user message holding `word`: the last user message (the gateway adds its
// own context as a later one), and of it only what follows "[Current message - respond to this]" when the gateway
// folded sent turns in before it.
export function requestsFor(requests, word) {
  const CURRENT = '[Current message - respond to this]';
  const INTERNAL = '<<<BEGIN_OPENCLAW_INTERNAL_CONTEXT>>>';
  return requests.filter((r) => {
    const users = r.json.messages.filter((m) => m.role === 'user').map(messageText).filter((t) => !t.includes(INTERNAL));
    const last = users.at(-1) || '';
    return (last.includes(CURRENT) ? last.slice(last.lastIndexOf(CURRENT)) : last).includes(word);
  });
}

export const occurrences = (text, word) => text.split(word).length - 1;
export const agentBubbles = (s) => s.messages.filter((m) => m.cls.split(' ').includes('agent'));
export const systemLines = (s) => s.messages.filter((m) => m.cls.split(' ').includes('system')).map((m) => m.text);
