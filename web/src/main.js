// The page kzr export writes: the level drawn as the viewer's window draws it (no depth test,
// every triangle blended by its alpha over what came before, in the viewer's order, under the
// viewer's projection), the viewer's keys, and what a browser adds: drag to turn, wheel or pinch
// to zoom, a reset, and a click that names the entry under the pointer.
import {
  AddEquation,
  Camera,
  ColorManagement,
  CustomBlending,
  DoubleSide,
  GLSL3,
  LinearSRGBColorSpace,
  Mesh,
  MeshBasicMaterial,
  NoBlending,
  OneFactor,
  OneMinusSrcAlphaFactor,
  RawShaderMaterial,
  Scene,
  SrcAlphaFactor,
  Vector3,
  WebGLRenderTarget,
  WebGLRenderer,
  ZeroFactor,
} from 'three';
import { embeddedFile, entriesOf, parseFile } from './scene.js';
import { initialView, projection, step } from './view.js';

const info = JSON.parse(document.getElementById('kzr-info').textContent);
const canvas = document.getElementById('kzr-canvas');
const status = document.getElementById('kzr-status');
const picked = document.getElementById('kzr-picked');
document.getElementById('kzr-name').textContent = info.name;
document.getElementById('kzr-figures').textContent = info.figures;

const view = { keys: initialView(), yaw: 0, pitch: 0, zoom: 1 };
const state = { frames: 0, scene: null, entries: [], renderer: null, camera: new Camera() };

// Bytes in, bytes out: no colour management, no tone mapping, as GL draws.
ColorManagement.enabled = false;

// glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA) on everything, no depth buffer, both faces.
// The window has no alpha channel; the canvas's stays at 1, as the browser shows it by it.
const material = new MeshBasicMaterial({
  vertexColors: true,
  side: DoubleSide,
  depthTest: false,
  depthWrite: false,
  transparent: false,
  blending: CustomBlending,
  blendEquation: AddEquation,
  blendSrc: SrcAlphaFactor,
  blendDst: OneMinusSrcAlphaFactor,
  blendEquationAlpha: AddEquation,
  blendSrcAlpha: ZeroFactor,
  blendDstAlpha: OneFactor,
});

function say(text) {
  status.textContent = text;
}

async function start() {
  try {
    say('reading the level…');
    const gltf = await parseFile(embeddedFile(info.glbBytes));
    state.entries = entriesOf(gltf);
    state.renderer = new WebGLRenderer({
      canvas,
      antialias: false,
      alpha: false,
      depth: false,
      stencil: false,
      premultipliedAlpha: false,
      preserveDrawingBuffer: true,
    });
    state.renderer.outputColorSpace = LinearSRGBColorSpace;
    state.renderer.sortObjects = false; // the scene's order is the drawing order
    state.renderer.setClearColor(0x000000, 1);
    state.scene = new Scene();
    for (const entry of state.entries) {
      if (!entry.geometry) continue;
      entry.mesh = new Mesh(entry.geometry, material);
      entry.mesh.frustumCulled = false;
      state.scene.add(entry.mesh);
    }
    resize();
    say('');
  } catch (error) {
    say(`This page cannot show the level: ${error.message || error}`);
    throw error;
  }
}

// The canvas fills the window as the largest square, as the viewer's box is; at pixel ratio 1
// and a 256×256 window its drawing buffer is the viewer's 256×256 picture.
function resize() {
  if (!state.renderer) return;
  const side = Math.max(1, Math.min(window.innerWidth, window.innerHeight));
  state.renderer.setPixelRatio(window.devicePixelRatio || 1);
  state.renderer.setSize(side, side);
  draw();
}

// The browser draws into a framebuffer object, which the GL library lays out the other way up
// from a window's buffer; drawn upside down into it (and turned back by the page's style), the
// picture meets the window's rules for pixels on an edge and for interpolating across a
// triangle, row for row.
function upsideDown(m) {
  const flipped = m.slice();
  for (let column = 0; column < 4; ++column) flipped[4 * column + 1] = -m[4 * column + 1];
  return flipped;
}

// Each frame as a key press in the window: cleared to black, then the whole level drawn.
function draw() {
  if (!state.renderer) return;
  const m = projection(view.keys, view.yaw, view.pitch, view.zoom);
  state.camera.projectionMatrix.fromArray(upsideDown(m));
  state.renderer.render(state.scene, state.camera);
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

function press(keys) {
  for (const key of String(keys)) view.keys = step(view.keys, key);
}

function reset() {
  Object.assign(view, { keys: initialView(), yaw: 0, pitch: 0, zoom: 1 });
  picked.textContent = '';
}

// The buffer's first row is the picture's top one, as the picture is drawn upside down.
function readPixels() {
  const gl = state.renderer.getContext();
  const width = gl.drawingBufferWidth, height = gl.drawingBufferHeight;
  const data = new Uint8Array(width * height * 4);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, data);
  return { width, height, data };
}

// Which entry's triangle lies on top at the pointer: the level drawn again into one pixel, each
// entry in a colour of its own and fully transparent corners left out, under the view narrowed
// to that pixel.
const pickVertex = `
in vec3 position;
in vec4 color;
uniform mat4 modelViewMatrix;
uniform mat4 projectionMatrix;
out float alpha;
void main() {
  alpha = color.a;
  gl_Position = projectionMatrix * (modelViewMatrix * vec4(position, 1.0));
}`;
const pickFragment = `
precision highp float;
in float alpha;
uniform vec3 entry;
out vec4 colour;
void main() {
  if (alpha <= 0.0) discard;
  colour = vec4(entry, 1.0);
}`;

function entryAt(clientX, clientY) {
  const rect = canvas.getBoundingClientRect();
  const gl = state.renderer.getContext();
  const width = gl.drawingBufferWidth, height = gl.drawingBufferHeight;
  const x = Math.floor(((clientX - rect.left) / rect.width) * width);
  const y = Math.floor(((clientY - rect.top) / rect.height) * height);
  if (x < 0 || y < 0 || x >= width || y >= height) return null;
  // Pixel (x, y) of the picture, from the top, stretched to the whole of the narrowed view.
  const cx = ((x + 0.5) / width) * 2 - 1, cy = 1 - ((y + 0.5) / height) * 2;
  const m = projection(view.keys, view.yaw, view.pitch, view.zoom);
  const narrowed = m.slice();
  for (let column = 0; column < 4; ++column) {
    narrowed[4 * column] = width * (m[4 * column] - cx * m[4 * column + 3]);
    narrowed[4 * column + 1] = height * (m[4 * column + 1] - cy * m[4 * column + 3]);
  }
  const target = new WebGLRenderTarget(1, 1);
  const materials = [];
  state.entries.forEach((entry, index) => {
    if (!entry.mesh) return;
    const id = index + 1;
    const pick = new RawShaderMaterial({
      glslVersion: GLSL3,
      vertexShader: pickVertex,
      fragmentShader: pickFragment,
      uniforms: { entry: { value: new Vector3(id & 255, (id >> 8) & 255, (id >> 16) & 255).divideScalar(255) } },
      side: DoubleSide,
      depthTest: false,
      depthWrite: false,
      blending: NoBlending,
    });
    materials.push(pick);
    entry.mesh.material = pick;
  });
  state.camera.projectionMatrix.fromArray(narrowed);
  state.renderer.setRenderTarget(target);
  state.renderer.clear();
  state.renderer.render(state.scene, state.camera);
  const pixel = new Uint8Array(4);
  state.renderer.readRenderTargetPixels(target, 0, 0, 1, 1, pixel);
  state.renderer.setRenderTarget(null);
  for (const entry of state.entries) if (entry.mesh) entry.mesh.material = material;
  for (const pick of materials) pick.dispose();
  target.dispose();
  const id = pixel[0] + 256 * pixel[1] + 65536 * pixel[2];
  return id > 0 ? state.entries[id - 1] : null;
}

function showEntryAt(clientX, clientY) {
  if (!state.renderer) return;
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
  redraw();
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
    if (pinch > 0 && distance > 0) view.zoom *= distance / pinch;
    pinch = distance;
  }
  redraw();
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
function pinchDistance() {
  if (pointers.size < 2) return 0;
  const [a, b] = [...pointers.values()];
  return Math.hypot(a.x - b.x, a.y - b.y);
}
canvas.addEventListener(
  'wheel',
  (event) => {
    event.preventDefault();
    view.zoom *= Math.exp(-event.deltaY * 0.002);
    redraw();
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
    draw();
  },
  reset() {
    reset();
    draw();
  },
  readPixels,
};

start();
