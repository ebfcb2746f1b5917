# Imports a kzr export into Blender with Blender's own glTF importer, checks the world-space box
# of what it imported against the archive's, renders it from the viewer's initial view, and
# compares the picture with kzr render's of the same view. Fails (status 1) past the thresholds.
#
# usage: blender -b --factory-startup --python-exit-code 1 --python blender_render.py -- \
#          --glb FILE.glb [--z-up] --box XMIN XMAX YMIN YMAX ZMIN ZMAX \
#          --reference KZR_RENDER.png --picture OUT.png [--max-mean 8] [--min-within 0.7]
# The add-on's test (tests/blender) imports it for compare().
import argparse
import math
import sys

import bpy
import numpy
from mathutils import Matrix, Vector

def arguments():
    parser = argparse.ArgumentParser(prog="blender_render.py")
    parser.add_argument("--glb", required=True)
    parser.add_argument("--z-up", action="store_true", help="the file was exported with --z-up")
    parser.add_argument("--box", type=float, nargs=6, required=True,
                        metavar=("XMIN", "XMAX", "YMIN", "YMAX", "ZMIN", "ZMAX"))
    parser.add_argument("--reference", required=True)
    parser.add_argument("--picture", required=True)
    parser.add_argument("--max-mean", type=float, default=8.0)
    parser.add_argument("--min-within", type=float, default=0.70)
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    return parser.parse_args(argv)


def archive_to_world(z_up):
    # The importer turns glTF's y-up into Blender's z-up: (x, y, z) becomes (x, -z, y). A file
    # written with --z-up undoes that in its root node, so its world is the archive's own.
    if z_up:
        return Matrix.Identity(4)
    return Matrix(((1, 0, 0, 0), (0, 0, -1, 0), (0, 1, 0, 0), (0, 0, 0, 1)))


def import_glb(path):
    # Blender 3.4's importer still names numpy.bool, which numpy 1.24 (Debian 12's) no longer
    # has.
    if "bool" not in numpy.__dict__:
        numpy.bool = bool
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)
    bpy.ops.import_scene.gltf(filepath=path)


def archive_box(to_world):
    to_archive = to_world.inverted()
    low = [math.inf] * 3
    high = [-math.inf] * 3
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for obj in bpy.context.scene.objects:
        if obj.type != "MESH":
            continue
        evaluated = obj.evaluated_get(depsgraph)
        matrix = to_archive @ evaluated.matrix_world
        for vertex in evaluated.data.vertices:
            point = matrix @ vertex.co
            for axis in range(3):
                low[axis] = min(low[axis], point[axis])
                high[axis] = max(high[axis], point[axis])
    return low, high


def check_box(to_world, expected, z_up):
    low, high = archive_box(to_world)
    actual = [low[0], high[0], low[1], high[1], low[2], high[2]]
    # The importer keeps floats; the rotation's sqrt(1/2) costs a few ulps.
    ok = all(abs(a - e) <= 1e-3 * max(1.0, abs(e)) for a, e in zip(actual, expected))
    frame = "world" if z_up else "world, turned back to the archive's axes"
    print("box (%s): x %.4f .. %.4f, y %.4f .. %.4f, z %.4f .. %.4f" % (frame, *actual))
    if not ok:
        print("FAIL: the box is not the archive's: %s" % expected)
    return ok


def set_up_render(to_world, picture):
    scene = bpy.context.scene
    scene.render.engine = "BLENDER_EEVEE"
    scene.render.resolution_x = scene.render.resolution_y = 256
    scene.render.resolution_percentage = 100
    scene.render.film_transparent = False
    scene.render.image_settings.file_format = "PNG"
    scene.render.image_settings.color_mode = "RGB"
    scene.render.image_settings.color_depth = "8"
    scene.render.filepath = picture
    scene.view_settings.view_transform = "Standard"
    scene.view_settings.look = "None"
    scene.view_settings.exposure = 0
    scene.view_settings.gamma = 1
    scene.display_settings.display_device = "sRGB"
    # The window is cleared to black.
    world = scene.world or bpy.data.worlds.new("World")
    scene.world = world
    world.color = (0, 0, 0)
    if world.use_nodes:
        world.node_tree.nodes["Background"].inputs["Color"].default_value = (0, 0, 0, 1)

    # The viewer's initial view: x and y from -128 to 128 across the window, looking down the
    # archive's z from above, z from -256 to 256 kept.
    data = bpy.data.cameras.new("viewer")
    data.type = "ORTHO"
    data.ortho_scale = 256
    data.clip_start = 1
    data.clip_end = 513
    camera = bpy.data.objects.new("viewer", data)
    scene.collection.objects.link(camera)
    camera.matrix_world = to_world @ Matrix.Translation(Vector((0, 0, 257)))
    scene.camera = camera


def pixels(path):
    image = bpy.data.images.load(path)
    image.colorspace_settings.name = "Non-Color"  # the stored bytes, not linearised
    width, height = image.size
    values = list(image.pixels[:])
    channels = image.channels
    out = []
    for i in range(width * height):
        base = i * channels
        out.append(tuple(round(values[base + c] * 255) for c in range(3)))
    return (width, height), out


def compare(picture, reference, max_mean, min_within):
    size, rendered = pixels(picture)
    reference_size, drawn = pixels(reference)
    if size != reference_size:
        print("FAIL: picture %s, reference %s" % (size, reference_size))
        return False
    total = 0
    within = 0
    for a, b in zip(rendered, drawn):
        differences = [abs(x - y) for x, y in zip(a, b)]
        total += sum(differences)
        within += max(differences) <= 8
    mean = total / (3 * len(drawn))
    share = within / len(drawn)
    print("picture against kzr render: mean channel difference %.2f of 255 (at most %g), "
          "%.1f %% of pixels within 8 on every channel (at least %g %%)"
          % (mean, max_mean, 100 * share, 100 * min_within))
    return mean <= max_mean and share >= min_within


def main():
    args = arguments()
    to_world = archive_to_world(args.z_up)
    import_glb(args.glb)
    box_ok = check_box(to_world, args.box, args.z_up)
    set_up_render(to_world, args.picture)
    bpy.ops.render.render(write_still=True)
    picture_ok = compare(args.picture, args.reference, args.max_mean, args.min_within)
    if not (box_ok and picture_ok):
        sys.exit(1)


if __name__ == "__main__":
    main()
