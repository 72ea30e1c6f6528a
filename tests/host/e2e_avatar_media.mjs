// The avatar as real streaming-avatar widgets work, in the real app on Chromium: the stand-in widget calls the
// stand-in service over WebRTC, and its picture plays in the window (two screenshots of the frame's area differ),
// a reply's sentence is spoken by the voice the call carries (speakStart and speakEnd reach the page as it plays),
// and voice mode records what the fake microphone says and sends the service's text to the gateway. Every
// candidate either end of the call gathered is loopback. Run by avatar_media_test.sh inside its display and its
// own network namespace.
import { execFileSync } from 'node:child_process';
import { startGateway } from '../fixtures/gateway.mjs';
import { withLoopbackWebRtc, candidateAddress, isLoopbackAddress } from '../fixtures/webrtc-loopback.mjs';
import { check, finish, poll, sleep, startCollector, startApp, completeWizard, sendTyped, input, startStandinAvatarService } from './e2e_app.mjs';

const TRANSCRIPT = 'What is on my calendar today?';
const SPOKEN = 'Hello, I am your avatar.';

// The app's browser takes the stand-in's call on loopback and hears the fake microphone (test switches; a
// release build's browser gets none of them).
const microphone = process.env.QUELO_FAKE_MICROPHONE;
process.env.QUELO_BROWSER_ARGS = withLoopbackWebRtc([
  '--use-fake-device-for-media-stream',
  ...(microphone ? [`--use-file-for-fake-audio-capture=${microphone}%noloop`] : []),
]).join(' ');

const svc = await startStandinAvatarService({ voice: 'espeak', transcript: TRANSCRIPT });
const gw = await startGateway({ models: ['stand-in'] });
const collector = await startCollector();
const app = await startApp({ collector });

const speaks = () => svc.commands.filter((c) => c.command && c.command.type === 'speak').map((c) => c.command.text);
// The widget's events the page received after the one numbered `mark` (0: all the observer still holds).
const widgetEvents = (mark = 0, state = collector.latest()) => (state?.widgetEvents ?? []).filter((e) => e.n > mark);
const lastEvent = () => widgetEvents().at(-1)?.n ?? 0;
const named = (events, ...names) => events.filter((e) => names.includes(e.name));

// The X window's pixels where the page shows the avatar's frame, as RGB bytes.
function frameShot(state) {
  const [x, y, width, height] = state.frameRect;
  const [innerWidth, innerHeight, scale] = state.viewport;
  const geometry = execFileSync('xwininfo', ['-id', app.window], { encoding: 'utf8' });
  const size = (what) => Number(geometry.match(new RegExp(`${what}:\\s+(\\d+)`))[1]);
  // Whatever the browser draws around the page (a title bar of its own) is above it and evenly to its sides.
  const left = Math.floor((size('Width') - innerWidth * scale) / 2);
  const top = size('Height') - innerHeight * scale;
  const crop = `${Math.round(width * scale)}x${Math.round(height * scale)}+${left + Math.round(x * scale)}+${top + Math.round(y * scale)}`;
  return execFileSync('import', ['-silent', '-window', app.window, '-crop', crop, '+repage', '-depth', '8', 'rgb:-'],
    { maxBuffer: 64 << 20 });
}

function compareShots(a, b) {
  let changed = 0;
  const colours = new Set();
  for (let i = 0; i + 2 < Math.min(a.length, b.length); i += 3) {
    if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 24) changed += 1;
    colours.add(((a[i] >> 4) << 8) | ((a[i + 1] >> 4) << 4) | (a[i + 2] >> 4));
  }
  return { pixels: a.length / 3, changed, colours: colours.size };
}

// The service's end of the call, as its own engine sees it.
async function serviceSide(call) {
  const stats = await call.page.evaluate(() => window.callStats());
  const byId = new Map(stats.map((s) => [s.id, s]));
  const transport = stats.find((s) => s.type === 'transport' && s.selectedCandidatePairId);
  const pair = transport && byId.get(transport.selectedCandidatePairId);
  return {
    local: stats.filter((s) => s.type === 'local-candidate').map((c) => `${c.candidateType} ${c.address}`),
    remote: stats.filter((s) => s.type === 'remote-candidate').map((c) => `${c.candidateType} ${c.address}`),
    selected: pair ? [byId.get(pair.localCandidateId)?.address, byId.get(pair.remoteCandidateId)?.address] : null,
    // How loud the voice the service sent has been so far.
    voiceEnergy: stats.filter((s) => s.type === 'media-source' && s.kind === 'audio')
      .reduce((sum, s) => sum + (s.totalAudioEnergy || 0), 0),
  };
}

try {
  await completeWizard(app, collector, { avatar: 'standin1', gateway: gw.url, token: 'e2e-token-avatar-media' });
  check('the status dot turns connected', await collector.waitFor((s) => s.dot === 'connected'), collector.latest());

  // The picture.
  const media = await poll(() => svc.media[0]);
  check('the widget shows the first picture of its call', !!media, { events: widgetEvents(), requests: svc.requests.map((r) => r.path) });
  if (media) console.log(`figure: first avatar frame ${media.firstFrameMs} ms after the widget started`);
  const shown = await collector.waitFor((s) => s.frameRect && !s.onboarding);
  if (shown) {
    const first = frameShot(shown);
    await sleep(1000);
    const second = frameShot(collector.latest());
    const seen = compareShots(first, second);
    console.log(`# frame ${shown.frameRect.join(',')} (viewport ${shown.viewport.join(',')}): ${seen.changed} of ${seen.pixels} pixels changed in 1 s, ${seen.colours} colours`);
    check('the frame\'s area of the window is not blank', seen.colours >= 16, seen);
    check('and its pixels change between two screenshots a second apart (the face moves)', seen.changed >= 50, seen);
  } else {
    check('the page shows the avatar\'s frame', false, collector.latest());
  }

  // The call stayed on loopback: the widget's offer carries every candidate its engine gathered (it waits for
  // gathering to end), and the service's engine reports its own.
  const call = svc.calls.at(-1);
  if (check('the widget called the service', !!call, svc.requests.map((r) => r.path))) {
    const offered = [...call.offer, ...call.answer, ...call.dropped];
    check('every candidate either end offered is a loopback host candidate',
      offered.length >= 2 && call.dropped.length === 0 &&
      offered.every((line) => isLoopbackAddress(candidateAddress(line)) && / typ host( |$)/.test(line)), offered);
    // A peer-reflexive candidate (learnt from a check that arrived) has its address hidden by the engine; the
    // namespace holds no interface but loopback for it to have come from.
    const side = await serviceSide(call);
    const loopbackOrLearnt = (c) => isLoopbackAddress(c.split(' ')[1]) || c === 'prflx ';
    check('the service gathered on loopback alone, and the pair carrying the call is loopback',
      side.local.length > 0 && side.local.every((c) => c.startsWith('host ') && isLoopbackAddress(c.slice(5))) &&
      side.remote.every(loopbackOrLearnt) && !!side.selected && isLoopbackAddress(side.selected[0]) &&
      (isLoopbackAddress(side.selected[1]) || side.remote.includes('prflx ')), side);
  }
  const links = execFileSync('ip', ['-o', 'link', 'show'], { encoding: 'utf8' }).trim().split('\n').map((l) => l.split(':')[1].trim());
  check('the test\'s network holds the loopback interface alone', JSON.stringify(links) === '["lo"]', links);

  // The voice: a typed question's reply is spoken over the call.
  gw.enqueue(SPOKEN);
  const energyBefore = call ? (await serviceSide(call)).voiceEnergy : 0;
  const eventsBefore = lastEvent();
  await sendTyped(app, collector, 'Who are you?');
  check('the reply goes to the widget as a speak', !!(await poll(() => speaks().includes(SPOKEN))), speaks());
  const ended = await collector.waitFor((st) => named(widgetEvents(eventsBefore, st), 'speakEnd').length > 0);
  const speech = named(widgetEvents(eventsBefore, ended ?? collector.latest()), 'speakStart', 'speakEnd', 'error');
  check('speakStart then speakEnd reach the page, and no error', JSON.stringify(speech.map((e) => e.name)) === '["speakStart","speakEnd"]', speech);
  if (speech.length === 2) console.log(`# the voice played for ${speech[1].at - speech[0].at} ms`);
  check('the voice plays for as long as espeak-ng speaks the sentence (at least 800 ms)',
    speech.length === 2 && speech[1].at - speech[0].at >= 800, speech);
  if (call) {
    const energy = (await serviceSide(call)).voiceEnergy - energyBefore;
    check('the service sent the voice over the call meanwhile', energy > 0.001, energy);
  }

  // Voice mode: the microphone's question becomes a message to the gateway.
  gw.enqueue('Nothing today.');
  const postsBefore = gw.posts().length;
  const voiceEventsFrom = lastEvent();
  const s = await collector.waitFor((st) => st.rects['mic-btn']);
  if (s) input(app).click(s, 'mic-btn');
  const asked = await poll(() => gw.posts().slice(postsBefore).find((p) => p.json?.messages?.at(-1)?.content === TRANSCRIPT));
  check('voice mode: what the microphone heard reaches the gateway as the last user message', !!asked,
    { posts: gw.posts().slice(postsBefore).map((p) => p.body), events: widgetEvents(voiceEventsFrom), clips: svc.clips });
  // The widget's state after the transcript reaches the page after the gateway has seen the question.
  const statesOf = (st) => named(widgetEvents(voiceEventsFrom, st), 'stateChanged').map((e) => e.state);
  const settled = await collector.waitFor((st) => statesOf(st).length >= 4);
  const states = statesOf(settled ?? collector.latest());
  check('the widget listened, recorded, had it transcribed and listened again',
    JSON.stringify(states.slice(0, 4)) === '["LISTENING","RECORDING","PROCESSING","LISTENING"]', states);
  const clip = svc.clips[0];
  check('the recording is a WebM clip from MediaRecorder', !!clip && /^audio\/webm/.test(clip.type) && clip.head === '1a45dfa3' && clip.bytes > 2000, clip);
  check('the question shows as the user\'s message',
    !!(await collector.waitFor((st) => st.messages.some((m) => m.cls.split(' ').includes('user') && m.text.includes(TRANSCRIPT)))));
} catch (error) {
  check('the scenario ran to its end', false, String(error && error.stack || error));
} finally {
  const exited = await app.close();
  check('closing the window ends the app with status 0', exited && exited.code === 0, exited);
  // What the app itself said (not its browser's chatter), for a failure's reader.
  for (const line of app.err.split('\n').filter((l) => l.startsWith('quelo:'))) console.log(`# ${line}`);
  await Promise.allSettled([gw.close(), svc.close(), collector.close()]);
}
finish();
