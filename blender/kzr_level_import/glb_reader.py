# kzr export's binary glTF, read into arrays: it is kzr's own output (one JSON chunk, one binary
# chunk, tight accessors), so the add-on builds its meshes from it directly, in a few array
# operations per mesh, rather than through a general glTF importer. Needs numpy, not Blender.
import json
import mmap
import struct

import numpy

JSON_CHUNK = 0x4E4F534A
BIN_CHUNK = 0x004E4942
TRIANGLES = 4
# The attribute kzr export --records gives each vertex: its record's offset in the archive.
RECORD = "_KZR_RECORD"
COMPONENTS = {5121: numpy.uint8, 5123: numpy.uint16, 5125: numpy.uint32, 5126: numpy.float32}
WIDTHS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}


class GlbFailure(Exception):
    """The file is not an export as kzr writes one."""


def _linear(c):
    return numpy.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


# COLOR_0 holds each sRGB byte's linear light as unorm16: the value of every byte, increasing,
# and far enough apart (20 at the least) that the nearest one is the byte, exactly.
UNORM16_OF_BYTE = numpy.round(_linear(numpy.arange(256) / 255.0) * 65535)


def colour_bytes(values):
    """The (n, 4) bytes behind COLOR_0 values: red, green and blue back through the sRGB curve
    to the nearest byte, alpha unwidened (byte x 257)."""
    if values.dtype == numpy.float32:  # not what kzr writes, but a glTF reader's other form
        values = numpy.round(numpy.clip(values, 0, 1) * 65535)
    values = values.astype(numpy.float64)
    out = numpy.empty(values.shape, dtype=numpy.uint8)
    rgb = values[:, :3]
    above = numpy.clip(numpy.searchsorted(UNORM16_OF_BYTE, rgb), 1, 255)
    nearer_below = rgb - UNORM16_OF_BYTE[above - 1] < UNORM16_OF_BYTE[above] - rgb
    out[:, :3] = above - nearer_below
    out[:, 3] = numpy.round(values[:, 3] / 257)
    return out


class MeshArrays:
    """One mesh's vertices (positions, colour bytes, records or None) and triangles."""

    def __init__(self, name, positions, colours, records, triangles):
        self.name = name
        self.positions = positions
        self.colours = colours
        self.records = records
        self.triangles = triangles

    def translucent(self):
        """For each triangle, whether a corner of it is less than opaque."""
        return (self.colours[:, 3][self.triangles] < 255).any(axis=1)

    def only(self, keep):
        """The triangles marked in `keep`, with the vertices they use."""
        triangles = self.triangles[keep]
        used, inverse = numpy.unique(triangles, return_inverse=True)
        return MeshArrays(self.name, self.positions[used], self.colours[used],
                          None if self.records is None else self.records[used],
                          inverse.reshape(-1, 3).astype(numpy.int32))


def concatenate(meshes, name):
    """One mesh of all of these, in order."""
    bases = numpy.cumsum([0] + [len(m.positions) for m in meshes])
    records = None if any(m.records is None for m in meshes) else \
        numpy.concatenate([m.records for m in meshes])
    return MeshArrays(name, numpy.concatenate([m.positions for m in meshes]),
                      numpy.concatenate([m.colours for m in meshes]), records,
                      numpy.concatenate([m.triangles + base for m, base in zip(meshes, bases)]))


def _merged_by_record(mesh):
    """Vertices of one record drawn alike (the strips that meet at it) become one vertex, so
    that moving it in Blender moves the record; a record drawn in two colours stays two."""
    if mesh.records is None or len(mesh.records) == 0:
        return mesh
    keys = numpy.empty((len(mesh.records), 5), dtype=numpy.uint32)
    keys[:, 0] = mesh.records
    keys[:, 1:4] = mesh.positions.view(numpy.uint32)
    keys[:, 4] = numpy.ascontiguousarray(mesh.colours).view(numpy.uint32).ravel()
    _, first, inverse = numpy.unique(keys.view("V20").ravel(), return_index=True,
                                     return_inverse=True)
    order = numpy.argsort(first)  # the vertices in the order they first come
    rank = numpy.empty_like(order)
    rank[order] = numpy.arange(len(order))
    kept = first[order]
    return MeshArrays(mesh.name, mesh.positions[kept], mesh.colours[kept], mesh.records[kept],
                      rank[inverse.ravel()][mesh.triangles].astype(numpy.int32))


class Level:
    """The export in an open file: its entries' nodes and each mesh's arrays."""

    def __init__(self, stream):
        try:
            self._map = mmap.mmap(stream.fileno(), 0, access=mmap.ACCESS_READ)
        except (ValueError, OSError) as error:
            raise GlbFailure("it cannot be mapped: %s" % error)
        self._meshes = {}
        data = self._map
        if len(data) < 20 or data[:4] != b"glTF":
            raise GlbFailure("it is no binary glTF")
        length, kind = struct.unpack_from("<II", data, 12)
        if kind != JSON_CHUNK or 20 + length > len(data):
            raise GlbFailure("it has no JSON chunk")
        self.gltf = json.loads(bytes(data[20:20 + length]))
        self._binary = (0, 0)
        start = 20 + length
        if start + 8 <= len(data):
            size, kind = struct.unpack_from("<II", data, start)
            if kind != BIN_CHUNK or start + 8 + size > len(data):
                raise GlbFailure("its binary chunk is cut short")
            self._binary = (start + 8, size)

    def close(self):
        self._meshes.clear()
        try:
            self._map.close()
        except BufferError:
            pass  # arrays that still view it; it closes when they go

    def nodes(self):
        """(name, mesh index or None) of each entry's node, in table order."""
        nodes = self.gltf.get("nodes", [])
        roots = self.gltf.get("scenes", [{}])[self.gltf.get("scene", 0)].get("nodes", []) \
            if self.gltf.get("scenes") else []
        return [(nodes[i].get("name", ""), nodes[i].get("mesh")) for i in roots]

    def _accessor(self, index):
        accessor = self.gltf["accessors"][index]
        view = self.gltf["bufferViews"][accessor["bufferView"]]
        dtype = COMPONENTS[accessor["componentType"]]
        width = WIDTHS[accessor["type"]]
        if view.get("byteStride", 0) not in (0, width * numpy.dtype(dtype).itemsize):
            raise GlbFailure("an accessor is interleaved")
        start = self._binary[0] + view.get("byteOffset", 0) + accessor.get("byteOffset", 0)
        count = accessor["count"]
        if start + count * width * numpy.dtype(dtype).itemsize > sum(self._binary):
            raise GlbFailure("an accessor runs past the binary chunk")
        return numpy.frombuffer(self._map, dtype, count * width, start).reshape(count, width)

    def _records(self, index):
        """Each vertex's record offset: glTF has no 32-bit integer attribute, so kzr writes it
        as two unsigned shorts, the low half first (a plain SCALAR of UNSIGNED_INT read too)."""
        halves = self._accessor(index)
        if halves.shape[1] == 1:
            return halves.ravel().astype(numpy.uint32)
        if halves.dtype != numpy.uint16 or halves.shape[1] != 2:
            raise GlbFailure("its record attribute is neither a pair of shorts nor one integer")
        return halves[:, 0].astype(numpy.uint32) | (halves[:, 1].astype(numpy.uint32) << 16)

    def draws(self, index):
        """Whether glTF mesh `index` has a triangle, without reading it."""
        return any(self.gltf["accessors"][p["indices"]]["count"] > 0
                   for p in self.gltf["meshes"][index]["primitives"] if "indices" in p)

    def mesh(self, index):
        """The arrays of glTF mesh `index`, its primitives' triangles in order over their
        shared vertex arrays."""
        if index not in self._meshes:
            self._meshes[index] = _merged_by_record(self._read_mesh(index))
        return self._meshes[index]

    def _read_mesh(self, index):
        mesh = self.gltf["meshes"][index]
        bases = {}
        parts = {"positions": [], "colours": [], "records": [], "triangles": []}
        count = 0
        for primitive in mesh["primitives"]:
            if primitive.get("mode", TRIANGLES) != TRIANGLES or "indices" not in primitive:
                raise GlbFailure("a primitive is not of indexed triangles")
            attributes = primitive["attributes"]
            key = attributes["POSITION"]
            if key not in bases:
                positions = self._accessor(key)
                bases[key] = (count, len(positions))
                parts["positions"].append(positions)
                parts["colours"].append(
                    colour_bytes(self._accessor(attributes["COLOR_0"]))
                    if "COLOR_0" in attributes else
                    numpy.full((len(positions), 4), 255, dtype=numpy.uint8))
                parts["records"].append(self._records(attributes[RECORD])
                                        if RECORD in attributes else None)
                count += len(positions)
            base, size = bases[key]
            indices = self._accessor(primitive["indices"]).ravel()
            if len(indices) % 3 or (len(indices) and int(indices.max()) >= size):
                raise GlbFailure("a primitive's indices are not triangles of its vertices")
            parts["triangles"].append(indices.reshape(-1, 3).astype(numpy.int32) + base)
        records = None if any(r is None for r in parts["records"]) or not parts["records"] \
            else numpy.concatenate(parts["records"])
        if not parts["positions"]:
            return MeshArrays(mesh.get("name", ""), numpy.zeros((0, 3), numpy.float32),
                              numpy.zeros((0, 4), numpy.uint8), None,
                              numpy.zeros((0, 3), numpy.int32))
        return MeshArrays(mesh.get("name", ""), numpy.concatenate(parts["positions"]),
                          numpy.concatenate(parts["colours"]), records,
                          numpy.concatenate(parts["triangles"]))
