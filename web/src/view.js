// The viewer's view, as its window holds it: the orthographic box its start-up loads, times one
// step for each key of its table, each multiplied on the right in single precision exactly as
// the GL library under `kzr render` does it, so that the page's picture is the window's.
// Matrices are 16 numbers, column by column, as GL keeps them.

const f = Math.fround;

export const IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];

// glOrtho(-128, 128, -128, 128, -256, 256) onto the identity.
export function initialView() {
  const m = IDENTITY.slice();
  m[0] = f(2 / 256);
  m[5] = f(2 / 256);
  m[10] = f(-2 / 512);
  return m;
}

// product = a · b, each entry summed left to right in single precision.
function multiply(a, b) {
  const p = new Array(16);
  for (let i = 0; i < 4; ++i) {
    const a0 = a[i], a1 = a[4 + i], a2 = a[8 + i], a3 = a[12 + i];
    for (let j = 0; j < 4; ++j) {
      const b0 = b[4 * j], b1 = b[4 * j + 1], b2 = b[4 * j + 2], b3 = b[4 * j + 3];
      p[4 * j + i] = f(f(f(f(a0 * b0) + f(a1 * b1)) + f(a2 * b2)) + f(a3 * b3));
    }
  }
  return p;
}

// glRotatef about one of the axes: the rotation built as the library builds it for an axis
// alone, sine and cosine taken in double precision and rounded to single.
function rotate(m, angle, axis) {
  const s = f(Math.sin((angle * Math.PI) / 180));
  const c = f(Math.cos((angle * Math.PI) / 180));
  const r = IDENTITY.slice();
  const [u, v] = axis === 0 ? [1, 2] : axis === 1 ? [2, 0] : [0, 1];
  r[4 * u + u] = c;
  r[4 * v + v] = c;
  r[4 * u + v] = s; // column u, row v
  r[4 * v + u] = -s;
  return multiply(m, r);
}

function translate(m, x, y, z) {
  const p = m.slice();
  for (let row = 0; row < 4; ++row) {
    p[12 + row] = f(f(f(f(m[row] * x) + f(m[4 + row] * y)) + f(m[8 + row] * z)) + m[12 + row]);
  }
  return p;
}

function scale(m, k) {
  const p = m.slice();
  for (let i = 0; i < 12; ++i) p[i] = f(m[i] * k);
  return p;
}

// The viewer's 14 keys; every other character changes nothing.
const STEPS = {
  s: (m) => rotate(m, 15, 0),
  w: (m) => rotate(m, -15, 0),
  d: (m) => rotate(m, 15, 1),
  a: (m) => rotate(m, -15, 1),
  q: (m) => rotate(m, 15, 2),
  e: (m) => rotate(m, -15, 2),
  i: (m) => translate(m, 0, 5, 0),
  k: (m) => translate(m, 0, -5, 0),
  j: (m) => translate(m, 5, 0, 0),
  l: (m) => translate(m, -5, 0, 0),
  o: (m) => translate(m, 0, 0, 5),
  u: (m) => translate(m, 0, 0, -5),
  f: (m) => scale(m, 0.5),
  h: (m) => scale(m, 2),
};

export function step(m, key) {
  const change = Object.prototype.hasOwnProperty.call(STEPS, key) ? STEPS[key] : null;
  return change ? change(m) : m;
}

// What the page adds in front of the keys' matrix: a turn about the window's vertical axis, then
// about its horizontal one, and a zoom about its centre that leaves depth alone, in the window's
// own units. In double precision: only the untouched view has to be the window's to the bit.
function browse(yawDegrees, pitchDegrees, zoom) {
  const yaw = (yawDegrees * Math.PI) / 180, pitch = (pitchDegrees * Math.PI) / 180;
  const cy = Math.cos(yaw), sy = Math.sin(yaw), cp = Math.cos(pitch), sp = Math.sin(pitch);
  // zoom · Rx(pitch) · Ry(yaw), column by column.
  return [
    zoom * cy, zoom * sp * sy, -cp * sy, 0,
    0, zoom * cp, sp, 0,
    zoom * sy, -zoom * sp * cy, cp * cy, 0,
    0, 0, 0, 1,
  ];
}

// The matrix a vertex goes through: P · O · B · K, where the keys' matrix is O · K as the window
// holds it, B the page's own turn and zoom and P a shift across the window (in its units of -1
// to 1) that keeps the point under the pointer where it was as the zoom changes; without them,
// the window's matrix itself.
export function projection(keysMatrix, yaw, pitch, zoom, panX = 0, panY = 0) {
  if (yaw === 0 && pitch === 0 && zoom === 1 && panX === 0 && panY === 0) return keysMatrix;
  const o = initialView();
  const inverse = [1 / o[0], 0, 0, 0, 0, 1 / o[5], 0, 0, 0, 0, 1 / o[10], 0, 0, 0, 0, 1];
  const m = multiplyExact(multiplyExact(multiplyExact(o, browse(yaw, pitch, zoom)), inverse),
    keysMatrix);
  for (let column = 0; column < 4; ++column) {
    m[4 * column] += panX * m[4 * column + 3];
    m[4 * column + 1] += panY * m[4 * column + 3];
  }
  return m;
}

function multiplyExact(a, b) {
  const p = new Array(16);
  for (let i = 0; i < 4; ++i) {
    for (let j = 0; j < 4; ++j) {
      let sum = 0;
      for (let k = 0; k < 4; ++k) sum += a[4 * k + i] * b[4 * j + k];
      p[4 * j + i] = sum;
    }
  }
  return p;
}
