// Draws the level in plain WebGL 2 as the viewer's window draws it: no depth buffer, every
// triangle blended by its alpha over what came before (glBlendFunc(GL_SRC_ALPHA,
// GL_ONE_MINUS_SRC_ALPHA)), both faces, in the entries' order, each vertex through one matrix.
// The picture is drawn upright, into a buffer laid out as the window's, so that the GL below
// the browser meets the same rules for pixels on an edge and interpolates the same way.

const VERTEX = `#version 300 es
in vec3 position;
in vec4 color;
uniform mat4 matrix;
out vec4 shade;
void main() {
  shade = color;
  gl_Position = matrix * vec4(position, 1.0);
}`;
const FRAGMENT = `#version 300 es
precision highp float;
in vec4 shade;
uniform vec4 entry;
uniform bool picking;
out vec4 colour;
void main() {
  // Picking: the entry's own colour, fully transparent corners left out.
  if (picking && shade.a <= 0.0) discard;
  colour = picking ? entry : shade;
}`;

function compiled(gl, type, source) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
  return shader;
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
    const program = gl.createProgram();
    gl.attachShader(program, compiled(gl, gl.VERTEX_SHADER, VERTEX));
    gl.attachShader(program, compiled(gl, gl.FRAGMENT_SHADER, FRAGMENT));
    gl.bindAttribLocation(program, 0, 'position');
    gl.bindAttribLocation(program, 1, 'color');
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
    gl.useProgram(program);
    this.uniforms = {
      matrix: gl.getUniformLocation(program, 'matrix'),
      entry: gl.getUniformLocation(program, 'entry'),
      picking: gl.getUniformLocation(program, 'picking'),
    };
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
    const buffer = (target, data) => {
      const b = gl.createBuffer();
      gl.bindBuffer(target, b);
      gl.bufferData(target, data, gl.STATIC_DRAW);
    };
    buffer(gl.ARRAY_BUFFER, positions);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 0, 0);
    buffer(gl.ARRAY_BUFFER, colors);
    gl.enableVertexAttribArray(1);
    gl.vertexAttribPointer(1, 4, gl.UNSIGNED_BYTE, true, 0, 0);
    buffer(gl.ELEMENT_ARRAY_BUFFER, indices);
    gl.bindVertexArray(null);
    return { array, count: indices.length };
  }

  // The whole level under `matrix` (16 numbers, column by column) into the bound framebuffer,
  // cleared to black first, as the window draws each key press.
  draw(matrix, picking = false) {
    const gl = this.gl;
    gl.uniformMatrix4fv(this.uniforms.matrix, false, new Float32Array(matrix));
    gl.uniform1i(this.uniforms.picking, picking ? 1 : 0);
    if (picking) gl.disable(gl.BLEND);
    else gl.enable(gl.BLEND);
    gl.clearColor(0, 0, 0, picking ? 0 : 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    this.entries.forEach((mesh, index) => {
      if (!mesh) return;
      if (picking) {
        const id = index + 1;
        gl.uniform4f(this.uniforms.entry, (id & 255) / 255, ((id >> 8) & 255) / 255, ((id >> 16) & 255) / 255, 1);
      }
      gl.bindVertexArray(mesh.array);
      gl.drawElements(gl.TRIANGLES, mesh.count, gl.UNSIGNED_INT, 0);
    });
    gl.bindVertexArray(null);
  }

  // Drawn at the size of the canvas's buffer.
  frame(matrix) {
    const gl = this.gl;
    gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
    this.draw(matrix);
  }

  // The drawing buffer as RGBA bytes, top row first.
  readPixels() {
    const gl = this.gl;
    const width = gl.drawingBufferWidth, height = gl.drawingBufferHeight;
    const upward = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, upward);
    const data = new Uint8Array(upward.length);
    const row = width * 4;
    for (let y = 0; y < height; ++y) data.set(upward.subarray((height - 1 - y) * row, (height - y) * row), y * row);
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
    this.draw(matrix, true);
    const pixel = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
    return pixel[0] + 256 * pixel[1] + 65536 * pixel[2] - 1;
  }
}
