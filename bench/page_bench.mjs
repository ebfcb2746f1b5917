// Opens each page given in Chromium as the browser tests do and prints, as one row of a
// Markdown table each: the page's size beside its .glb's, the time from navigation to the first
// frame drawn, and the browser's peak memory meanwhile (the resident memory of all its
// processes, sampled every 50 ms), medians of REPETITIONS fresh browsers.
//
//   node page_bench.mjs CHROMIUM REPETITIONS PAGE.html...   (each PAGE.html beside PAGE.glb)
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { basename } from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const [chromium, repetitions, ...pages] = process.argv.slice(2);

// Resident bytes of a process and all its descendants.
function treeRss(root) {
  const children = new Map();
  const rss = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const parent = Number(fields[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
      rss.set(Number(entry), Number(fields[21]) * 4096);
    } catch {}
  }
  let total = 0;
  for (const stack = [root]; stack.length;) {
    const pid = stack.pop();
    total += rss.get(pid) || 0;
    stack.push(...(children.get(pid) || []));
  }
  return total;
}

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
const MiB = 1 << 20;

console.log('| Page | Page size | .glb | First frame, s | Browser memory, MiB |');
console.log('|---|---|---|---|---|');
for (const page of pages) {
  const times = [], peaks = [];
  for (let round = 0; round < Number(repetitions); ++round) {
    const browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      protocolTimeout: 600000,
      args: [
        ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
        '--use-angle=gl-egl', '--ignore-gpu-blocklist',
        '--disable-background-networking', '--disable-component-update', '--no-first-run',
      ],
    });
    const tab = await browser.newPage();
    await tab.setViewport({ width: 256, height: 256, deviceScaleFactor: 1 });
    let peak = 0;
    const sampler = setInterval(() => { peak = Math.max(peak, treeRss(browser.process().pid)); }, 50);
    const start = Date.now();
    await tab.goto(pathToFileURL(page).href, { timeout: 600000, waitUntil: 'domcontentloaded' });
    let failure = '';
    try {
      await tab.waitForFunction(
        () => (window.kzrView && window.kzrView.frames > 0) || document.getElementById('kzr-status')?.textContent.startsWith('This page'),
        { timeout: 600000, polling: 100 });
      failure = await tab.evaluate(() => (window.kzrView?.frames > 0 ? '' : document.getElementById('kzr-status').textContent));
    } catch (error) {
      failure = error.message;
    }
    times.push((Date.now() - start) / 1000);
    clearInterval(sampler);
    peaks.push(peak);
    await browser.close();
    if (failure) {
      console.log(`| ${basename(page)} | failed: ${failure} |`);
      break;
    }
  }
  const glb = page.replace(/\.html$/, '.glb');
  console.log(`| ${basename(page)} | ${(statSync(page).size / MiB).toFixed(1)} MiB | ${(statSync(glb).size / MiB).toFixed(1)} MiB | ${median(times).toFixed(2)} (${Math.min(...times).toFixed(2)}–${Math.max(...times).toFixed(2)}) | ${(median(peaks) / MiB).toFixed(0)} |`);
}
