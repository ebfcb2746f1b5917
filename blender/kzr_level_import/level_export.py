# File > Export > KZR level: what was edited in the imported objects (positions, colours), found
# against what each vertex was imported as, turned into kzr patch's list of record edits. The
# archive itself is written by kzr patch; nothing here reads or writes it.
import json
import math
import os

import bpy
import numpy

from .level_scene import (COLOUR, IMPORTED_COLOUR, IMPORTED_POSITION, RECORD, SHAPE, SOURCE,
                          shape_of)


class ExportFailure(Exception):
    """One reason for the report."""


def imported_objects(objects):
    """The objects of KZR imports among these, by name."""
    return sorted((obj for obj in objects if obj.type == "MESH" and SOURCE in obj),
                  key=lambda obj: obj.name)


def source_of(objects):
    """The one archive the objects came from; ExportFailure when none or several."""
    sources = sorted({obj[SOURCE] for obj in objects})
    if not sources:
        raise ExportFailure("nothing to export: no object of a KZR import (File > Import > KZR "
                            "level) among the objects to export")
    if len(sources) > 1:
        raise ExportFailure("the objects come from %d archives (%s): export one archive's "
                            "objects at a time (select them, and Selected Only)"
                            % (len(sources), ", ".join(os.path.basename(s) for s in sources)))
    return sources[0]


def _point_attribute(obj, name, kind):
    attribute = obj.data.attributes.get(name)
    if attribute is None or attribute.domain != "POINT" or attribute.data_type != kind:
        raise ExportFailure("%s: its attribute '%s' is gone or changed since the import, so its "
                            "vertices' records are not known; import the archive again"
                            % (obj.name, name))
    return attribute


def _values(attribute, field, width, dtype):
    values = numpy.empty(len(attribute.data) * width, dtype=dtype)
    attribute.data.foreach_get(field, values)
    return values.reshape(-1, width) if width > 1 else values


class Uses:
    """Each vertex of one object: its record, its position now (object transform applied,
    rounded to the archive's floats) and colour bytes now, and whether each was edited."""

    def __init__(self, obj):
        mesh = obj.data
        if mesh.get(SHAPE) != shape_of(mesh):
            raise ExportFailure(
                "%s: geometry added or deleted since the import (%s; it was %s): a KZR archive "
                "keeps its geometry, only positions and colours can be exported"
                % (obj.name, shape_of(mesh).rsplit(",", 1)[0],
                   str(mesh.get(SHAPE, "unknown")).rsplit(",", 1)[0]))
        self.name = obj.name
        self.records = _values(_point_attribute(obj, RECORD, "INT"), "value", 1,
                               numpy.int32).view(numpy.uint32)
        local = numpy.empty(len(mesh.vertices) * 3, dtype=numpy.float32)
        mesh.vertices.foreach_get("co", local)
        matrix = numpy.array(obj.matrix_world, dtype=numpy.float64)
        world = local.reshape(-1, 3).astype(numpy.float64) @ matrix[:3, :3].T + matrix[:3, 3]
        with numpy.errstate(over="ignore"):
            self.positions = world.astype(numpy.float32)
        if not numpy.isfinite(self.positions).all():
            raise ExportFailure("%s: a vertex is at an infinite or NaN position, which the "
                                "archive's records cannot hold" % obj.name)
        imported = _values(_point_attribute(obj, IMPORTED_POSITION, "FLOAT_VECTOR"), "vector",
                           3, numpy.float32)
        self.moved = (self.positions.view(numpy.uint32) != imported.view(numpy.uint32)).any(1)
        colours = mesh.color_attributes.get(COLOUR)
        if colours is None or colours.domain != "POINT":
            raise ExportFailure("%s: its colour attribute '%s' is gone or no longer per vertex; "
                                "the archive keeps one colour per vertex" % (obj.name, COLOUR))
        shown = _values(colours, "color_srgb", 4, numpy.float32)
        self.colours = numpy.round(numpy.clip(shown, 0, 1) * 255).astype(numpy.uint8)
        was = _values(_point_attribute(obj, IMPORTED_COLOUR, "INT"), "value", 1, numpy.int32)
        self.repainted = (self.colours != was.view(numpy.uint8).reshape(-1, 4)).any(axis=1)

    def settle(self, obj):
        """After an export over the source: what the vertices are now is what the archive
        holds, so the next export finds only edits made after this one."""
        attributes = obj.data.attributes
        attributes[IMPORTED_POSITION].data.foreach_set("vector", self.positions.ravel())
        attributes[IMPORTED_COLOUR].data.foreach_set(
            "value", numpy.ascontiguousarray(self.colours).view(numpy.int32).ravel())


def _number(value):
    value = float(value)
    if value.is_integer() and not (value == 0 and math.copysign(1, value) < 0):
        return int(value)  # a short record's integer, as an integer
    return value  # Python's shortest form of the float's exact value (-0.0 included)


def _edited(uses, values_of, edited_of, what):
    """record -> new value for every record an object edited; ExportFailure when two uses of
    one record end up different (a model drawn twice, strips meeting at one record)."""
    records = numpy.concatenate([u.records for u in uses])
    values = numpy.concatenate([values_of(u) for u in uses])
    edited = numpy.concatenate([edited_of(u) for u in uses])
    owners = numpy.concatenate([numpy.full(len(u.records), i) for i, u in enumerate(uses)])
    vertices = numpy.concatenate([numpy.arange(len(u.records)) for u in uses])
    involved = numpy.flatnonzero(numpy.isin(records, numpy.unique(records[edited])))
    # The edited use first within each record, so that a record's value is an edit of it.
    order = involved[numpy.lexsort((~edited[involved], records[involved]))]
    if len(order) == 0:
        return {}
    starts = numpy.flatnonzero(numpy.r_[True, records[order][1:] != records[order][:-1]])
    first = numpy.repeat(starts, numpy.diff(numpy.r_[starts, len(order)]))
    differ = numpy.flatnonzero((values[order] != values[order][first]).any(axis=1))
    if len(differ):
        a, b = order[first[differ[0]]], order[differ[0]]
        raise ExportFailure(
            "record at 0x%x is drawn by %s (vertex %d) and %s (vertex %d), which give it "
            "different %ss, %s and %s: edit every use of it alike"
            % (records[a], uses[owners[a]].name, vertices[a], uses[owners[b]].name, vertices[b],
               what, tuple(_number(v) for v in values[a]), tuple(_number(v) for v in values[b])))
    return {int(records[i]): values[i] for i in order[starts]}


def edits_of(uses):
    """kzr patch's list: one element per edited record, with what of it was edited."""
    positions = _edited(uses, lambda u: u.positions, lambda u: u.moved, "position")
    colours = _edited(uses, lambda u: u.colours, lambda u: u.repainted, "colour")
    edits = []
    for record in sorted(set(positions) | set(colours)):
        edit = {"record": record}
        if record in positions:
            edit["position"] = [_number(v) for v in positions[record]]
        if record in colours:
            edit["colour"] = [int(v) for v in colours[record]]
        edits.append(edit)
    return edits, len(positions), len(colours)


def prepare(objects):
    """(source archive, [(object, Uses)], edits JSON, positions, colours) of the objects."""
    source = source_of(objects)
    if not os.path.isfile(source):
        raise ExportFailure("%s: the archive the objects were imported from is gone"
                            % source)
    pairs = [(obj, Uses(obj)) for obj in objects]
    edits, positions, colours = edits_of([uses for _, uses in pairs])
    return source, pairs, json.dumps(edits, separators=(",", ":")), positions, colours


def same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def settle(pairs):
    for obj, uses in pairs:
        uses.settle(obj)
    bpy.context.view_layer.update()
