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
// clip coordinates x y z, w being 1 in this orthographic view.
export function transformAll(m, positions, out, mode = 0) {
  const m0 = f(m[0]), m1 = f(m[1]), m2 = f(m[2]);
  const m4 = f(m[4]), m5 = f(m[5]), m6 = f(m[6]);
  const m8 = f(m[8]), m9 = f(m[9]), m10 = f(m[10]);
  const m12 = f(m[12]), m13 = f(m[13]), m14 = f(m[14]);
  if (mode === 1) {
    for (let i = 0; i < positions.length; i += 3) {
      const x = positions[i], y = positions[i + 1], z = positions[i + 2];
      out[i] = f(f(f(f(x * m0) + f(y * m4)) + f(z * m8)) + m12);
      out[i + 1] = f(f(f(f(x * m1) + f(y * m5)) + f(z * m9)) + m13);
      out[i + 2] = f(f(f(f(x * m2) + f(y * m6)) + f(z * m10)) + m14);
    }
    return;
  }
  for (let i = 0; i < positions.length; i += 3) {
    const x = positions[i], y = positions[i + 1], z = positions[i + 2];
    out[i] = f(fmaf(z, m8, fmaf(y, m4, f(x * m0))) + m12);
    out[i + 1] = f(fmaf(z, m9, fmaf(y, m5, f(x * m1))) + m13);
    out[i + 2] = f(fmaf(z, m10, fmaf(y, m6, f(x * m2))) + m14);
  }
}
