// The pages kzr export writes, opened from file:// in one browser, drawing WebGL on Mesa's
// llvmpipe (the rasteriser kzr render uses): Debian's Chromium headless on EGL, or Debian's
// Firefox ESR headful on an Xvfb of this test's own, both driven by puppeteer-core (Firefox
// over WebDriver BiDi):
// - for the demo, the export's test archives and the levels of write_page_archives.cpp, after
//   each prefix of key strings that press f and h early and late (one uses all 14 keys), the
//   page's pixels against kzr render's picture for the same keys, and the demo as the screen
//   shows it;
// - the .glb inside each page is the one kzr export writes;
// - a drag turns the picture, the wheel zooms it about the pointer, reset brings back the first
//   one exactly, and a click names the entry on top at the pointer, cleared when the view moves;
// - at 256×256 the caption's panel fits or scrolls, the caption steps aside from the level, a
//   long name is cut and whole on hover, and an empty level says so;
// - a page at a path with spaces, non-ASCII letters and a byte that is no UTF-8;
// - no page makes a request beyond its own file.
// One browser for all of it. Exits 77 (skipped) when that browser (or, for Firefox, Xvfb)
// cannot be found.
//
//   node page_test.mjs chromium|firefox KZR WRITE_EXPORT_ARCHIVES WRITE_PAGE_ARCHIVES DEMO WORK_DIR
import { execFileSync, spawn } from 'node:child_process';
import { accessSync, constants, copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { delimiter, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { inflateSync } from 'node:zlib';
import puppeteer from 'puppeteer-core';
import { readPng } from './png.mjs';

const [browserName, kzr, writeExportArchives, writePageArchives, demo, work] = process.argv.slice(2);
// The first uses every key of the viewer's table, f last; the others halve and double early,
// late and more than once.
const KEY_STRINGS = ['wwaqjdiskleouhf', 'fiwjkuolhfffs', 'hwhfaqfdh'];
const SIDE = 256;
// The bounds every level is held to: pixels more than one step off, mean channel difference.
const BOUNDS = { off: 8, mean: 0.02 };
// Levels held to wider ones (docs/export.md says why): slivers narrower than a pixel, whose
// colours Mesa's rasteriser interpolates from corners snapped differently in a buffer object.
const WIDER = { 'long-thin': { off: 40, mean: 0.08 } };
// Corners at 1e38 and 3.4e38 come out of the window's rasteriser and the page's differently
// (docs/export.md); these pages are only opened and drawn.
const UNCOMPARED = new Set(['far-1e38', 'far-3.4e38']);

function findProgram(names) {
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    for (const name of names) {
      try {
        accessSync(join(folder, name), constants.X_OK);
        return join(folder, name);
      } catch {}
    }
  }
  return null;
}

const BROWSERS = {
  chromium: { names: ['chromium', 'chromium-browser'], variable: 'KZR_CHROMIUM', package: 'chromium' },
  firefox: { names: ['firefox-esr', 'firefox'], variable: 'KZR_FIREFOX', package: 'firefox-esr' },
};
const wanted = BROWSERS[browserName];
if (!wanted || !work) {
  console.error('usage: node page_test.mjs chromium|firefox KZR WRITE_EXPORT_ARCHIVES WRITE_PAGE_ARCHIVES DEMO WORK_DIR');
  process.exit(2);
}
const executable = process.env[wanted.variable] || findProgram(wanted.names);
if (!executable) {
  console.log(`skipped: no ${wanted.names[0]} on PATH (scripts/install-deps.sh installs Debian's ${wanted.package})`);
  process.exit(77);
}
if (browserName === 'firefox' && !findProgram(['Xvfb'])) {
  console.log('skipped: no Xvfb on PATH for Firefox, which has no WebGL headless here');
  process.exit(77);
}

let passed = 0, failed = 0;
function check(ok, what) {
  if (ok) ++passed;
  else ++failed;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
}

function run(program, args) {
  return execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
}

// The archives and what kzr writes for them: a page, a .glb, and a picture for each prefix.
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
run(writeExportArchives, [work]);
run(writePageArchives, [work]);
copyFileSync(demo, join(work, 'demo.kzr'));
// By hand, more levels: KZR_PAGE_LEVELS names .kzr files to check beside these.
for (const extra of (process.env.KZR_PAGE_LEVELS || '').split(delimiter).filter(Boolean)) {
  copyFileSync(extra, join(work, extra.slice(extra.lastIndexOf('/') + 1)));
}
const names = readdirSync(work).filter((n) => n.endsWith('.kzr')).map((n) => n.slice(0, -4)).sort();
const archives = names.map((n) => join(work, `${n}.kzr`));
for (const name of names) {
  run(kzr, ['export', join(work, `${name}.kzr`), '-o', join(work, `${name}.html`)]);
  run(kzr, ['export', join(work, `${name}.kzr`), '-o', join(work, `${name}.glb`)]);
}
// Every prefix once, the empty one among them.
const prefixes = [...new Set(['', ...KEY_STRINGS.flatMap((keys) => [...keys].map((_, i) => keys.slice(0, i + 1)))])];
const renderOf = (keys) => join(work, `render-${keys || 'none'}`);
for (const keys of prefixes) {
  run(kzr, ['render', ...(keys ? ['--keys', keys] : []), '-o', renderOf(keys), ...archives]);
}

// The .glb's bytes as the page holds them, in base64 pieces.
function glbInPage(html) {
  const pieces = [...html.matchAll(/<script type="application\/x-kzr-glb">([^<]*)<\/script>/g)];
  return Buffer.concat(pieces.map((m) => inflateSync(Buffer.from(m[1], 'base64'))));
}

// Pixels more than one step off on a channel, and the mean difference over all channels.
function compare(got, want) {
  let off = 0, sum = 0;
  for (let p = 0; p < want.data.length; p += 4) {
    let worst = 0;
    for (let k = 0; k < 3; ++k) {
      const d = Math.abs(got.data[p + k] - want.data[p + k]);
      sum += d;
      worst = Math.max(worst, d);
    }
    if (worst > 1) ++off;
  }
  return { off, mean: sum / ((want.data.length / 4) * 3) };
}

// An X server of the test's own for Firefox, gone with the test.
async function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '640x480x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (data) => {
      text += data;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.on('exit', () => reject(new Error('Xvfb ended before it took clients')));
  });
  return { server, display: `:${display}` };
}

// Ended and waited for, so that no server outlives the test.
function stopXvfb(xvfb) {
  if (!xvfb || xvfb.server.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    xvfb.server.once('exit', resolve);
    xvfb.server.kill();
  });
}

// The browser's home, caches and runtime folder (its sound client's among them) in the test's
// own folder, so that nothing of it stays in the user's home or the shared temporary folder.
function browserEnv(extra) {
  const home = join(work, 'home');
  const runtime = join(home, 'runtime');
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  return {
    ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'), XDG_RUNTIME_DIR: runtime, ...extra,
  };
}

function launch(xvfb) {
  if (browserName === 'firefox') {
    return puppeteer.launch({
      browser: 'firefox',
      executablePath: executable,
      headless: false,
      userDataDir: join(work, 'profile'),
      env: browserEnv({ DISPLAY: xvfb.display }),
      // Mesa's software GL is on Firefox's block list; the page needs it.
      extraPrefsFirefox: { 'webgl.force-enabled': true, 'datareporting.policy.dataSubmissionEnabled': false },
    });
  }
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  return puppeteer.launch({
    executablePath: executable,
    headless: true,
    userDataDir: join(work, 'profile'),
    env: browserEnv({}),
    args: [
      // Chromium refuses to start as root with its sandbox; a user keeps it.
      ...(root ? ['--no-sandbox'] : []),
      // WebGL through ANGLE on the system's EGL: Mesa's llvmpipe, without an X server.
      '--use-angle=gl-egl',
      '--ignore-gpu-blocklist',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
    ],
  });
}

const xvfb = browserName === 'firefox' ? await startXvfb() : null;
let browser;
try {
  browser = await launch(xvfb);
} catch (error) {
  await stopXvfb(xvfb);
  throw error;
}

const pages = [];
async function open(url) {
  const page = await browser.newPage();
  const record = { page, url, requests: [], errors: [] };
  page.on('request', (request) => record.requests.push(request.url()));
  page.on('pageerror', (error) => record.errors.push(error.message));
  await page.setViewport({ width: SIDE, height: SIDE, deviceScaleFactor: 1 });
  await page.goto(url);
  await page.waitForFunction(() => window.kzrView && window.kzrView.frames > 0, { timeout: 60000 });
  pages.push(record);
  return page;
}

async function pixels(page) {
  const { width, height, base64 } = await page.evaluate(() => {
    const { width, height, data } = window.kzrView.readPixels();
    let text = '';
    for (let i = 0; i < data.length; i += 8192) text += String.fromCharCode(...data.subarray(i, i + 8192));
    return { width, height, base64: btoa(text) };
  });
  return { width, height, data: Buffer.from(base64, 'base64') };
}

// Events draw at the next animation frame; two frames on, that one is drawn.
async function drawn(page) {
  for (let i = 0; i < 2; ++i) await page.evaluate(() => new Promise(requestAnimationFrame));
}

const same = (a, b) => a.width === b.width && a.height === b.height && a.data.equals(b.data);

let emptySays = '';
try {
  for (const name of names) {
    const html = readFileSync(join(work, `${name}.html`), 'latin1');
    check(glbInPage(html).equals(readFileSync(join(work, `${name}.glb`))), `${name}: the page holds the .glb kzr export writes`);
    const page = await open(pathToFileURL(join(work, `${name}.html`)).href);
    if (UNCOMPARED.has(name)) {
      await page.close();
      continue;
    }
    const bounds = WIDER[name] || BOUNDS;
    // Each key string from the first view, a key at a time, as typed into the window.
    let worst = { off: -1 }, worstMean = 0;
    const offBounds = [];
    for (const keys of KEY_STRINGS) {
      await page.evaluate(() => window.kzrView.reset());
      for (let i = keys === KEY_STRINGS[0] ? 0 : 1; i <= keys.length; ++i) {
        if (i > 0) await page.evaluate((key) => window.kzrView.press(key), keys[i - 1]);
        const prefix = keys.slice(0, i);
        const got = await pixels(page);
        const { off, mean } = compare(got, readPng(readFileSync(join(renderOf(prefix), `${name}.png`))));
        if (off > worst.off) worst = { off, prefix };
        worstMean = Math.max(worstMean, mean);
        if (got.width !== SIDE || got.height !== SIDE || off > bounds.off || mean > bounds.mean) {
          offBounds.push(`"${prefix}": ${off} px, mean ${mean.toFixed(4)}`);
        }
      }
    }
    check(offBounds.length === 0, `${name} after ${prefixes.length} prefixes: at worst ${worst.off} pixels more than one step off (after "${worst.prefix}"), mean channel difference at worst ${worstMean.toFixed(4)}${offBounds.length ? `; out of bounds after ${offBounds.join(', ')}` : ''}`);
    if (name === 'no-entries') {
      emptySays = await page.$eval('#kzr-empty', (element) => (element.hidden ? '' : element.textContent));
    }
    if (name !== 'demo') await page.close();
  }

  // The browser's own ways, on the demo.
  const demoPage = pages.find((p) => p.url.endsWith('/demo.html')).page;
  await demoPage.bringToFront();
  await demoPage.evaluate(() => window.kzrView.reset());
  const first = await pixels(demoPage);
  // What the screen shows, the caption aside: the canvas as the browser composes it.
  await demoPage.evaluate(() => { document.getElementById('kzr-caption').style.visibility = 'hidden'; });
  await drawn(demoPage);
  const onScreen = compare(readPng(await demoPage.screenshot({ type: 'png' })),
    readPng(readFileSync(join(renderOf(''), 'demo.png'))));
  check(onScreen.off <= 8 && onScreen.mean <= 0.02,
    `the demo on screen: ${onScreen.off} pixels more than one step off, mean ${onScreen.mean.toFixed(4)}`);
  await demoPage.evaluate(() => { document.getElementById('kzr-caption').style.visibility = ''; });
  await demoPage.mouse.move(128, 128);
  await demoPage.mouse.down();
  await demoPage.mouse.move(168, 150, { steps: 8 });
  await demoPage.mouse.up();
  await drawn(demoPage);
  const turned = await pixels(demoPage);
  const turnedOff = compare(turned, first).off;
  check(turnedOff > 1000, `a drag turns the demo: ${turnedOff} pixels change`);
  await demoPage.mouse.wheel({ deltaY: -300 });
  await drawn(demoPage);
  check(!same(await pixels(demoPage), turned), 'the wheel zooms');
  await demoPage.click('#kzr-reset');
  await drawn(demoPage);
  check(same(await pixels(demoPage), first), 'reset brings back the first picture exactly');
  // The crystal, drawn last, lies over the pool at the window's centre; outside the walls
  // nothing is drawn.
  const named = async (x, y) => {
    await demoPage.mouse.click(x, y);
    return demoPage.$eval('#kzr-picked', (element) => element.textContent);
  };
  const centre = await named(128, 128);
  check(centre === 'entry 7, model at 0xbb28', `a click on the crystal names "${centre}"`);
  const corner = await named(250, 250);
  check(corner === 'nothing drawn here', `a click outside the level says "${corner}"`);
  const afterKeys = await pixels(demoPage);
  check(same(afterKeys, first), 'naming an entry leaves the picture as it was');

  // The name of an entry goes when the view changes; the wheel zooms about the pointer, so the
  // entry under it stays while the middle of the picture changes.
  await named(128, 128);
  await demoPage.keyboard.press('w');
  check(await demoPage.$eval('#kzr-picked', (element) => element.textContent) === '', 'a key clears the name of the entry');
  await demoPage.evaluate(() => window.kzrView.reset());
  const underPointer = await named(60, 70);
  const before = await pixels(demoPage);
  await demoPage.mouse.move(60, 70);
  for (let i = 0; i < 3; ++i) await demoPage.mouse.wheel({ deltaY: -200 });
  await drawn(demoPage);
  const zoomed = await pixels(demoPage);
  const at = (picture, x, y) => [...picture.data.subarray((y * SIDE + x) * 4, (y * SIDE + x) * 4 + 3)];
  const stays = await named(60, 70);
  check(stays === underPointer && compare(zoomed, before).off > 1000 && `${at(zoomed, 60, 70)}` === `${at(before, 60, 70)}`,
    `the wheel zooms about the pointer: "${stays}" stays under it (was "${underPointer}")`);
  await demoPage.click('#kzr-reset');

  // At 256×256 the caption lies over the level: its panel fits or scrolls, and it steps aside
  // while the pointer is on the level; where the window leaves room beside the level it goes there.
  // The pointer's events reach the page in their own time: each state waited for, a while.
  const becomes = (aside) => demoPage.waitForFunction(
    (wanted) => document.getElementById('kzr-caption').classList.contains('kzr-aside') === wanted,
    { timeout: 5000, polling: 50 }, aside).then(() => true, () => false);
  // A key put the caption aside: the pointer over its place brings it back for the click.
  const clickMore = async (expanded) => {
    await demoPage.mouse.move(8, 6);
    await becomes(false);
    await demoPage.click('#kzr-more');
    await demoPage.waitForFunction((wanted) => document.getElementById('kzr-more').getAttribute('aria-expanded') === wanted,
      { timeout: 5000, polling: 50 }, String(expanded)).catch(() => {});
  };
  await clickMore(true);
  const panel = await demoPage.$eval('#kzr-caption', (element) => {
    element.scrollTop = 1 << 20;
    const box = element.getBoundingClientRect();
    return { open: !document.getElementById('kzr-details').hidden, bottom: box.bottom,
      fits: element.scrollHeight <= element.clientHeight, scrolled: element.scrollTop > 0 };
  });
  check(panel.open && panel.bottom <= SIDE && (panel.fits || panel.scrolled), `the open panel ends at ${panel.bottom} px and ${panel.fits ? 'fits' : 'scrolls'}`);
  await clickMore(false);
  await demoPage.mouse.move(128, 200);
  const stepped = await becomes(true);
  await demoPage.mouse.move(8, 6);
  const back = await becomes(false);
  const state = await demoPage.$eval('#kzr-caption', (element) => element.className);
  check(stepped && back, `the caption steps aside while the pointer is on the level (${stepped}), and back over its place (${back}; "${state}")`);
  await demoPage.setViewport({ width: SIDE + 400, height: SIDE, deviceScaleFactor: 1 });
  await drawn(demoPage);
  const beside = await demoPage.evaluate(() => [document.getElementById('kzr-caption').getBoundingClientRect().right,
    document.getElementById('kzr-canvas').getBoundingClientRect().left]);
  check(beside[0] <= beside[1], `in a wider window the caption lies beside the level (${beside[0]} ≤ ${beside[1]} px)`);
  await demoPage.setViewport({ width: SIDE, height: SIDE, deviceScaleFactor: 1 });
  await drawn(demoPage);

  // A long name is cut with an ellipsis inside the window and whole on hover.
  const longName = `${'a-very-long-level-name-'.repeat(10)}end.kzr`;
  copyFileSync(demo, join(work, longName));
  run(kzr, ['export', join(work, longName), '-o', join(work, 'long-name.html')]);
  const longPage = await open(pathToFileURL(join(work, 'long-name.html')).href);
  const cut = await longPage.$eval('#kzr-name', (element) => ({
    cut: element.scrollWidth > element.clientWidth && getComputedStyle(element).textOverflow === 'ellipsis',
    title: element.title,
    right: document.getElementById('kzr-caption').getBoundingClientRect().right,
  }));
  check(cut.cut && cut.title === longName && cut.right <= SIDE, `a ${longName.length}-byte name is cut within the window and whole on hover`);
  // An empty level says so on the canvas; one that draws does not.
  const demoSays = await demoPage.$eval('#kzr-empty', (element) => element.hidden);
  check(emptySays !== '' && demoSays, `an empty level says "${emptySays}" on the canvas, the demo nothing`);
  await longPage.close();
  await demoPage.bringToFront();

  // A folder and names with spaces, letters outside ASCII and a byte that is no UTF-8.
  const folder = Buffer.from(join(work, 'dir with spaces ü'));
  const archive = Buffer.concat([folder, Buffer.from('/démo ü '), Buffer.from([0xff]), Buffer.from('.kzr')]);
  const output = Buffer.concat([folder, Buffer.from('/page é '), Buffer.from([0xff]), Buffer.from('.HTML')]);
  mkdirSync(folder);
  copyFileSync(demo, archive);
  execFileSync('sh', ['-c', 'exec "$0" export "$(printf "$1")" -o "$(printf "$2")"', kzr,
    octal(archive), octal(output)], { stdio: ['ignore', 'ignore', 'inherit'] });
  const odd = await open(`file://${[...output].map((b) => (/[A-Za-z0-9/._-]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : `%${b.toString(16).padStart(2, '0')}`)).join('')}`);
  const shown = await odd.$eval('#kzr-name', (element) => element.textContent);
  check(shown === 'démo ü \ufffd.kzr', `an odd path opens, its caption "${shown}"`);
  check(same(await pixels(odd), first), 'and draws the demo');

  for (const { url, requests, errors } of pages) {
    const name = decodeURIComponent(url.slice(url.lastIndexOf('/') + 1).replace(/%ff/gi, '%EF%BF%BD'));
    // Firefox's WebDriver BiDi reports no request for a file:// page.
    const own = browserName === 'firefox' ? requests.length <= 1 : requests.length === 1;
    check(own && requests.every((request) => request === url), `${name}: no request but its own file (${requests.length} in all)`);
    check(errors.length === 0, `${name}: no script error${errors.length ? `: ${errors[0]}` : ''}`);
  }
} finally {
  await browser.close();
  await stopXvfb(xvfb);
}

// For printf: every byte as an octal escape.
function octal(bytes) {
  return [...bytes].map((b) => `\\${b.toString(8).padStart(3, '0')}`).join('');
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
