// The level as the page draws it: the binary glTF kzr wrote, read here directly (its JSON and
// its one buffer), as one geometry for each model-table entry holding its triangles in the
// order the file keeps, which is the order the viewer draws them.

// The file's colours are linear light, made from the viewer's bytes; the page blends bytes, as
// the window does, so each one goes back to its byte (exact for every byte, see docs/export.md).
const BYTE_OF_LINEAR = (() => {
  const table = new Uint8Array(65536);
  for (let v = 0; v < 65536; ++v) {
    const l = v / 65535;
    const s = l <= 0.0031308 ? l * 12.92 : 1.055 * Math.pow(l, 1 / 2.4) - 0.055;
    table[v] = Math.round(Math.min(Math.max(s, 0), 1) * 255);
  }
  return table;
})();

// The .glb kzr wrote into the page: in pieces, each deflated on its own (zlib's format) and
// as base64, unpacked by the browser's own DecompressionStream one after another.
export async function embeddedFile(info) {
  const pieces = [...document.querySelectorAll('script[type="application/x-kzr-glb"]')];
  // All pieces inflating at once, each into a buffer of its own.
  const parts = await Promise.all(pieces.map((piece) => {
    const packed = fromBase64(piece.textContent);
    piece.remove(); // the text is no longer needed
    const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream('deflate'));
    return new Response(stream).arrayBuffer();
  }));
  const bytes = new Uint8Array(info.glbBytes);
  let at = 0;
  for (const part of parts) {
    if (at + part.byteLength > bytes.length) throw new Error('the page holds more than its level');
    bytes.set(new Uint8Array(part), at);
    at += part.byteLength;
  }
  if (at !== bytes.length) throw new Error(`the page holds ${at} bytes of its ${bytes.length}`);
  return bytes;
}

function fromBase64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let k = 0; k < binary.length; ++k) bytes[k] = binary.charCodeAt(k);
  return bytes;
}

// The JSON and the buffer of a binary glTF.
export function parseGlb(bytes) {
  const words = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length < 20 || words.getUint32(0, true) !== 0x46546c67) throw new Error('not a binary glTF');
  const jsonLength = words.getUint32(12, true);
  const json = JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + jsonLength)));
  let buffer = new Uint8Array(0);
  const bin = 20 + jsonLength;
  if (bin + 8 <= bytes.length) buffer = bytes.subarray(bin + 8, bin + 8 + words.getUint32(bin, true));
  return { json, buffer };
}

// An accessor's items as a typed array over the buffer (copied when not aligned for its type).
function accessorArray({ json, buffer }, index, Type, components) {
  const accessor = json.accessors[index];
  const view = json.bufferViews[accessor.bufferView];
  const offset = buffer.byteOffset + (view.byteOffset || 0) + (accessor.byteOffset || 0);
  const length = accessor.count * components;
  if (offset % Type.BYTES_PER_ELEMENT === 0) return new Type(buffer.buffer, offset, length);
  return new Type(buffer.buffer.slice(offset, offset + length * Type.BYTES_PER_ELEMENT));
}

const COMPONENT = { 5125: Uint32Array, 5123: Uint16Array, 5121: Uint8Array };

// The entries, in table order: {name, geometry} with geometry null for one that draws nothing;
// a geometry is {positions: Float32Array, colors: Uint8Array (RGBA bytes), indices: Uint32Array}.
export function entriesOf(file) {
  const { json } = file;
  const scene = json.scenes?.[json.scene ?? 0];
  if (!scene) return []; // an archive that draws nothing has no scene
  const meshes = new Map();
  return scene.nodes.map((index) => {
    const node = json.nodes[index];
    if (node.mesh === undefined) return { name: node.name, geometry: null };
    if (!meshes.has(node.mesh)) meshes.set(node.mesh, merged(file, json.meshes[node.mesh].primitives));
    return { name: node.name, geometry: meshes.get(node.mesh) };
  });
}

// The mesh's primitives in file order as one geometry: positions, colours as bytes, and the
// indices one after another; primitives that share vertices share them here too.
function merged(file, primitives) {
  const bases = new Map(); // position accessor -> its first vertex in the merged arrays
  const sources = [];
  let vertices = 0, indices = 0;
  for (const primitive of primitives) {
    const position = primitive.attributes.POSITION;
    if (!bases.has(position)) {
      bases.set(position, vertices);
      sources.push(primitive);
      vertices += file.json.accessors[position].count;
    }
    indices += file.json.accessors[primitive.indices].count;
  }
  const positions = new Float32Array(vertices * 3);
  const colors = new Uint8Array(vertices * 4);
  for (const { attributes } of sources) {
    const base = bases.get(attributes.POSITION);
    const position = accessorArray(file, attributes.POSITION, Float32Array, 3);
    positions.set(position, base * 3);
    const colour = file.json.accessors[attributes.COLOR_0];
    if (colour.componentType !== 5123 || colour.type !== 'VEC4') throw new Error('colours not as kzr writes them');
    const color = accessorArray(file, attributes.COLOR_0, Uint16Array, 4);
    // Alpha is stored as its byte times 257.
    for (let i = 0, o = base * 4; i < color.length; i += 4, o += 4) {
      colors[o] = BYTE_OF_LINEAR[color[i]];
      colors[o + 1] = BYTE_OF_LINEAR[color[i + 1]];
      colors[o + 2] = BYTE_OF_LINEAR[color[i + 2]];
      colors[o + 3] = color[i + 3] >> 8;
    }
  }
  const order = new Uint32Array(indices);
  let at = 0;
  for (const primitive of primitives) {
    const accessor = file.json.accessors[primitive.indices];
    const index = accessorArray(file, primitive.indices, COMPONENT[accessor.componentType], 1);
    const base = bases.get(primitive.attributes.POSITION);
    for (let i = 0; i < index.length; ++i) order[at + i] = index[i] + base;
    at += index.length;
  }
  return { positions, colors, indices: order };

}
