# kzr's export of one archive made into what a modder expects: one collection, an object per
# model-table entry in the archive's own coordinates and the viewer's colours, a material per
# translucency class, and on every vertex the record it came from, so that the export can write
# edits back. The meshes are built from the export's arrays directly.
import bisect
import hashlib
import os
import re

import bpy
import numpy

from . import glb_reader

# The export names each entry's node so, as kzr calls --notes names the entry.
ENTRY_NAME = re.compile(r"^entry (\d+), model at 0x[0-9a-f]+$")
# The colour attribute: per vertex, the bytes the viewer draws, as Blender keeps them (sRGB
# bytes), so that an unpainted colour is its byte exactly.
COLOUR = "Col"
# Per vertex: its record's offset in the archive (as a signed 32-bit value), and what the import
# gave it, against which the export finds what was edited.
RECORD = "kzr_record"
IMPORTED_POSITION = "kzr_imported_position"
IMPORTED_COLOUR = "kzr_imported_colour"
# On each object: the archive it came from. On each mesh: its shape as imported.
SOURCE = "kzr_archive"
SHAPE = "kzr_shape"
# Marks the add-on's own materials and world, so that a user's of the same name is left alone.
MATERIAL_MARK = "kzr_level_import"
MATERIALS = (("opaque", "KZR opaque"), ("translucent", "KZR translucent"))
KINDS = ("objects", "meshes", "materials", "cameras", "worlds", "collections", "images")
# A warning names at most this many of the ranges that hold no model, then counts the rest.
RANGES_NAMED = 8


class SceneFailure(Exception):
    """One reason for the report."""


ENTRY_WORD = re.compile(r"([0-9]+)(?:-([0-9]+))?", re.ASCII)


def parse_entries(text):
    """The entry ranges of "0-3, 7 10-12" as (first, last) pairs, or None (all) for an empty
    text: ASCII digits only, items apart by commas or spaces, no empty item between commas.
    Kept as ranges, so that "0-4000000000" costs no memory."""
    if not text.strip():
        return None
    chosen = []
    for part in text.split(","):
        words = part.split()
        if not words:
            raise SceneFailure("Entries: '%s' has an empty item between commas" % text.strip())
        for word in words:
            match = ENTRY_WORD.fullmatch(word)
            if match is None or (match.group(2) and int(match.group(2)) < int(match.group(1))):
                raise SceneFailure("Entries: '%s' is neither an entry index nor a range such "
                                   "as 2-5" % word)
            first = int(match.group(1))
            chosen.append((first, int(match.group(2)) if match.group(2) else first))
    return chosen


class Chosen:
    """The entries asked for, as sorted disjoint ranges: a lookup is a bisection."""

    def __init__(self, ranges):
        self.ranges = ranges
        merged = []
        for first, last in sorted(ranges or []):
            if merged and first <= merged[-1][1] + 1:
                merged[-1][1] = max(merged[-1][1], last)
            else:
                merged.append([first, last])
        self._firsts = [first for first, _ in merged]
        self._merged = merged

    def __contains__(self, index):
        if self.ranges is None:
            return True
        at = bisect.bisect_right(self._firsts, index) - 1
        return at >= 0 and index <= self._merged[at][1]

    def unmatched(self, present):
        """The ranges asked for in which no present entry index lies."""
        present = sorted(present)
        return [(first, last) for first, last in self.ranges or []
                if bisect.bisect_left(present, first) == bisect.bisect_right(present, last)]


def _range_text(first, last):
    return str(first) if first == last else "%d-%d" % (first, last)


def _ranges_text(ranges):
    named = ", ".join(_range_text(*r) for r in ranges[:RANGES_NAMED])
    more = len(ranges) - RANGES_NAMED
    return named + (" and %d more range%s" % (more, "" if more == 1 else "s") if more > 0 else "")


def _snapshot():
    return {kind: {block.as_pointer() for block in getattr(bpy.data, kind)} for kind in KINDS}


def remove_new(before):
    """Removes every data-block made since the snapshot, so that a failed import adds
    nothing."""
    for kind in KINDS:
        blocks = getattr(bpy.data, kind)
        for block in [b for b in blocks if b.as_pointer() not in before[kind]]:
            blocks.remove(block)


def entry_index(name):
    return int(ENTRY_NAME.match(name).group(1))


def _material(kind, name):
    for material in bpy.data.materials:
        if material.get(MATERIAL_MARK) == kind:
            return material
    material = bpy.data.materials.new(name)
    material[MATERIAL_MARK] = kind
    _unlit_colour_nodes(material, kind == "translucent")
    return material


def _unlit_colour_nodes(material, translucent):
    # The colour attribute as emitted light of strength 1: with the Standard view transform a
    # pixel is the viewer's byte, whatever lights the scene has or lacks.
    material.use_nodes = True
    nodes = material.node_tree.nodes
    links = material.node_tree.links
    nodes.clear()
    colour = nodes.new("ShaderNodeAttribute")
    colour.attribute_name = COLOUR
    colour.location = (-400, 0)
    emission = nodes.new("ShaderNodeEmission")
    emission.location = (-150, -80)
    links.new(colour.outputs["Color"], emission.inputs["Color"])
    output = nodes.new("ShaderNodeOutputMaterial")
    output.location = (300, 0)
    material.diffuse_color = (1, 1, 1, 0.5 if translucent else 1)
    if not translucent:
        links.new(emission.outputs["Emission"], output.inputs["Surface"])
        return
    # GL's blend: the colour by its alpha over what lies behind.
    clear = nodes.new("ShaderNodeBsdfTransparent")
    clear.location = (-150, 80)
    mix = nodes.new("ShaderNodeMixShader")
    mix.location = (80, 0)
    links.new(colour.outputs["Alpha"], mix.inputs["Fac"])
    links.new(clear.outputs["BSDF"], mix.inputs[1])
    links.new(emission.outputs["Emission"], mix.inputs[2])
    links.new(mix.outputs["Shader"], output.inputs["Surface"])
    for name, value in (("surface_render_method", "BLENDED"), ("blend_method", "BLEND"),
                        ("shadow_method", "NONE")):
        if hasattr(material, name):  # EEVEE's settings differ from one version to the next
            setattr(material, name, value)



def shape_of(mesh):
    """The mesh's counts and a digest of which vertices make each face: what the export checks
    to find geometry added or deleted."""
    loops = numpy.empty(len(mesh.loops), dtype=numpy.int32)
    mesh.loops.foreach_get("vertex_index", loops)
    starts = numpy.empty(len(mesh.polygons), dtype=numpy.int32)
    mesh.polygons.foreach_get("loop_start", starts)
    digest = hashlib.blake2b(loops.tobytes() + b"/" + starts.tobytes(), digest_size=16)
    return "%d vertices, %d faces, %s" % (len(mesh.vertices), len(mesh.polygons),
                                          digest.hexdigest())


def build_mesh(arrays, name, materials):
    """A Blender mesh of the arrays: no custom normals (Blender's own, from each triangle's
    winding, shade it), the colour bytes per vertex, each face in the material of its class, and
    per vertex its record and what it was imported as."""
    count, faces = len(arrays.positions), len(arrays.triangles)
    mesh = bpy.data.meshes.new(name)
    mesh.vertices.add(count)
    mesh.vertices.foreach_set("co", arrays.positions.ravel())
    mesh.loops.add(3 * faces)
    mesh.loops.foreach_set("vertex_index", arrays.triangles.ravel())
    mesh.polygons.add(faces)
    mesh.polygons.foreach_set("loop_start", numpy.arange(0, 3 * faces, 3, dtype=numpy.int32))
    mesh.polygons.foreach_set("loop_total", numpy.full(faces, 3, dtype=numpy.int32))
    mesh.update(calc_edges=True)
    colours = mesh.color_attributes.new(COLOUR, "BYTE_COLOR", "POINT")
    colours.data.foreach_set("color_srgb", (arrays.colours.ravel() / 255.0).astype(numpy.float32))
    mesh.color_attributes.active_color = colours
    mesh.color_attributes.render_color_index = 0
    packed = numpy.ascontiguousarray(arrays.colours).view(numpy.int32).ravel()
    mesh.attributes.new(IMPORTED_COLOUR, "INT", "POINT").data.foreach_set("value", packed)
    mesh.attributes.new(IMPORTED_POSITION, "FLOAT_VECTOR", "POINT").data.foreach_set(
        "vector", arrays.positions.ravel())
    if arrays.records is not None:
        mesh.attributes.new(RECORD, "INT", "POINT").data.foreach_set(
            "value", arrays.records.view(numpy.int32))
    for material in materials:
        mesh.materials.append(material)
    mesh.polygons.foreach_set("material_index", arrays.translucent().astype(numpy.int32))
    mesh[SHAPE] = shape_of(mesh)
    return mesh


def _entries(level, name):
    """(index, node name, mesh index or None) of each entry's node; SceneFailure when the
    archive draws no triangle at all."""
    entries = [(entry_index(node), node, mesh) for node, mesh in level.nodes()
               if ENTRY_NAME.match(node)]
    if not entries:
        raise SceneFailure("%s: no model-table entry names a model, so the viewer draws "
                           "nothing; nothing imported" % name)
    if not any(mesh is not None and level.draws(mesh) for _, _, mesh in entries):
        raise SceneFailure("%s: the viewer draws no triangle from it (%d model-table entr%s "
                           "name a model, none draws one); nothing imported"
                           % (name, len(entries), "y" if len(entries) == 1 else "ies"))
    return entries


def _arrays(level, mesh, options):
    arrays = level.mesh(mesh)
    if options.skip_translucent:
        arrays = arrays.only(~arrays.translucent())
    return arrays


def build_objects(level, entries, name, collection, options):
    """The objects of the chosen entries, linked into `collection`: one per entry (an empty for
    an entry that draws nothing, none for an entry whose every triangle was skipped), or with
    merge one of all of them."""
    materials = [_material(kind, material_name) for kind, material_name in MATERIALS]
    if options.merge:
        parts, owners = [], []
        for index, _, mesh in entries:
            if mesh is not None:
                arrays = _arrays(level, mesh, options)
                parts.append(arrays)
                owners.append(numpy.full(len(arrays.triangles), index, dtype=numpy.int32))
        merged = glb_reader.concatenate(parts, name) if parts else None
        if merged is None or len(merged.triangles) == 0:
            return []
        data = build_mesh(merged, name, materials)
        data.attributes.new("entry", "INT", "FACE").data.foreach_set(
            "value", numpy.concatenate(owners))
        made = [bpy.data.objects.new(name, data)]
    else:
        made, meshes = [], {}
        for _, node, mesh in entries:
            data = None
            if mesh is not None:
                if mesh not in meshes:
                    arrays = _arrays(level, mesh, options)
                    meshes[mesh] = build_mesh(arrays, arrays.name, materials) \
                        if len(arrays.triangles) else None
                data = meshes[mesh]
                if data is None and options.skip_translucent and \
                        len(level.mesh(mesh).triangles):
                    continue
            made.append(bpy.data.objects.new(node, data))
    for obj in made:
        collection.objects.link(obj)
        if obj.data is not None:
            obj[SOURCE] = options.source
    return made


def add_view_camera(context, name, collection):
    """An orthographic camera where the viewer's window starts: x and y from -128 to 128
    across a 256-pixel square, looking down z from above, z from -256 to 256 drawn; and the
    scene set to render as the window shows (the window's size, colours as they are, black)."""
    data = bpy.data.cameras.new(name)
    data.type = "ORTHO"
    data.ortho_scale = 256
    data.clip_start = 1
    data.clip_end = 513
    camera = bpy.data.objects.new(name, data)
    camera.location = (0, 0, 257)
    collection.objects.link(camera)
    scene = context.scene
    scene.camera = camera
    render = scene.render
    render.resolution_x = render.resolution_y = 256
    render.resolution_percentage = 100
    render.pixel_aspect_x = render.pixel_aspect_y = 1
    render.film_transparent = False
    view = scene.view_settings
    view.view_transform = "Standard"
    view.look = "None"
    view.exposure = 0
    view.gamma = 1
    scene.world = _black_world()
    return camera


def _black_world():
    for world in bpy.data.worlds:
        if world.get(MATERIAL_MARK) == "window":
            return world
    world = bpy.data.worlds.new("KZR window, black")
    world[MATERIAL_MARK] = "window"
    world.color = (0, 0, 0)
    world.use_nodes = False
    return world


def show_attribute_colours():
    """The viewport's solid mode shows the colour attribute, unlit, in every 3D view: the
    viewer's colours whatever the lights and normals."""
    for screen in bpy.data.screens:
        for area in screen.areas:
            for space in area.spaces:
                if space.type == "VIEW_3D":
                    space.shading.color_type = "VERTEX"
                    space.shading.light = "FLAT"


def archive_name(path):
    return os.path.basename(path) or path


def bring_in(context, glb, path, options):
    """The export of `path` (an open file) as one new collection named after the file, under
    the active one; returns (collection, objects, notes). Leaves nothing behind when it
    fails."""
    before = _snapshot()
    level = None
    try:
        name = archive_name(path)
        try:
            level = glb_reader.Level(glb)
        except glb_reader.GlbFailure as failure:
            raise SceneFailure("%s: kzr's export cannot be read: %s" % (name, failure))
        entries = _entries(level, name)
        chosen = Chosen(options.chosen_entries)
        notes = []
        missing = chosen.unmatched(index for index, _, _ in entries)
        if missing:
            notes.append("%s: no model at entr%s %s" % (name, "y" if len(missing) == 1 else
                                                        "ies", _ranges_text(missing)))
        entries = [entry for entry in entries if entry[0] in chosen]
        if not entries:
            raise SceneFailure("%s: none of entries %s names a model; nothing imported"
                               % (name, _ranges_text(chosen.ranges)))
        # Filled before it is linked into the scene: Blender then syncs the view layer once,
        # not once per object.
        collection = bpy.data.collections.new(name)
        objects = build_objects(level, entries, name, collection, options)
        if not any(obj.data is not None for obj in objects):
            raise SceneFailure("%s: the chosen entries draw no %striangle; nothing imported"
                               % (name, "opaque " if options.skip_translucent else ""))
        parent = context.collection
        if parent is None or parent.library is not None:
            parent = context.scene.collection
        parent.children.link(collection)
        if options.add_camera:
            add_view_camera(context, "%s, initial view" % name, collection)
        return collection, objects, notes
    except BaseException:
        remove_new(before)
        raise
    finally:
        if level is not None:
            level.close()
