// The real app against the real gateway, OpenClaw, whose agent's model is the stand-in provider: OpenClaw refuses
// the page's cross-origin request, so replies come through the host. Each case sends its messages as a user would
// and looks at what the stand-in widget was told to speak, what the provider was asked and what the window shows.
// Run by openclaw_app_test.sh inside its display; $QUELO_OPENCLAW_INFO (and $QUELO_OPENCLAW_OFF_INFO for the gateway
// with the chat endpoint off) name running gateways to share, otherwise it starts its own.
import { randomBytes } from 'node:crypto';
import { sharedOpenClaw } from '../fixtures/openclaw-gateway.mjs';
import { DRIP, FAILURE } from '../fixtures/model-provider.mjs';
import { check, finish, poll, startCollector, startApp, startStandinAvatarService } from './e2e_app.mjs';
import { setUpForGateway, changeSettings, sendAt, providerRequests, requestsFor, promptText, occurrences, agentBubbles, systemLines } from './e2e_openclaw.mjs';

const RUN = randomBytes(4).toString('hex');
// Generous: an agent run of OpenClaw on a loaded machine has taken tens of seconds.
const REPLY_DEADLINE_MS = 240000;
const ENDPOINT_SETTING = 'gateway.http.endpoints.chatCompletions.enabled';

// The gateway with the endpoint off starts meanwhile (it takes minutes when it is not shared).
const gatewayOff = sharedOpenClaw({ chatCompletions: false });
gatewayOff.catch(() => {});
const gw = await sharedOpenClaw();
const svc = await startStandinAvatarService({ widget: { speakBaseMs: 50 } });
const collector = await startCollector();
const app = await startApp({ collector });
const speakRecords = () => svc.commands.filter((c) => c.command && c.command.type === 'speak');
const warnings = (s) => systemLines(s).filter((t) => t.startsWith('⚠ '));
const normalized = (text) => text.replace(/\s+/g, ' ').trim();

// Sends each message once the previous one is answered (or failed); what the last one brought.
async function converse(texts, lastSpoken) {
  let outcome;
  for (const text of texts) {
    const before = collector.latest();
    const answered = agentBubbles(before).length + warnings(before).length + 1;
    const at = await sendAt(app, collector, text);
    const state = await collector.waitFor((s) => agentBubbles(s).length + warnings(s).length >= answered, REPLY_DEADLINE_MS);
    if (!state) throw new Error(`"${text}" was not answered: ${JSON.stringify(collector.latest())}`);
    outcome = { at, state, agents: agentBubbles(state).slice(agentBubbles(before).length), warnings: warnings(state).slice(warnings(before).length) };
  }
  // The rest of the reply goes to the widget utterance by utterance after the reply is complete.
  const spokenSince = () => speakRecords().filter((r) => r.at >= outcome.at);
  if (lastSpoken) await poll(() => spokenSince().some((r) => String(r.command.text).endsWith(lastSpoken)), 30000);
  outcome.speaks = spokenSince();
  outcome.spoken = outcome.speaks.map((r) => String(r.command.text));
  return outcome;
}

// In order: each of `words` found in the spoken texts after the one before it.
function inOrder(spoken, words) {
  const text = spoken.join('\n');
  let from = 0;
  for (const word of words) {
    const i = text.indexOf(word, from);
    if (i === -1) return false;
    from = i + word.length;
  }
  return true;
}

const word = (name) => `${name}-${RUN}`;
const CASES = [
  {
    name: 'a dripped reply',
    messages: [`[[drip]] ${word('drip')}`],
    lastSpoken: 'Drip five.',
    expect: async (r) => {
      const [request] = requestsFor(await providerRequests(gw), word('drip'));
      // The provider writes its last piece (DRIP.pieces.length - 1) intervals after it was asked.
      const providerDone = request && request.at + (DRIP.pieces.length - 1) * DRIP.intervalMs;
      const first = r.speaks[0];
      return [
        ['its first sentence reaches the widget before the provider has finished streaming the reply',
          request && first && first.at < providerDone, { firstSpeakAfterAsked: first && request && first.at - request.at, providerDone: providerDone && providerDone - request.at }],
        ['every sentence is spoken on its own, in order', JSON.stringify(r.spoken) === JSON.stringify(DRIP.pieces.map((p) => p.trim())), r.spoken],
      ];
    },
  },
  {
    name: 'a reply of three paragraphs',
    messages: [`[[paragraphs]] ${word('paragraphs')}`],
    lastSpoken: 'And a third one closes the reply.',
    expect: async (r) => [
      ['it is spoken chunk by chunk, in order', r.spoken.length >= 3 &&
        inOrder(r.spoken, ['first paragraph', 'two sentences', 'second paragraph', 'third one closes']), r.spoken],
      ['the spoken chunks hold the whole reply', normalized(r.spoken.join(' ')) ===
        'This is the first paragraph. It has two sentences. This is the second paragraph. And a third one closes the reply.', r.spoken],
    ],
  },
  {
    name: 'a reply holding a list',
    messages: [`[[list]] ${word('list')}`],
    lastSpoken: 'That was the list.',
    expect: async (r) => [
      ['it is spoken chunk by chunk, in order, without the markdown', r.spoken.length >= 3 &&
        inOrder(r.spoken, ['Here is a list', 'apples', 'pears', 'plums', 'That was the list.']) && !r.spoken.some((t) => t.includes('**')), r.spoken],
      ['the agent bubble shows the whole list', r.agents.length === 1 && ['apples', 'pears', 'plums', 'That was the list.'].every((w) => r.agents[0].text.includes(w)), r.agents],
    ],
  },
  {
    name: 'a third message',
    messages: [1, 2, 3].map((i) => `Message ${i} ${word(`history${i}`)}`),
    lastSpoken: 'messages.',
    expect: async (r) => {
      const [third] = requestsFor(await providerRequests(gw), word('history3'));
      const counts = third ? [1, 2].map((i) => occurrences(promptText(third), word(`history${i}`))) : null;
      return [['in the provider\'s request each earlier user message appears once (the gateway keeps the conversation)',
        counts && counts.every((n) => n === 1), { counts, prompt: third && promptText(third).slice(-3000) }]];
    },
  },
  {
    name: 'a failed agent run',
    messages: [`[[fail]] ${word('fail')}`],
    expect: async (r) => [
      ['a "⚠" line says what failed', r.warnings.length === 1 && r.warnings[0].includes(FAILURE.message), r.warnings],
      ['no agent bubble, empty or not, and nothing spoken', r.agents.length === 0 && r.spoken.length === 0 &&
        !agentBubbles(r.state).some((m) => m.text.trim() === ''), { agents: r.agents, spoken: r.spoken }],
    ],
  },
  {
    name: 'a gateway with its chat endpoint switched off',
    setup: async () => {
      const off = await gatewayOff;
      await changeSettings(app, collector, { 'cfg-openclaw': off.url, 'cfg-token': off.token });
    },
    messages: [`Anyone there? ${word('off')}`],
    expect: async (r) => [
      ['the "⚠" line names the setting that switches the endpoint on', r.warnings.length === 1 && r.warnings[0].includes(ENDPOINT_SETTING), r.warnings],
      ['no agent bubble and nothing spoken', r.agents.length === 0 && r.spoken.length === 0, { agents: r.agents, spoken: r.spoken }],
    ],
  },
];

try {
  await setUpForGateway(app, collector, gw, `agent:main:quelo-app-${RUN}`);
  for (const c of CASES) {
    console.log(`# ${c.name}`);
    try {
      if (c.setup) await c.setup();
      const outcome = await converse(c.messages, c.lastSpoken);
      for (const [what, ok, detail] of await c.expect(outcome)) check(`${c.name}: ${what}`, !!ok, detail);
    } catch (error) {
      check(`${c.name}: ran to its end`, false, String(error && error.stack || error));
    }
  }
  check('the token never reaches the app\'s output', !app.out.includes(gw.token) && !app.err.includes(gw.token));
} catch (error) {
  check('the scenario ran to its end', false, String(error && error.stack || error));
} finally {
  const exited = await app.close();
  check('closing the window ends the app with status 0', exited && exited.code === 0, exited);
  const off = await gatewayOff.catch(() => null);
  await Promise.allSettled([gw.close(), off && off.close(), svc.close(), collector.close()]);
}
finish();
