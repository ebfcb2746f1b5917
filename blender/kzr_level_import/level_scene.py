# kzr's export of one archive, brought in by Blender's own glTF importer and made into what a
# modder expects: one collection, an object per model-table entry in the archive's own
# coordinates, a material per translucency class, and the options of the import.
import contextlib
import os
import re

import bmesh
import bpy
from mathutils import Matrix

# The export names each entry's node so, as kzr calls --notes names the entry.
ENTRY_NAME = re.compile(r"^entry (\d+), model at 0x[0-9a-f]+(\.\d+)?$")
# The export's root when written with --z-up, and the name its colour attribute gets here.
Z_UP_ROOT = re.compile(r"^z up(\.\d+)?$")
COLOUR = "Col"
# Faces whose corners all have alpha 255 are opaque; byte alpha reads back as a / 255.
OPAQUE_ALPHA = 1.0 - 0.5 / 255
# Marks the add-on's own materials and world, so that a user's of the same name is left alone.
MATERIAL_MARK = "kzr_level_import"
MATERIALS = (("opaque", "KZR opaque"), ("translucent", "KZR translucent"))
# The line of a traceback that names the exception: "AttributeError: module 'numpy' ...".
EXCEPTION_LINE = re.compile(r"^(Error: )?[A-Za-z_.]*(Error|Exception)\b: ")
KINDS = ("objects", "meshes", "materials", "cameras", "worlds", "collections", "images")


class SceneFailure(Exception):
    """One reason for the report."""


def parse_entries(text):
    """The entry ranges of "0-3, 7 10-12" as (first, last) pairs, or None (all) for an empty
    text. Kept as ranges, so that "0-4000000000" costs no memory."""
    if not text.strip():
        return None
    chosen = []
    for word in re.split(r"[,\s]+", text.strip()):
        match = re.fullmatch(r"(\d+)(?:-(\d+))?", word)
        if match is None or (match.group(2) and int(match.group(2)) < int(match.group(1))):
            raise SceneFailure("Entries: '%s' is neither an entry index nor a range such as 2-5"
                               % word)
        first = int(match.group(1))
        chosen.append((first, int(match.group(2)) if match.group(2) else first))
    return chosen


def _chosen(index, chosen):
    return chosen is None or any(first <= index <= last for first, last in chosen)


def _range_text(first, last):
    return str(first) if first == last else "%d-%d" % (first, last)


@contextlib.contextmanager
def numpy_bool_alias():
    """Blender 3.4's glTF importer names numpy.bool, which numpy 1.24 no longer has: the name
    is given back while the importer runs, and taken away again after, so that nothing outside
    the add-on's own import sees it."""
    try:
        import numpy
    except ImportError:
        raise SceneFailure("Blender's glTF importer needs numpy, which this Blender lacks "
                           "(on Debian: apt-get install python3-numpy)")
    added = "bool" not in numpy.__dict__  # asked by name, the old alias warns
    if added:
        numpy.bool = bool
    try:
        yield
    finally:
        if added and numpy.__dict__.get("bool") is bool:
            del numpy.bool


def _snapshot():
    return {kind: {block.as_pointer() for block in getattr(bpy.data, kind)} for kind in KINDS}


def _new_blocks(before, kind):
    return [block for block in getattr(bpy.data, kind)
            if block.as_pointer() not in before[kind]]


def remove_new(before, unused_only=False):
    """Removes every data-block made since the snapshot, so that a failed import adds nothing;
    or only those nothing uses (the meshes of entries left out, the importer's materials)."""
    for kind in KINDS:
        for block in _new_blocks(before, kind):
            if not unused_only or block.users == 0:
                getattr(bpy.data, kind).remove(block)


def _layer_collection(layer, collection):
    if layer.collection == collection:
        return layer
    for child in layer.children:
        found = _layer_collection(child, collection)
        if found is not None:
            return found
    return None


def import_glb(context, glb, collection):
    """Blender's glTF importer on the export, its objects into `collection`."""
    try:
        bpy.ops.import_scene.gltf.get_rna_type()
    except KeyError:
        raise SceneFailure("Blender's glTF importer is not enabled (Preferences, Add-ons: "
                           "Import-Export: glTF 2.0 format)")
    view_layer = context.view_layer
    previous = view_layer.active_layer_collection
    view_layer.active_layer_collection = _layer_collection(view_layer.layer_collection,
                                                           collection)
    try:
        with numpy_bool_alias():
            bpy.ops.import_scene.gltf(filepath=glb)
    except RuntimeError as error:
        # Its report, or the exception its traceback ends in, without the frames.
        lines = [line for line in str(error).splitlines() if line.strip()]
        raised = [line for line in lines if EXCEPTION_LINE.match(line)]
        raise SceneFailure("Blender's glTF importer failed on kzr's export: %s"
                           % (raised or lines or [str(error)])[-1])
    finally:
        view_layer.active_layer_collection = previous


def _snapped(matrix):
    # The root is an exact quarter turn, which the importer's own turn undoes: entries of
    # 0 and 1 give the archive's coordinates exactly, not a few ulps off.
    rows = [[round(v) if abs(v - round(v)) < 1e-6 else v for v in row] for row in matrix]
    return Matrix(rows)


def flatten(objects, collection):
    """Takes away the export's z-up root: the entries keep their world placement, their mesh
    data becomes the archive's own coordinates, and they carry no transform. They are moved
    into `collection` (some importers link into the scene's own)."""
    roots = [obj for obj in objects if obj.parent is None and Z_UP_ROOT.match(obj.name)]
    entries = [obj for obj in objects if ENTRY_NAME.match(obj.name)]
    done = set()
    for obj in entries:
        for owner in list(obj.users_collection):
            if owner != collection:
                owner.objects.unlink(obj)
        if collection not in obj.users_collection:
            collection.objects.link(obj)
        world = _snapped(obj.matrix_world)
        if obj.data is not None and obj.data.as_pointer() not in done:
            done.add(obj.data.as_pointer())
            obj.data.transform(world)  # nodes carry no transform: the same for every user
        obj.parent = None
        obj.matrix_world = Matrix.Identity(4)
    for root in roots:
        bpy.data.objects.remove(root)
    return sorted(entries, key=entry_index)


def entry_index(obj):
    return int(ENTRY_NAME.match(obj.name).group(1))


def keep_entries(entries, chosen):
    """Removes the entries not chosen; returns those kept."""
    kept = []
    for obj in entries:
        if _chosen(entry_index(obj), chosen):
            kept.append(obj)
        else:
            bpy.data.objects.remove(obj)
    return kept


def unmatched(entries, chosen, name):
    """A note for each range asked for in which no entry names a model."""
    present = [entry_index(obj) for obj in entries]
    return ["%s: no model at entry %s" % (name, _range_text(first, last))
            for first, last in chosen or []
            if not any(first <= index <= last for index in present)]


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


def _colour_attribute(mesh):
    colours = mesh.color_attributes
    if len(colours) == 0:
        return None
    attribute = colours[0]
    if attribute.name != COLOUR and COLOUR not in colours:
        attribute.name = COLOUR
    attribute = colours[COLOUR] if COLOUR in colours else attribute
    colours.active_color = attribute
    colours.render_color_index = list(colours).index(attribute)
    return attribute


def _translucent_faces(mesh, attribute):
    """For each face, whether a corner of it is less than opaque."""
    import numpy

    if attribute is None or len(mesh.polygons) == 0:
        return numpy.zeros(len(mesh.polygons), dtype=numpy.int32)  # GL's initial white
    colours = numpy.empty(4 * len(mesh.loops), dtype=numpy.float32)
    attribute.data.foreach_get("color", colours)
    starts = numpy.empty(len(mesh.polygons), dtype=numpy.int32)
    mesh.polygons.foreach_get("loop_start", starts)
    order = numpy.argsort(starts)  # reduceat takes each face's corners from its start on
    lowest = numpy.empty(len(starts), dtype=numpy.float32)
    lowest[order] = numpy.minimum.reduceat(colours[3::4], starts[order])
    return (lowest < OPAQUE_ALPHA).astype(numpy.int32)


def _meshes_of(entries):
    """Each mesh of the entries once: entries that draw a model alike share one."""
    done = set()
    for obj in entries:
        mesh = obj.data
        if mesh is None or mesh.as_pointer() in done:
            continue
        done.add(mesh.as_pointer())
        yield mesh


def colour_materials(entries):
    """Every mesh gets the two materials, opaque then translucent, each face the one of its
    class, in place of the importer's."""
    materials = [_material(kind, name) for kind, name in MATERIALS]
    for mesh in _meshes_of(entries):
        translucent = _translucent_faces(mesh, _colour_attribute(mesh))
        mesh.materials.clear()
        for material in materials:
            mesh.materials.append(material)
        mesh.polygons.foreach_set("material_index", translucent)


def skip_translucent(entries):
    """Deletes the translucent faces, and the vertices only they used."""
    for mesh in _meshes_of(entries):
        geometry = bmesh.new()
        geometry.from_mesh(mesh)
        faces = [face for face in geometry.faces if face.material_index == 1]
        bmesh.ops.delete(geometry, geom=faces, context="FACES")
        geometry.to_mesh(mesh)
        geometry.free()


def merge(entries, name, collection):
    """One object of every entry's triangles, in table order, with an integer face attribute
    "entry" telling which entry each came from."""
    geometry = bmesh.new()
    owners = []
    for obj in entries:
        if obj.data is None:
            continue
        before = len(geometry.faces)
        geometry.from_mesh(obj.data)
        owners += [entry_index(obj)] * (len(geometry.faces) - before)
    mesh = bpy.data.meshes.new(name)
    geometry.to_mesh(mesh)
    geometry.free()
    for kind, material_name in MATERIALS:
        mesh.materials.append(_material(kind, material_name))
    _colour_attribute(mesh)
    mesh.attributes.new("entry", "INT", "FACE").data.foreach_set("value", owners)
    merged = bpy.data.objects.new(name, mesh)
    collection.objects.link(merged)
    for obj in entries:
        bpy.data.objects.remove(obj)
    return [merged]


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
    """The viewport's solid mode shows the colour attribute, in every 3D view."""
    for screen in bpy.data.screens:
        for area in screen.areas:
            for space in area.spaces:
                if space.type == "VIEW_3D":
                    space.shading.color_type = "VERTEX"


def archive_name(path):
    return os.path.basename(path) or path


def bring_in(context, glb, path, options):
    """The export of `path` as one new collection named after the file, under the active one;
    returns (collection, objects, notes). Leaves nothing behind when it fails."""
    before = _snapshot()
    try:
        name = archive_name(path)
        collection = bpy.data.collections.new(name)
        parent = context.collection
        if parent is None or parent.library is not None:
            parent = context.scene.collection
        parent.children.link(collection)
        import_glb(context, glb, collection)
        entries = flatten(_new_blocks(before, "objects"), collection)
        chosen = options.chosen_entries
        notes = unmatched(entries, chosen, name)
        entries = keep_entries(entries, chosen)
        if not entries:
            raise SceneFailure("%s: no model-table entry names a model, so the viewer draws "
                               "nothing; nothing imported" % name if chosen is None else
                               "%s: none of entries %s names a model; nothing imported"
                               % (name, ", ".join(_range_text(*r) for r in chosen)))
        colour_materials(entries)
        if options.skip_translucent:
            skip_translucent(entries)
        if options.merge:
            entries = merge(entries, name, collection)
        if options.add_camera:
            add_view_camera(context, "%s, initial view" % name, collection)
        remove_new(before, unused_only=True)
        return collection, entries, notes
    except BaseException:
        remove_new(before)
        raise
