// The level as the page draws it: the glTF file kzr wrote, read with three.js's own loader, then
// one geometry for each model-table entry holding its triangles in the order the file keeps,
// which is the order the viewer draws them.
import { BufferAttribute, BufferGeometry } from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';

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

// The .glb kzr wrote into the page as base64, in pieces that each stay under the browser's
// longest string.
export function embeddedFile(total) {
  const pieces = document.querySelectorAll('script[type="application/x-kzr-glb"]');
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    at += decodeInto(piece.textContent, bytes, at);
    piece.remove(); // the text is no longer needed
  }
  if (at !== total) throw new Error(`the page holds ${at} bytes of its ${total}`);
  return bytes.buffer;
}

function decodeInto(text, bytes, at) {
  if (typeof bytes.setFromBase64 === 'function') {
    return bytes.subarray(at).setFromBase64(text).written;
  }
  // Browsers without it: atob a slice at a time, so no second copy of the whole text is made.
  let written = 0;
  const slice = 1 << 20; // characters, a multiple of 4
  for (let i = 0; i < text.length; i += slice) {
    const binary = atob(text.slice(i, i + slice));
    for (let k = 0; k < binary.length; ++k) bytes[at + written + k] = binary.charCodeAt(k);
    written += binary.length;
  }
  return written;
}

export function parseFile(buffer) {
  return new Promise((resolve, reject) => new GLTFLoader().parse(buffer, '', resolve, reject));
}

// The entries, in table order: {name, geometry} with geometry null for one that draws nothing.
export function entriesOf(gltf) {
  if (!gltf.scene) return []; // an archive that draws nothing has no scene
  const nodes = gltf.parser.json.nodes || [];
  return gltf.scene.children.map((node) => {
    const index = gltf.parser.associations.get(node)?.nodes;
    const name = nodes[index]?.name ?? node.name;
    const meshes = [];
    node.traverse((object) => {
      if (object.isMesh) meshes.push(object);
    });
    return { name, geometry: meshes.length ? merged(meshes) : null };
  });
}

// The entry's primitives in file order as one geometry: positions, colours as bytes, and the
// indices one after another; primitives that share vertices share them here too.
function merged(meshes) {
  const sources = new Map(); // position attribute -> its first vertex in the merged arrays
  let vertices = 0, indices = 0;
  for (const { geometry } of meshes) {
    const position = geometry.getAttribute('position');
    if (!sources.has(position)) {
      sources.set(position, vertices);
      vertices += position.count;
    }
    indices += geometry.index.count;
  }
  const positions = new Float32Array(vertices * 3);
  const colors = new Uint8Array(vertices * 4);
  const order = new Uint32Array(indices);
  const copied = new Set();
  let at = 0;
  for (const { geometry } of meshes) {
    const position = geometry.getAttribute('position');
    const base = sources.get(position);
    if (!copied.has(position)) {
      copied.add(position);
      positions.set(position.array, base * 3);
      const color = geometry.getAttribute('color').array;
      if (!(color instanceof Uint16Array)) throw new Error('colours not as kzr writes them');
      // Alpha is stored as its byte times 257.
      for (let i = 0, o = base * 4; i < color.length; i += 4, o += 4) {
        colors[o] = BYTE_OF_LINEAR[color[i]];
        colors[o + 1] = BYTE_OF_LINEAR[color[i + 1]];
        colors[o + 2] = BYTE_OF_LINEAR[color[i + 2]];
        colors[o + 3] = color[i + 3] >> 8;
      }
    }
    const index = geometry.index.array;
    for (let i = 0; i < index.length; ++i) order[at + i] = index[i] + base;
    at += index.length;
    geometry.dispose();
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute('position', new BufferAttribute(positions, 3));
  geometry.setAttribute('color', new BufferAttribute(colors, 4, true));
  geometry.setIndex(new BufferAttribute(order, 1));
  return geometry;
}
