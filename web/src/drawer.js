// Draws the level in plain WebGL 2 as the viewer's window draws it: no depth buffer, every
// triangle blended by its alpha over what came before (glBlendFunc(GL_SRC_ALPHA,
// GL_ONE_MINUS_SRC_ALPHA)), both faces, in the entries' order, each vertex through one matrix
// as GL computes it (transform.js).
//
// The browser draws into a framebuffer object, which Mesa lays out the other way up from a
// window's buffer. Drawn upside down into it (and turned back by the page's style), each
// triangle reaches Mesa's rasteriser at the window's very coordinates, so that it takes the
// corners in the window's order and interpolates its colours as there. With the clip origin at
// the upper left (EXT_clip_control) Mesa turns it over itself and keeps the window's rule for a
// pixel centre on a horizontal edge too; where a browser lacks that, the page turns the
// coordinates over, and that rule then goes the other way, which tiesAsTheWindow undoes.
import { fmaf, transformAll } from './transform.js';

// Mesa's rasteriser snaps corners to 1/256 of a pixel, measured from pixel centres.
const SUBPIXELS = 256;

// The row of subpixels a clip y lands on in a buffer of `height` rows, as the rasteriser snaps
// it: the viewport's transform, the half pixel, then the nearest subpixel (ties to even).
function snappedRow(y, height) {
  const half = height / 2;
  const row = Math.fround(Math.fround(fmaf(y, half, half)) - 0.5) * SUBPIXELS;
  const nearest = Math.round(row);
  return nearest - row === 0.5 && nearest % 2 !== 0 ? nearest - 1 : nearest;
}

// The clip y nearest `y` that lands on the next subpixel row, so that the corner moves as
// little as the rasteriser's snapping lets it: its colours are interpolated from where it is.
function nextRowY(y, height) {
  const row = snappedRow(y, height);
  const half = height / 2;
  let moved = Math.fround(((row + 0.5) / SUBPIXELS + 0.5 + 1 / (1 << 16) - half) / half);
  for (let i = 0; i < 8 && snappedRow(moved, height) <= row; ++i) {
    moved = Math.fround(moved + Math.abs(moved) * 2 ** -23 + 2 ** -40);
  }
  return moved;
}

// How each colour channel changes with clip x and with clip y across the triangle of
// `corners`: a moved corner takes the colour the triangle has where it moves to, so that the
// colours across it stay.
function colourSlopes({ clip, colors }, [a, b, c]) {
  const x1 = clip[3 * b] - clip[3 * a], y1 = clip[3 * b + 1] - clip[3 * a + 1];
  const x2 = clip[3 * c] - clip[3 * a], y2 = clip[3 * c + 1] - clip[3 * a + 1];
  const area = y1 * x2 - y2 * x1;
  return [0, 1, 2, 3].map((i) => {
    if (area === 0) return [0, 0];
    const c1 = colors[4 * b + i] - colors[4 * a + i], c2 = colors[4 * c + i] - colors[4 * a + i];
    return [(c2 * y1 - c1 * y2) / area, (c1 * x2 - c2 * x1) / area];
  });
}

// Triangles with a horizontal edge through a row of pixel centres: the window and the buffer
// object decide the centres on such an edge by opposite rules, and on that row only. Each is
// drawn as it is, its corners and colours the window's, and the row put right with a scissor:
// where the buffer takes the row and the window does not (the triangle lies below the edge),
// the row is cut away; where the window takes it and the buffer does not, the row alone is
// drawn again, in the window's columns, from a copy whose edge lies on the next row of subpixels
// and reaches past both ends, its colours those of the triangle where its corners now lie.
// Returns, in the triangles' order, each tie's triangle, row, columns and copy (or -1), with
// the copies' corners, or null when no triangle has such an edge.
function tiesAsTheWindow(mesh, width, height) {
  const { clip, indices } = mesh;
  const ties = [], extra = [];
  for (let t = 0; t + 2 < indices.length; t += 3) {
    const rows = [0, 1, 2].map((k) => snappedRow(clip[3 * indices[t + k] + 1], height));
    let edge = -1;
    for (let k = 0; k < 3; ++k) {
      const a = rows[k], b = rows[(k + 1) % 3];
      if (a === b && ((a % SUBPIXELS) + SUBPIXELS) % SUBPIXELS === 0 && rows[(k + 2) % 3] !== a) edge = k;
    }
    if (edge < 0) continue;
    const row = rows[edge] / SUBPIXELS;
    if (rows[(edge + 2) % 3] > rows[edge]) {
      ties.push({ t, row, copy: -1, below: true });
      continue;
    }
    const corners = [0, 1, 2].map((k) => indices[t + k]);
    const slope = colourSlopes(mesh, corners);
    // The window's row: the centres from the left corner on, short of the right one.
    const ends = [edge, (edge + 1) % 3].map((k) => clip[3 * corners[k]]);
    const [left, right] = ends.map((x) => Math.ceil(snappedRow(x, width) / SUBPIXELS)).sort((a, b) => a - b);
    ties.push({ t, row, copy: extra.length, below: false, left, right });
    const side = Math.sign(ends[1] - ends[0]) * (4 / width);
    for (let k = 0; k < 3; ++k) {
      const v = corners[k];
      const x = clip[3 * v], y = clip[3 * v + 1];
      const onEdge = k === edge || k === (edge + 1) % 3;
      // The edge's corners a little further along it, so that the copy covers the row past
      // both ends and the scissor alone ends it.
      const movedX = k === edge ? Math.fround(x - side) : k === (edge + 1) % 3 ? Math.fround(x + side) : x;
      const movedY = onEdge ? nextRowY(y, height) : y;
      const colour = Array.from(mesh.colors.subarray(4 * v, 4 * v + 4),
        (c, i) => c + slope[i][0] * (movedX - x) + slope[i][1] * (movedY - y));
      extra.push({ v, x: movedX, y: movedY, colour });
    }
  }
  if (!ties.length) return null;
  const moved = { vertices: extra.length, ties };
  moved.clip = new Float32Array(extra.length * 3);
  moved.colors = new Float32Array(extra.length * 4);
  moved.indices = Uint32Array.from(extra, (_, i) => mesh.vertices + i);
  extra.forEach(({ v, x, y, colour }, i) => {
    moved.clip.set([x, y, clip[3 * v + 2]], 3 * i);
    moved.colors.set(colour, 4 * i);
  });
  return moved;
}

const VERTEX = `#version 300 es
in vec3 position;
in vec4 color;
out vec4 shade;
void main() {
  shade = color;
  gl_Position = vec4(position, 1.0); // clip coordinates already
}`;
// Nothing but the interpolated colour, as the window's fixed-function shading: Mesa's
// rasteriser then takes the same path for it (a shader that does more is rasterised another
// way, which rounds the colours differently).
const FRAGMENT = `#version 300 es
precision highp float;
in vec4 shade;
out vec4 colour;
void main() {
  colour = shade;
}`;
// Picking: the entry's own colour, fully transparent corners left out.
const PICK_FRAGMENT = `#version 300 es
precision highp float;
in vec4 shade;
uniform vec4 entry;
out vec4 colour;
void main() {
  if (shade.a <= 0.0) discard;
  colour = entry;
}`;

function compiled(gl, type, source) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
  return shader;
}

function linked(gl, fragment) {
  const program = gl.createProgram();
  gl.attachShader(program, compiled(gl, gl.VERTEX_SHADER, VERTEX));
  gl.attachShader(program, compiled(gl, gl.FRAGMENT_SHADER, fragment));
  gl.bindAttribLocation(program, 0, 'position');
  gl.bindAttribLocation(program, 1, 'color');
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
  return program;
}

const FLOAT_OF_BYTE = Float32Array.from({ length: 256 }, (_, byte) => byte / 255);

function floatColours(bytes) {
  const floats = new Float32Array(bytes.length);
  for (let i = 0; i < bytes.length; ++i) floats[i] = FLOAT_OF_BYTE[bytes[i]];
  return floats;
}

export class Drawer {
  constructor(canvas, entries) {
    const gl = canvas.getContext('webgl2', {
      alpha: false,
      antialias: false,
      depth: false,
      stencil: false,
      premultipliedAlpha: false,
      preserveDrawingBuffer: true,
    });
    if (!gl) throw new Error('the browser gives no WebGL 2');
    this.gl = gl;
    // Where the browser lets the page set the clip origin to the upper left, Mesa turns the
    // picture over itself, as for a window: the same rasteriser, the same rules. Elsewhere the
    // page turns it over (see tiesAsTheWindow).
    const clipControl = gl.getExtension('EXT_clip_control');
    if (clipControl) clipControl.clipControlEXT(clipControl.UPPER_LEFT_EXT, clipControl.NEGATIVE_ONE_TO_ONE_EXT);
    this.turnsOver = !clipControl;
    this.program = linked(gl, FRAGMENT);
    this.pickProgram = linked(gl, PICK_FRAGMENT);
    this.entryColour = gl.getUniformLocation(this.pickProgram, 'entry');
    gl.disable(gl.DEPTH_TEST);
    gl.disable(gl.CULL_FACE);
    gl.disable(gl.DITHER);
    gl.blendEquation(gl.FUNC_ADD);
    // The window has no alpha channel; the canvas's stays at 1, as the browser shows it by it.
    gl.blendFuncSeparate(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA, gl.ZERO, gl.ONE);
    const shared = new Map();
    this.entries = entries.map((entry) => {
      if (!entry.geometry) return null;
      if (!shared.has(entry.geometry)) shared.set(entry.geometry, this.upload(entry.geometry));
      return shared.get(entry.geometry);
    });
  }

  upload({ positions, colors, indices }) {
    const gl = this.gl;
    const array = gl.createVertexArray();
    gl.bindVertexArray(array);
    const mesh = {
      array,
      count: indices.length,
      positions,
      indices,
      // The colours as the floats glColor4ub makes of its bytes, byte / 255 rounded once: a
      // browser's own conversion of normalised bytes may round otherwise, and on a sliver of a
      // triangle one unit in the last place of a corner's colour moves the colour across it.
      colors: floatColours(colors),
      clip: new Float32Array(positions.length),
      vertices: positions.length / 3,
      clipBuffer: gl.createBuffer(),
      colorBuffer: gl.createBuffer(),
      indexBuffer: gl.createBuffer(),
      capacity: 0, // vertices the buffers hold room for
      indexCapacity: indices.length, // indices the index buffer holds room for
      ties: null, // this frame's triangles with an edge on a row of pixel centres
      matrix: null,
    };
    this.reserve(mesh, mesh.vertices);
    gl.bindBuffer(gl.ARRAY_BUFFER, mesh.clipBuffer);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 0, 0);
    gl.bindBuffer(gl.ARRAY_BUFFER, mesh.colorBuffer);
    gl.enableVertexAttribArray(1);
    gl.vertexAttribPointer(1, 4, gl.FLOAT, false, 0, 0);
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, mesh.indexBuffer);
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, indices, gl.DYNAMIC_DRAW);
    gl.bindVertexArray(null);
    return mesh;
  }

  // Room for `vertices` in the mesh's vertex buffers, its own colours in front.
  reserve(mesh, vertices) {
    if (vertices <= mesh.capacity) return;
    const gl = this.gl;
    mesh.capacity = Math.max(vertices, Math.ceil(mesh.capacity * 1.5));
    gl.bindBuffer(gl.ARRAY_BUFFER, mesh.clipBuffer);
    gl.bufferData(gl.ARRAY_BUFFER, mesh.capacity * 12, gl.DYNAMIC_DRAW);
    gl.bindBuffer(gl.ARRAY_BUFFER, mesh.colorBuffer);
    gl.bufferData(gl.ARRAY_BUFFER, mesh.capacity * 16, gl.DYNAMIC_DRAW);
    gl.bufferSubData(gl.ARRAY_BUFFER, 0, mesh.colors);
  }

  // The mesh's clip coordinates under `matrix`, upside down (see tiesAsTheWindow), into its
  // buffers; with `height`, the triangles with horizontal edges on rows of pixel centres found
  // and their copies added (drawMesh puts their rows right).
  prepare(mesh, matrix, height) {
    const gl = this.gl;
    transformAll(matrix, mesh.positions, mesh.clip);
    if (this.turnsOver) for (let i = 1; i < mesh.clip.length; i += 3) mesh.clip[i] = -mesh.clip[i];
    const moved = height && this.turnsOver ? tiesAsTheWindow(mesh, gl.drawingBufferWidth, height) : null;
    gl.bindVertexArray(null);
    if (moved) {
      this.reserve(mesh, mesh.vertices + moved.vertices);
      gl.bindBuffer(gl.ARRAY_BUFFER, mesh.colorBuffer);
      gl.bufferSubData(gl.ARRAY_BUFFER, mesh.vertices * 16, moved.colors);
    }
    gl.bindBuffer(gl.ARRAY_BUFFER, mesh.clipBuffer);
    gl.bufferSubData(gl.ARRAY_BUFFER, 0, mesh.clip);
    if (moved && moved.vertices) {
      gl.bufferSubData(gl.ARRAY_BUFFER, mesh.vertices * 12, moved.clip);
      this.reserveIndices(mesh, mesh.count + moved.indices.length);
      gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, mesh.indexBuffer);
      gl.bufferSubData(gl.ELEMENT_ARRAY_BUFFER, mesh.count * 4, moved.indices);
    }
    mesh.ties = moved ? moved.ties : null;
  }

  // Room for `count` indices in the mesh's index buffer, its own in front.
  reserveIndices(mesh, count) {
    if (count <= mesh.indexCapacity) return;
    const gl = this.gl;
    mesh.indexCapacity = Math.max(count, Math.ceil(mesh.indexCapacity * 1.5));
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, mesh.indexBuffer);
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, mesh.indexCapacity * 4, gl.DYNAMIC_DRAW);
    gl.bufferSubData(gl.ELEMENT_ARRAY_BUFFER, 0, mesh.indices);
  }

  // The mesh's triangles in their order, those of its ties with their rows put right.
  drawMesh(mesh, width, height) {
    const gl = this.gl;
    if (!mesh.ties) {
      gl.drawElements(gl.TRIANGLES, mesh.count, gl.UNSIGNED_INT, 0);
      return;
    }
    let from = 0;
    const upTo = (end) => {
      if (end > from) gl.drawElements(gl.TRIANGLES, end - from, gl.UNSIGNED_INT, from * 4);
      from = end;
    };
    // The scissor only about the ties' own draws: with it on, Mesa leaves its quicker path for
    // plain blended colours, which rounds them otherwise than the window's.
    const cut = (x, y, w, h, draw) => {
      gl.enable(gl.SCISSOR_TEST);
      gl.scissor(x, y, w, h);
      draw();
      gl.disable(gl.SCISSOR_TEST);
    };
    for (const { t, row, copy, below, left, right } of mesh.ties) {
      if (below) {
        upTo(t);
        cut(0, row + 1, width, Math.max(0, height - row - 1), () => upTo(t + 3));
      } else {
        upTo(t + 3);
        if (right > left) {
          const offset = (mesh.count + copy) * 4;
          cut(left, row, right - left, 1, () => gl.drawElements(gl.TRIANGLES, 3, gl.UNSIGNED_INT, offset));
        }
      }
    }
    upTo(mesh.count);
  }

  // The whole level under `matrix` (16 numbers, column by column) into the bound framebuffer
  // of `height` rows, cleared to black first, as the window draws each key press.
  draw(matrix, height, picking = false) {
    const gl = this.gl;
    gl.useProgram(picking ? this.pickProgram : this.program);
    if (picking) gl.disable(gl.BLEND);
    else gl.enable(gl.BLEND);
    gl.clearColor(0, 0, 0, picking ? 0 : 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    this.entries.forEach((mesh, index) => {
      if (!mesh) return;
      if (picking) {
        const id = index + 1;
        gl.uniform4f(this.entryColour, (id & 255) / 255, ((id >> 8) & 255) / 255, ((id >> 16) & 255) / 255, 1);
      }
      const key = picking ? null : matrix;
      if (picking || mesh.matrix !== key) {
        // Once a frame for a mesh that several entries draw.
        this.prepare(mesh, matrix, picking ? 0 : height);
        mesh.matrix = key;
      }
      gl.bindVertexArray(mesh.array);
      this.drawMesh(mesh, gl.drawingBufferWidth, height);
    });
    gl.bindVertexArray(null);
  }

  // Drawn at the size of the canvas's buffer.
  frame(matrix) {
    const gl = this.gl;
    gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
    this.draw(matrix, gl.drawingBufferHeight);
  }

  // The drawing buffer as RGBA bytes, top row first: the buffer's first row, as the picture is
  // drawn upside down.
  readPixels() {
    const gl = this.gl;
    const width = gl.drawingBufferWidth, height = gl.drawingBufferHeight;
    const data = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, data);
    return { width, height, data };
  }

  // The entry (its index in the table) drawn on top under `matrix` stretched to one pixel, or -1.
  entryUnder(matrix) {
    const gl = this.gl;
    if (!this.pickTarget) {
      const buffer = gl.createRenderbuffer();
      gl.bindRenderbuffer(gl.RENDERBUFFER, buffer);
      gl.renderbufferStorage(gl.RENDERBUFFER, gl.RGBA8, 1, 1);
      this.pickTarget = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, this.pickTarget);
      gl.framebufferRenderbuffer(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.RENDERBUFFER, buffer);
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, this.pickTarget);
    gl.viewport(0, 0, 1, 1);
    this.draw(matrix, 1, true);
    const pixel = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
    return pixel[0] + 256 * pixel[1] + 65536 * pixel[2] - 1;
  }
}
