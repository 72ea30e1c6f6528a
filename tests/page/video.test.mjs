// The video toggle with its thumbnail overlay, and the neon thinking loader.
import './own-network.mjs';
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { standinsSuite, openConversation, widgetEmit, launchBrowserSameProcessFrames } from '../fixtures/page-setup.mjs';

const THUMB = 'data:image/svg+xml,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="red"/></svg>');

const suite = standinsSuite({
  launch: launchBrowserSameProcessFrames,
  service: { widget: { sendReady: false } },
  gateway: { reply: 'Fine.' },
});
const { contexts } = suite;
let browser, server, service, gateway;
before(async () => ({ browser, server, service, gateway } = await suite.ready));

// Watches the loader's frame requests without changing them: every request is counted, and the glow's position
// after each drawn frame is kept, together with one snapshot of the strip when the glow has been drawn at 200.
function watchFrames() {
  const request = window.requestAnimationFrame.bind(window);
  window.__frames = { requests: 0, positions: [], snapshot: null };
  window.requestAnimationFrame = (callback) => {
    window.__frames.requests += 1;
    if (callback.name === 'drawLoader') {
      window.__frames.positions.push(loaderPos);
      if (loaderPos === 210 && loaderDir === 1 && !window.__frames.snapshot) {
        const canvas = document.getElementById('thinking-loader');
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        const at = (x, y) => Array.from(data.data.slice((y * canvas.width + x) * 4, (y * canvas.width + x) * 4 + 4));
        window.__frames.snapshot = {
          width: canvas.width, height: canvas.height,
          spark: [at(199, 6), at(200, 7)], beside: at(203, 7), base: at(380, 7), above: at(380, 2), bloom: at(200, 0),
        };
      }
    }
    return request(callback);
  };
}

async function open(options = {}) {
  const opened = await openConversation(browser, server.url, {
    service, gateway, waitReady: false, initScript: watchFrames, ...options,
  });
  contexts.push(opened.context);
  await opened.page.waitForFunction(() => document.getElementById('avatar-frame').src.includes('/a/'));
  return opened;
}

const videoIcon = (page) => page.evaluate(() => (document.getElementById('video-toggle-btn').innerHTML.includes('M2 2l20 20') ? 'off' : 'on'));

test('video off before a thumbnail shows an empty circle; a later thumbnail shows at the next switch-off', async () => {
  const { page } = await open();
  assert.equal(await page.getAttribute('#video-toggle-btn', 'title'), 'Toggle video');
  await page.click('#video-toggle-btn');
  assert.equal(await page.isVisible('#video-off-overlay'), true);
  assert.equal(await page.isVisible('#avatar-frame'), false);
  assert.equal(await page.getAttribute('#video-off-thumb', 'src'), '');
  assert.equal(await page.getAttribute('#video-toggle-btn', 'title'), 'Turn video on');

  await widgetEmit(page, { event: 'ready', avatar: 'Nova', thumbnail: THUMB });
  await page.waitForFunction(() => avatarReady === true);
  assert.equal(await page.getAttribute('#video-off-thumb', 'src'), '');
  await page.click('#video-toggle-btn');
  assert.equal(await page.isVisible('#video-off-overlay'), false);
  assert.equal(await page.isVisible('#avatar-frame'), true);
  assert.equal(await page.getAttribute('#video-toggle-btn', 'title'), 'Turn video off');
  await page.click('#video-toggle-btn');
  assert.equal(await page.getAttribute('#video-off-thumb', 'src'), THUMB);
  // The widget stays loaded while the video is off.
  assert.match(await page.getAttribute('#avatar-frame', 'src'), /\/a\/nova42\/voice/);
});

test('the toggle shows the state a click would switch to while the pointer is on it', async () => {
  const { page } = await open();
  assert.equal(await videoIcon(page), 'on');
  await page.hover('#video-toggle-btn');
  assert.equal(await videoIcon(page), 'off');
  await page.click('#video-toggle-btn');
  assert.equal(await videoIcon(page), 'off'); // the new state, pointer still on it
  await page.mouse.move(10, 300);
  assert.equal(await videoIcon(page), 'off');
  await page.hover('#video-toggle-btn');
  assert.equal(await videoIcon(page), 'on');
});

test('only the play button on the circle turns the video back on', async () => {
  const { page } = await open();
  await page.click('#video-toggle-btn');
  assert.equal(await page.isVisible('#video-off-play'), false);
  const wrap = await page.locator('#video-off-thumb-wrap').boundingBox();
  await page.mouse.move(wrap.x + 4, wrap.y + wrap.height / 2);
  assert.equal(await page.isVisible('#video-off-play'), true);
  const play = await page.locator('#video-off-play').boundingBox();
  const x = wrap.x + 8;
  const y = wrap.y + wrap.height / 2;
  assert.ok(x < play.x, 'the point lies on the circle, beside the play button');
  await page.mouse.click(x, y);
  assert.equal(await page.isVisible('#video-off-overlay'), true);
  await page.click('#video-off-play');
  assert.equal(await page.isVisible('#video-off-overlay'), false);
  assert.equal(await page.isVisible('#avatar-frame'), true);
  assert.equal(await page.getAttribute('#video-toggle-btn', 'title'), 'Turn video off');
});

test('in the two-column layout the overlay covers only the avatar column', async () => {
  const { page } = await open({ viewport: { width: 1200, height: 700 } });
  await page.click('#video-toggle-btn');
  const box = await page.locator('#video-off-overlay').boundingBox();
  assert.equal(box.x, 0);
  assert.ok(Math.abs(box.width - 800) <= 1, String(box.width));
});

test('the loader sweeps 10 px per frame, turns beyond each end, and draws the glow', async () => {
  const { page } = await open({ viewport: { width: 400, height: 640 } });
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__frames.requests), 0, 'an idle page asks for no frames');
  await page.evaluate(() => document.dispatchEvent(new Event('thinking:start')));
  assert.equal(await page.evaluate(() => document.getElementById('thinking-loader').classList.contains('active')), true);
  await page.waitForFunction(() => window.__frames.positions.length >= 140, null, { timeout: 60000 });
  const { positions, snapshot } = await page.evaluate(() => window.__frames);
  const expected = [];
  for (let p = 10; p <= 550; p += 10) expected.push(p);
  for (let p = 540; p >= -150; p -= 10) expected.push(p);
  for (let p = -140; expected.length < 140; p += 10) expected.push(p);
  assert.deepEqual(positions.slice(0, 140), expected);

  assert.equal(snapshot.width, 400);
  assert.equal(snapshot.height, 14);
  assert.deepEqual(snapshot.spark, [[255, 255, 255, 255], [255, 255, 255, 255]]);
  assert.ok(snapshot.beside[3] > 150 && snapshot.beside[3] < 255, `core beside the spark ${snapshot.beside}`);
  assert.ok(snapshot.base[3] > 0 && snapshot.base[3] < 20 && snapshot.base[0] === 0, `base line ${snapshot.base}`);
  assert.deepEqual(snapshot.above, [0, 0, 0, 0]);
  assert.ok(Math.abs(snapshot.bloom[3] - 140) < 6, `bloom centre ${snapshot.bloom}`);

  await page.evaluate(() => document.dispatchEvent(new Event('thinking:stop')));
  const stopped = await page.evaluate(() => window.__frames.requests);
  await page.waitForTimeout(400);
  assert.equal(await page.evaluate(() => window.__frames.requests), stopped, 'no frames after the stop');
  assert.equal(await page.evaluate(() => document.getElementById('thinking-loader').classList.contains('active')), false);
  const blank = await page.evaluate(() => {
    const c = document.getElementById('thinking-loader');
    return c.getContext('2d').getImageData(0, 0, c.width, c.height).data.every((v) => v === 0);
  });
  assert.equal(blank, true);
});

test('two starts run one animation; a stop without a start only clears; a new start begins at the left', async () => {
  const { page } = await open({ viewport: { width: 400, height: 640 } });
  await page.evaluate(() => document.dispatchEvent(new Event('thinking:stop')));
  assert.equal(await page.evaluate(() => window.__frames.requests), 0);
  await page.evaluate(() => document.dispatchEvent(new Event('thinking:start')));
  await page.waitForFunction(() => window.__frames.positions.length >= 10);
  await page.evaluate(() => document.dispatchEvent(new Event('thinking:start')));
  await page.waitForFunction(() => window.__frames.positions.length >= 40);
  const positions = await page.evaluate(() => window.__frames.positions.slice(0, 40));
  // One animation: one frame request per drawn step, each 10 px on from the last.
  assert.deepEqual(positions, positions.map((_, i) => 10 * (i + 1)));
  await page.evaluate(() => document.dispatchEvent(new Event('thinking:stop')));
  await page.evaluate(() => { window.__frames.positions = []; document.dispatchEvent(new Event('thinking:start')); });
  await page.waitForFunction(() => window.__frames.positions.length >= 3);
  assert.deepEqual((await page.evaluate(() => window.__frames.positions)).slice(0, 3), [10, 20, 30]);
  await page.evaluate(() => document.dispatchEvent(new Event('thinking:stop')));
});

test('a resize during the sweep moves the right turning point', async () => {
  const { page } = await open({ viewport: { width: 400, height: 640 } });
  await page.evaluate(() => document.dispatchEvent(new Event('thinking:start')));
  await page.waitForFunction(() => window.__frames.positions.length >= 5);
  await page.setViewportSize({ width: 300, height: 640 });
  await page.waitForFunction(() => window.__frames.positions.some((p, i, all) => i > 0 && p < all[i - 1]), null, { timeout: 60000 });
  const positions = await page.evaluate(() => window.__frames.positions);
  assert.equal(Math.max(...positions), 450);
  assert.equal(await page.evaluate(() => document.getElementById('thinking-loader').width), 300);
  await page.evaluate(() => document.dispatchEvent(new Event('thinking:stop')));
});

test('a message starts the loader and its answer stops it', async () => {
  const { page } = await open();
  await widgetEmit(page, { event: 'ready', avatar: 'Nova' });
  gateway.enqueue({ text: 'Slow answer.', holdAfter: 0 });
  await page.fill('#msg-input', 'hello');
  await page.press('#msg-input', 'Enter');
  await page.waitForFunction(() => window.__frames.positions.length >= 3);
  assert.equal(await page.evaluate(() => document.getElementById('thinking-loader').classList.contains('active')), true);
  await page.waitForTimeout(200);
  gateway.release();
  await page.waitForSelector('.msg.agent');
  assert.equal(await page.evaluate(() => [loaderRaf, document.getElementById('thinking-loader').classList.contains('active')]).then(JSON.stringify), '[null,false]');
});
