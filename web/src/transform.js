// The window's vertex transform, done here rather than in a shader: GL's fixed-function path
// computes each clip coordinate as x·m0 + y·m1 + z·m2 + m3, a multiply and then two fused
// multiply-adds and an add, each rounded once to single precision. A browser's shader language
// has no fused multiply-add, and its compiler may or may not fuse; computed here, the page's
// coordinates are the window's to the bit, in every browser.

// a·b + c rounded once to single precision, for single-precision a, b and c: the product is
// exact in double precision, the sum rounds once there, and where that rounding lands exactly
// half-way between two floats the sum's error says which way the exact value lies.
export function fmaf(a, b, c) {
  const p = a * b;
  const s = p + c;
  const r = Math.fround(s);
  if (r === s || !Number.isFinite(s)) return r;
  const t = s - p;
  const error = (p - (s - t)) + (c - t); // p + c = s + error exactly
  if (error === 0) return r;
  const other = 2 * s - r; // the float on the other side of s, when s lies half-way
  if (Math.fround(other) !== other) return r;
  // Half-way: the exact value lies beyond s on the side of the error's sign.
  return (error > 0) === (other > r) ? Math.fround(other) : r;
}

const f = Math.fround;

// Positions (x y z, single precision) through `m` (16 numbers, column by column) into `out` as
// clip coordinates x y z, w being 1 in this orthographic view. A term whose factor is zero adds
// nothing (as in the viewer's first view), and is left out.
export function transformAll(m, positions, out) {
  for (let row = 0; row < 3; ++row) {
    const a = f(m[row]), b = f(m[4 + row]), c = f(m[8 + row]), d = f(m[12 + row]);
    if (b === 0 && c === 0) {
      for (let i = 0; i < positions.length; i += 3) out[i + row] = f(f(positions[i] * a) + d);
    } else {
      for (let i = 0; i < positions.length; i += 3) {
        const x = positions[i], y = positions[i + 1], z = positions[i + 2];
        out[i + row] = f(fmaf(z, c, fmaf(y, b, f(x * a))) + d);
      }
    }
  }
}
