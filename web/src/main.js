// The page kzr export writes: the level drawn as the viewer's window draws it (drawer.js), the
// viewer's keys, and what a browser adds: drag to turn, wheel or pinch to zoom about the
// pointer, a reset, and a click that names the entry under the pointer.
import { Drawer } from './drawer.js';
import { embeddedFile, entriesOf, parseGlb } from './scene.js';
import { initialView, projection, step } from './view.js';

const info = JSON.parse(document.getElementById('kzr-info').textContent);
const canvas = document.getElementById('kzr-canvas');
const caption = document.getElementById('kzr-caption');
const status = document.getElementById('kzr-status');
const picked = document.getElementById('kzr-picked');
const empty = document.getElementById('kzr-empty');
const nameElement = document.getElementById('kzr-name');
nameElement.textContent = info.name;
nameElement.title = info.name; // whole on hover, where the caption cuts it
document.getElementById('kzr-figures').textContent = info.figures;

const FIRST_VIEW = { keys: initialView(), yaw: 0, pitch: 0, zoom: 1, panX: 0, panY: 0 };
const view = { ...FIRST_VIEW };
const state = { frames: 0, entries: [], drawer: null };

function say(text) {
  status.textContent = text;
}

async function start() {
  try {
    say('reading the level…');
    const file = parseGlb(await embeddedFile(info));
    state.entries = entriesOf(file);
    state.drawer = new Drawer(canvas, state.entries);
    empty.hidden = state.entries.some((entry) => entry.geometry && entry.geometry.indices.length > 0);
    resize();
    say('');
  } catch (error) {
    say(`This page cannot show the level: ${error.message || error}`);
    throw error;
  }
}

// The canvas fills the window as the largest square, as the viewer's box is; at pixel ratio 1
// and a 256×256 window its drawing buffer is the viewer's 256×256 picture. The caption goes
// into the room beside or above the square where there is room for it; over the level
// otherwise, where it steps aside (see stepAside).
function resize() {
  const side = Math.max(1, Math.min(window.innerWidth, window.innerHeight));
  const ratio = window.devicePixelRatio || 1;
  canvas.style.width = canvas.style.height = `${side}px`;
  const pixels = Math.max(1, Math.round(side * ratio));
  if (canvas.width !== pixels || canvas.height !== pixels) canvas.width = canvas.height = pixels;
  const beside = (window.innerWidth - side) / 2, above = (window.innerHeight - side) / 2;
  caption.style.maxWidth = '';
  caption.classList.remove('kzr-over');
  if (beside >= 160) {
    caption.style.maxWidth = `${beside}px`;
  } else if (above < caption.offsetHeight) {
    caption.classList.add('kzr-over');
  }
  draw();
}

// Over the level, the caption gives way while the pointer is on the level or a key moves it,
// and comes back when the pointer is over the caption's own place or leaves the window.
function stepAside(aside) {
  caption.classList.toggle('kzr-aside', aside && caption.classList.contains('kzr-over'));
}
function matrix() {
  return projection(view.keys, view.yaw, view.pitch, view.zoom, view.panX, view.panY);
}

// Each frame as a key press in the window: cleared to black, then the whole level drawn.
function draw() {
  if (!state.drawer) return;
  state.drawer.frame(matrix());
  state.frames += 1;
}

let queued = false;
function redraw() {
  if (queued) return;
  queued = true;
  requestAnimationFrame(() => {
    queued = false;
    draw();
  });
}

// The view changed: what was named under the pointer may no longer be there.
function changed() {
  picked.textContent = '';
  redraw();
}

function press(keys) {
  for (const key of String(keys)) view.keys = step(view.keys, key);
}

function reset() {
  Object.assign(view, FIRST_VIEW);
  picked.textContent = '';
}

// The pointer's place in the window's units, -1 to 1 across the picture, y up.
function windowPoint(clientX, clientY) {
  const rect = canvas.getBoundingClientRect();
  return [((clientX - rect.left) / rect.width) * 2 - 1, 1 - ((clientY - rect.top) / rect.height) * 2];
}

// Zooms by `factor` keeping the point under the pointer where it is.
function zoomAbout(factor, clientX, clientY) {
  const [x, y] = windowPoint(clientX, clientY);
  view.zoom *= factor;
  view.panX = x + factor * (view.panX - x);
  view.panY = y + factor * (view.panY - y);
}

// Which entry's triangle lies on top at the pointer: the level drawn again into one pixel, each
// entry in a colour of its own, under the view narrowed to that pixel.
function entryAt(clientX, clientY) {
  const rect = canvas.getBoundingClientRect();
  const width = canvas.width, height = canvas.height;
  const x = Math.floor(((clientX - rect.left) / rect.width) * width);
  const y = Math.floor(((clientY - rect.top) / rect.height) * height);
  if (x < 0 || y < 0 || x >= width || y >= height) return null;
  // Pixel (x, y) of the picture, from the top, stretched to the whole of the narrowed view.
  const cx = ((x + 0.5) / width) * 2 - 1, cy = 1 - ((y + 0.5) / height) * 2;
  const m = matrix();
  const narrowed = m.slice();
  for (let column = 0; column < 4; ++column) {
    narrowed[4 * column] = width * (m[4 * column] - cx * m[4 * column + 3]);
    narrowed[4 * column + 1] = height * (m[4 * column + 1] - cy * m[4 * column + 3]);
  }
  const index = state.drawer.entryUnder(narrowed);
  return index >= 0 ? state.entries[index] : null;
}

function showEntryAt(clientX, clientY) {
  if (!state.drawer) return;
  const entry = entryAt(clientX, clientY);
  picked.textContent = entry ? entry.name : 'nothing drawn here';
}

// The viewer's keys as typed: every character key, and nothing else.
window.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  if (event.key === 'Home') {
    reset();
    redraw();
    return;
  }
  if ([...event.key].length !== 1) return;
  press(event.key);
  stepAside(true);
  changed();
});

// Drag to turn, wheel or two fingers to zoom; a press that does not move is a click.
const pointers = new Map();
let dragged = false;
let pinch = 0;
canvas.addEventListener('pointerdown', (event) => {
  canvas.setPointerCapture(event.pointerId);
  pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
  dragged = pointers.size > 1;
  pinch = pinchDistance();
});
canvas.addEventListener('pointermove', (event) => {
  const box = caption.getBoundingClientRect();
  const overCaption = event.clientX >= box.left && event.clientX < box.right &&
    event.clientY >= box.top && event.clientY < box.bottom;
  stepAside(!overCaption || event.buttons !== 0);
  const last = pointers.get(event.pointerId);
  if (!last) return;
  const dx = event.clientX - last.x, dy = event.clientY - last.y;
  if (pointers.size === 1) {
    if (!dragged && Math.hypot(dx, dy) < 3) return;
    dragged = true;
    const degreesPerPixel = 180 / canvas.getBoundingClientRect().width;
    view.yaw += dx * degreesPerPixel;
    view.pitch = Math.max(-90, Math.min(90, view.pitch + dy * degreesPerPixel));
    pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
  } else {
    pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
    const distance = pinchDistance();
    if (pinch > 0 && distance > 0) {
      const [a, b] = [...pointers.values()];
      zoomAbout(distance / pinch, (a.x + b.x) / 2, (a.y + b.y) / 2);
    }
    pinch = distance;
  }
  changed();
});
function release(event) {
  if (!pointers.has(event.pointerId)) return;
  pointers.delete(event.pointerId);
  if (pointers.size === 0 && !dragged && event.type === 'pointerup') {
    showEntryAt(event.clientX, event.clientY);
  }
  pinch = pinchDistance();
}
canvas.addEventListener('pointerup', release);
canvas.addEventListener('pointercancel', release);
// A pointer whose release went elsewhere is let go too, so that it leaves no drag behind.
canvas.addEventListener('lostpointercapture', release);
document.documentElement.addEventListener('pointerleave', () => stepAside(false));
function pinchDistance() {
  if (pointers.size < 2) return 0;
  const [a, b] = [...pointers.values()];
  return Math.hypot(a.x - b.x, a.y - b.y);
}
canvas.addEventListener(
  'wheel',
  (event) => {
    event.preventDefault();
    // Lines and pages of scrolling as pixels, so that every mouse zooms alike.
    const pixels = event.deltaY * [1, 16, window.innerHeight][event.deltaMode];
    zoomAbout(Math.exp(-pixels * 0.002), event.clientX, event.clientY);
    changed();
  },
  { passive: false },
);
const more = document.getElementById('kzr-more');
more.addEventListener('click', () => {
  const details = document.getElementById('kzr-details');
  details.hidden = !details.hidden;
  more.setAttribute('aria-expanded', String(!details.hidden));
});
document.getElementById('kzr-reset').addEventListener('click', () => {
  reset();
  redraw();
});
window.addEventListener('resize', resize);

// For scripts and tests (docs/export.md): frames drawn so far, keys as typed into the window
// (drawn at once), and the drawing buffer as RGBA bytes, top row first.
window.kzrView = {
  get frames() {
    return state.frames;
  },
  press(keys) {
    press(keys);
    picked.textContent = '';
    draw();
  },
  reset() {
    reset();
    draw();
  },
  readPixels() {
    return state.drawer.readPixels();
  },
};

start();
