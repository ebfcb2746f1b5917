# The add-on in one factory-startup Blender, every import made through its operator: installed
# from its zip; the demo (with the viewer's camera, rendered with EEVEE against kzr render) and
# two of the export's test archives (one call, two files) checked against what kzr info,
# kzr calls --notes and kzr export say of them; an entry range, skipping and merging; the
# re-walk fixture's warning; the failures, each one report that leaves nothing behind, and the
# kzr processes (how they are run, ended, and outlived by nothing); then the export through
# kzr patch: unedited, edited by bpy as Blender's tools edit, over the archive, and refused.
# Prints "ok: ..." or "FAIL: ..." for each check and ends with status 1 after any failure.
#
# usage: blender -b --factory-startup --python-exit-code 1 --python addon_check.py -- \
#          --zip ADDON.zip --demo DEMO.kzr --archives DIR --rewalk FIXTURE.kzr --work DIR \
#          --export-tests DIR
import argparse
import ctypes
import filecmp
import json
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import tomllib
import zipfile

import bmesh
import bpy
import numpy

ADDON = "kzr_level_import"
FAILURES = []
LIBC = ctypes.CDLL(None)


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        FAILURES.append(what)
    return ok


def arguments():
    parser = argparse.ArgumentParser(prog="addon_check.py")
    for name in ("--zip", "--demo", "--archives", "--rewalk", "--work", "--export-tests"):
        parser.add_argument(name, required=True)
    return parser.parse_args(sys.argv[sys.argv.index("--") + 1:])


# What kzr says of an archive.

def kzr(*words):
    return subprocess.run(["kzr"] + list(words), check=True, stdout=subprocess.PIPE).stdout


def info(path):
    return json.loads(kzr("info", "--json", path))[0]


def number(text):
    return float("nan") if text.startswith("nan:") else float(text)


class Entry:
    def __init__(self, name):
        self.name = name
        self.strips = []  # each a list of ((x, y, z), alpha)


def entries_of(path):
    """The entries as kzr calls --notes names them, with the vertices of their strips and the
    alpha GL draws each with (carried over from the last glColor4ub, initially opaque)."""
    entries = []
    alpha = 255
    for line in kzr("calls", "--notes", path).decode().splitlines():
        if line.startswith("# entry "):
            entries.append(Entry(line[2:]))
        elif line.startswith("glBegin("):
            entries[-1].strips.append([])
        elif line.startswith("glColor4ub("):
            alpha = int(line[:-1].split(", ")[3], 16)
        elif line.startswith("glVertex3f("):
            position = tuple(number(v) for v in line[len("glVertex3f("):-1].split(", "))
            entries[-1].strips[-1].append((position, alpha))
    return entries


def triangles(entry):
    """The translucency of each triangle GL draws from the entry's strips and the export keeps:
    none with a non-finite corner or two corners at one position."""
    out = []
    for strip in entry.strips:
        for i in range(len(strip) - 2):
            corners = strip[i:i + 3]
            positions = [c[0] for c in corners]
            if not all(math.isfinite(v) for p in positions for v in p):
                continue
            if len(set(positions)) < 3:
                continue
            out.append(any(c[1] < 255 for c in corners))
    return out


def srgb_byte(unorm16):
    linear = unorm16 / 65535
    encoded = 12.92 * linear if linear <= 0.0031308 else 1.055 * linear ** (1 / 2.4) - 0.055
    return round(encoded * 255)


def export_triangles(path, glb):
    """Each node's triangles in kzr export's file, each a sorted tuple of its corners, each
    corner its position and its colour as the bytes COLOR_0 stands for (alpha widened x257)."""
    subprocess.run(["kzr", "export", "--z-up", "-o", glb, "--", path], check=True,
                   stdout=subprocess.DEVNULL)
    data = open(glb, "rb").read()
    json_length = struct.unpack_from("<I", data, 12)[0]
    gltf = json.loads(data[20:20 + json_length])
    binary = 20 + json_length + 8

    def accessor(index):
        a = gltf["accessors"][index]
        view = gltf["bufferViews"][a["bufferView"]]
        dtype = {5126: numpy.float32, 5123: numpy.uint16, 5125: numpy.uint32}[a["componentType"]]
        width = {"SCALAR": 1, "VEC3": 3, "VEC4": 4}[a["type"]]
        start = binary + view.get("byteOffset", 0) + a.get("byteOffset", 0)
        return numpy.frombuffer(data, dtype, a["count"] * width, start).reshape(-1, width)

    out = {}
    for node in gltf["nodes"]:
        if "mesh" not in node:
            continue
        found = []
        for primitive in gltf["meshes"][node["mesh"]]["primitives"]:
            positions = accessor(primitive["attributes"]["POSITION"])
            colours = accessor(primitive["attributes"]["COLOR_0"])
            for corners in accessor(primitive["indices"]).reshape(-1, 3):
                found.append(tuple(sorted(
                    tuple(float(v) for v in positions[i]) +
                    tuple(srgb_byte(int(v)) for v in colours[i][:3]) + (int(colours[i][3]) // 257,)
                    for i in corners)))
        out[node["name"]] = sorted(found)
    return out


# What Blender has.

def blender_triangles(obj):
    mesh = obj.data
    colours = mesh.color_attributes.active_color
    out = []
    for polygon in mesh.polygons:
        corners = []
        for loop in polygon.loop_indices:
            vertex = mesh.loops[loop].vertex_index
            position = tuple(mesh.vertices[vertex].co)
            colour = colours.data[vertex if colours.domain == "POINT" else loop].color_srgb
            corners.append(position + tuple(round(c * 255) for c in colour))
        out.append(tuple(sorted(corners)))
    return sorted(out)


def world_box(objects):
    low = [math.inf] * 3
    high = [-math.inf] * 3
    for obj in objects:
        if obj.type != "MESH":
            continue
        for vertex in obj.data.vertices:
            point = obj.matrix_world @ vertex.co
            for axis in range(3):
                low[axis] = min(low[axis], point[axis])
                high[axis] = max(high[axis], point[axis])
    return [[low[axis], high[axis]] for axis in range(3)]


def mesh_objects(collection):
    return [obj for obj in collection.objects if obj.type in ("MESH", "EMPTY")]


def counts():
    return {kind: len(getattr(bpy.data, kind))
            for kind in ("objects", "meshes", "materials", "collections", "cameras", "worlds")}


def kzr_children():
    """kzr processes whose parent is this Blender."""
    return [pid for pid, parent, _, _, name in processes()
            if parent == os.getpid() and name == "kzr"]


class Call:
    """One call of an operator, its result and the reports it printed (Error:, Warning:,
    Info:), read from this process's stdout and stderr while it ran."""

    def __init__(self, work, operator, **options):
        self.result = None
        self.error = None
        self.temporary_before = set(os.listdir(tempfile.gettempdir()))
        log = open(os.path.join(work, "reports.txt"), "w+b")
        saved = [os.dup(1), os.dup(2)]
        sys.stdout.flush()
        LIBC.fflush(None)
        os.dup2(log.fileno(), 1)
        os.dup2(log.fileno(), 2)
        started = time.monotonic()
        try:
            self.result = operator(**options)
        except RuntimeError as error:
            self.error = str(error)
        finally:
            self.seconds = time.monotonic() - started
            sys.stdout.flush()
            LIBC.fflush(None)
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
            for fd in saved:
                os.close(fd)
        log.seek(0)
        text = log.read().decode("utf-8", "replace")
        log.close()
        print(text, end="")
        self.reports = [line for line in text.splitlines()
                        if line.startswith(("Error: ", "Warning: ", "Info: "))]
        self.errors = [line for line in self.reports if line.startswith("Error: ")]
        self.warnings = [line for line in self.reports if line.startswith("Warning: ")]
        self.temporary_left = set(os.listdir(tempfile.gettempdir())) - self.temporary_before


def Import(work, **options):
    return Call(work, bpy.ops.import_scene.kzr, **options)


def Export(work, **options):
    return Call(work, bpy.ops.export_scene.kzr, **options)


def left_nothing(done, what):
    check(not done.temporary_left, "%s: no temporary file left (%s)"
          % (what, ", ".join(sorted(done.temporary_left)) or "none"))
    check(not kzr_children(), "%s: no kzr process left" % what)


# The checks.

def install(args):
    bpy.ops.preferences.addon_install(filepath=args.zip)
    bpy.ops.preferences.addon_enable(module=ADDON)
    check(ADDON in bpy.context.preferences.addons, "the add-on installs from its zip and enables")
    operator = bpy.ops.import_scene.kzr.get_rna_type()
    check(operator.properties["filter_glob"].default == "*.kzr" and "files" in operator.properties,
          "import_scene.kzr browses *.kzr files, several at once")
    menu = [f.__module__ for f in bpy.types.TOPBAR_MT_file_import.draw._draw_funcs]
    check(any(m.startswith(ADDON) for m in menu), "File > Import lists it")
    exporter = bpy.ops.export_scene.kzr.get_rna_type()
    menu = [f.__module__ for f in bpy.types.TOPBAR_MT_file_export.draw._draw_funcs]
    check(exporter.properties["filter_glob"].default == "*.kzr" and
          "filepath" in exporter.properties and any(m.startswith(ADDON) for m in menu),
          "File > Export lists export_scene.kzr, which writes a .kzr filepath")
    check_manifest(args.zip)
    return bpy.context.preferences.addons[ADDON].preferences


def check_manifest(path):
    """Blender 4.2 refuses an extension whose manifest breaks its rules: the id is the module,
    the version bl_info's, and the tagline and each permission's reason at most 64 characters,
    not ending in punctuation."""
    with zipfile.ZipFile(path) as archive:
        manifest = tomllib.loads(archive.read(ADDON + "/blender_manifest.toml").decode())
    version = ".".join(map(str, sys.modules[ADDON].bl_info["version"]))
    terse = [manifest["tagline"]] + list(manifest.get("permissions", {}).values())
    check(manifest["id"] == ADDON and manifest["version"] == version and
          manifest["type"] == "add-on" and
          all(len(t) <= 64 and (t[-1].isalnum() or t[-1] in ")]}") for t in terse),
          "the zip's extension manifest: id, version %s, terse texts %s" % (version, terse))


def check_archive(args, path, collection_name, extra_objects=()):
    """The collection of one archive against kzr's own account of it."""
    name = os.path.basename(path)
    collection = bpy.data.collections.get(collection_name)
    if not check(collection is not None, "%s: a collection '%s'" % (name, collection_name)):
        return [], []
    entries = entries_of(path)
    objects = {obj.name: obj for obj in mesh_objects(collection)}
    check(sorted(objects) == sorted(e.name for e in entries),
          "%s: one object per entry, named as kzr calls --notes names it (%d)"
          % (name, len(entries)))
    check(sorted(o.name for o in collection.objects if o.name not in objects) ==
          sorted(extra_objects), "%s: nothing else in the collection but %s"
          % (name, list(extra_objects) or "nothing"))
    exported = export_triangles(path, os.path.join(args.work, name + ".glb"))
    wrong = {"count": [], "empty": [], "transform": [], "corners": [], "materials": []}
    for entry in entries:
        obj = objects.get(entry.name)
        if obj is None:
            continue
        expected = triangles(entry)
        if not expected:
            if obj.type != "EMPTY":
                wrong["empty"].append(entry.name)
            continue
        if obj.type != "MESH" or len(obj.data.polygons) != len(expected):
            wrong["count"].append(entry.name)
            continue
        if obj.matrix_world != obj.matrix_world.Identity(4):
            wrong["transform"].append(entry.name)
        if blender_triangles(obj) != exported[entry.name]:
            wrong["corners"].append(entry.name)
        materials = [obj.data.materials[p.material_index].name for p in obj.data.polygons]
        if sorted(materials) != sorted("KZR translucent" if t else "KZR opaque"
                                       for t in expected):
            wrong["materials"].append(entry.name)
    drawn = [len(triangles(e)) for e in entries]
    for kind, what in (
            ("count", "each entry's triangles as the calls draw them (%s)" % drawn),
            ("empty", "an empty for each entry that draws no triangle"),
            ("transform", "no transform on any object: the mesh data is in world space"),
            ("corners", "every corner's position and colour attribute are the export's"),
            ("materials", "each triangle in the material of its class, translucent where a "
                          "corner is (%d of %d)"
                          % (sum(sum(triangles(e)) for e in entries), sum(drawn)))):
        check(not wrong[kind], "%s: %s%s" % (name, what, "; not in " + ", ".join(wrong[kind])
                                             if wrong[kind] else ""))
    return entries, list(objects.values())


def check_materials():
    for name, blended in (("KZR opaque", False), ("KZR translucent", True)):
        material = bpy.data.materials.get(name)
        if not check(material is not None, "a material '%s'" % name):
            continue
        nodes = material.node_tree.nodes
        attribute = [n for n in nodes if n.bl_idname == "ShaderNodeAttribute"]
        check(any(n.bl_idname == "ShaderNodeEmission" for n in nodes) and
              [n.attribute_name for n in attribute] == ["Col"] and
              (material.blend_method == "BLEND") == blended,
              "%s: the colour attribute emitted, unlit, %s" % (name, "blended" if blended else
                                                                "opaque"))


def check_demo(args):
    info_demo = info(args.demo)
    done = Import(args.work, filepath=args.demo, add_camera=True)
    check(done.result == {"FINISHED"} and not done.errors and not done.warnings,
          "demo: imported, no error or warning (%s)" % (done.error or done.result))
    entries, objects = check_archive(args, args.demo, "demo.kzr", ["demo.kzr, initial view"])
    strips = info_demo["strips"]["all"]
    total = sum(len(triangles(e)) for e in entries)
    check(total == strips["vertices"] - 2 * strips["strips"] ==
          sum(len(o.data.polygons) for o in objects if o.type == "MESH"),
          "demo: %d triangles in all, vertices - 2 x strips of kzr info" % total)
    box = world_box(objects)
    expected = [info_demo["box"][axis] for axis in "xyz"]
    check(box == expected, "demo: world box %s is kzr info's %s" % (box, expected))
    check_materials()
    shading = [space.shading.color_type for screen in bpy.data.screens for area in screen.areas
               for space in area.spaces if space.type == "VIEW_3D"]
    lights = [space.shading.light for screen in bpy.data.screens for area in screen.areas
              for space in area.spaces if space.type == "VIEW_3D"]
    check(shading and all(t == "VERTEX" for t in shading) and all(l == "FLAT" for l in lights),
          "solid mode shows attribute colours, unlit, in all %d 3D views" % len(shading))
    meshes = [o for o in objects if o.type == "MESH"]
    check(not any(o.data.has_custom_normals for o in meshes),
          "demo: no custom normals, so Studio lighting shades by each triangle's winding")
    check(all(o.get("kzr_archive") == os.path.abspath(args.demo) and
              "kzr_record" in o.data.attributes for o in meshes),
          "demo: each object keeps its archive, each vertex its record")
    left_nothing(done, "demo")
    check_render(args)
    return entries


def check_render(args):
    sys.path.insert(0, args.export_tests)
    from blender_render import compare

    scene = bpy.context.scene
    camera = scene.camera
    check(camera is not None and camera.name == "demo.kzr, initial view" and
          camera.data.type == "ORTHO", "demo: the viewer's camera is the scene's")
    reference = os.path.join(args.work, "kzr-render.png")
    subprocess.run(["kzr", "render", args.demo, "-o", reference], check=True)
    picture = os.path.join(args.work, "demo-blender.png")
    scene.render.engine = "BLENDER_EEVEE"
    scene.render.image_settings.file_format = "PNG"
    scene.render.image_settings.color_mode = "RGB"
    scene.render.image_settings.color_depth = "8"
    scene.render.filepath = picture
    bpy.ops.render.render(write_still=True)
    check(compare(picture, reference, 8, 0.70), "demo: F12 from the viewer's camera is the "
          "window's picture (kzr render) within the thresholds")


def check_test_archives(args):
    names = ["empty-strips.kzr", "duplicated-entries.kzr"]
    done = Import(args.work, directory=args.archives, files=[{"name": n} for n in names],
                  filepath=os.path.join(args.archives, names[0]))
    check(done.result == {"FINISHED"} and not done.errors,
          "two test archives in one call: imported (%s)" % (done.error or done.result))
    for name in names:
        check_archive(args, os.path.join(args.archives, name), name)
    path = os.path.join(args.archives, "duplicated-entries.kzr")
    objects = mesh_objects(bpy.data.collections["duplicated-entries.kzr"])
    box = world_box(objects)
    expected = [info(path)["box"][axis] for axis in "xyz"]
    check(box == expected, "duplicated-entries.kzr: world box %s is kzr info's %s"
          % (box, expected))
    meshes = {o.name.split(",")[0]: o.data for o in objects}
    check(meshes["entry 0"] == meshes["entry 3"] and meshes["entry 2"] != meshes["entry 5"],
          "duplicated-entries.kzr: entries drawing one model alike share its mesh, others not")
    left_nothing(done, "two test archives")


def unused():
    return {(kind, block.name) for kind in ("meshes", "materials") for block in
            getattr(bpy.data, kind) if block.users == 0}


def check_options(args, demo_entries):
    unused_before = unused()
    done = Import(args.work, filepath=args.demo, entries="2-4", solid_colours=False)
    collection = bpy.data.collections.get("demo.kzr.001")
    # A second import of the demo names its objects "entry 2, model at 0x4148.001".
    got = {re.sub(r"\.\d{3}$", "", o.name): o for o in (collection.objects if collection else [])}
    expected = {e.name: len(triangles(e)) for e in demo_entries
                if re.match(r"entry [234],", e.name)}
    check(done.result == {"FINISHED"} and sorted(got) == sorted(expected),
          "entries 2-4 of the demo: exactly %s (%s)" % (sorted(expected), sorted(got)))
    check(all(len(o.data.polygons) == expected.get(n) for n, o in got.items()),
          "entries 2-4 of the demo: their triangles")

    done = Import(args.work, filepath=args.demo, merge=True, skip_translucent=True)
    merged = [o for o in bpy.data.collections["demo.kzr.002"].objects]
    opaque = sum(t.count(False) for t in map(triangles, demo_entries))
    ok = len(merged) == 1 and merged[0].name.startswith("demo.kzr") and merged[0].type == "MESH"
    mesh = merged[0].data if ok else None
    check(ok and len(mesh.polygons) == opaque and
          all(mesh.materials[p.material_index].name == "KZR opaque" for p in mesh.polygons),
          "demo merged, translucent triangles skipped: one object of the %d opaque triangles"
          % opaque)
    if ok:
        owners = [0] * len(mesh.polygons)
        mesh.attributes["entry"].data.foreach_get("value", owners)
        drawn = {int(e.name.split(",")[0].split()[1]) for e in demo_entries
                 if False in triangles(e)}
        check(set(owners) == drawn, "the merged faces' 'entry' attribute names their entries")
    left_nothing(done, "demo merged")
    check(unused() == unused_before, "no mesh or material left unused by the entries left out, "
          "the merge or the importer (%s)" % sorted(unused() - unused_before))


def check_rewalk_warning(args):
    # The default limit: its export takes 0.1 s, but nearly 2 s in the sanitizer build.
    done = Import(args.work, filepath=args.rewalk)
    names = [line[2:] for line in kzr("calls", "--notes", args.rewalk).decode().splitlines()
             if line.startswith("# entry ")]
    collection = bpy.data.collections.get(os.path.basename(args.rewalk))
    check(done.result == {"FINISHED"} and collection is not None and
          sorted(o.name for o in collection.objects) == sorted(names),
          "re-walk fixture: imported in %.1f s, its %d entries" % (done.seconds, len(names)))
    check(len(done.warnings) == 1 and "warning: one display pass walks" in done.warnings[0],
          "re-walk fixture: kzr's long-walk warning is one warning report (%s)" % done.warnings)
    left_nothing(done, "re-walk fixture")


def check_failures(args, prefs):
    folder = os.path.join(args.work, "failures")
    os.makedirs(os.path.join(folder, "a-folder.kzr"), exist_ok=True)
    open(os.path.join(folder, "empty.kzr"), "wb").close()
    text = os.path.join(folder, "notes.kzr")
    shutil.copy(__file__, text)
    no_kzr = os.path.join(folder, "no-kzr-here")
    os.makedirs(no_kzr, exist_ok=True)
    kzr_path = subprocess.run(["sh", "-c", "command -v kzr"], stdout=subprocess.PIPE,
                              check=True).stdout.decode().strip()
    slow = os.path.join(args.archives, "slow-rewalk.kzr")
    # (what, archive, kzr in the preferences, PATH, time limit, what the report says)
    cases = [
        ("missing file", os.path.join(folder, "nope.kzr"), "", None, 30,
         "nope.kzr: No such file or directory"),
        ("empty file", os.path.join(folder, "empty.kzr"), "", None, 30, "empty.kzr: empty file"),
        ("a text file, which draws nothing", text, "", None, 30,
         "notes.kzr: the viewer draws no triangle from it"),
        ("a folder", os.path.join(folder, "a-folder.kzr"), "", None, 30, "Is a directory"),
        ("kzr not on PATH", args.demo, "", no_kzr, 30, "kzr is not installed"),
        ("kzr path in the preferences not a program", args.demo,
         os.path.join(no_kzr, "kzr"), None, 30, "is not an executable file"),
        ("a pass past the time limit", slow, kzr_path, None, 2,
         "not done within 2 seconds; stopped"),
    ]
    path = os.environ["PATH"]
    for what, archive, configured, search, limit, reason in cases:
        prefs.kzr_path = configured
        prefs.time_limit = limit
        os.environ["PATH"] = search or path
        before = counts()
        try:
            done = Import(args.work, filepath=archive)
        finally:
            os.environ["PATH"] = path
        check(done.result is None and len(done.reports) == 1 and len(done.errors) == 1 and
              reason in done.errors[0] and "Traceback" not in (done.error or ""),
              "%s: one error report, '%s' (%s)" % (what, reason, done.reports))
        check(counts() == before, "%s: nothing added to the file" % what)
        left_nothing(done, what)
        if limit < 30:
            check(done.seconds < limit + 4, "%s: given up after %.1f s" % (what, done.seconds))
    prefs.kzr_path = ""
    prefs.time_limit = 30


def addon_module(name):
    return sys.modules[ADDON + "." + name]


def processes():
    """(pid, parent, process group, state, name) of every process."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            stat = open("/proc/%s/stat" % pid).read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        found.append((int(pid), int(fields[1]), int(fields[2]), fields[0],
                      stat[stat.index("(") + 1:stat.rindex(")")]))
    return found


def group_alive(group):
    return any(g == group and state != "Z" for _, _, g, state, _ in processes())


def script(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as stream:
        stream.write("#!/bin/sh\n" + text)
    os.chmod(path, 0o755)
    return path


def check_entry_texts(args):
    scene = addon_module("level_scene")
    refused = scene.SceneFailure
    cases = [("", None), (" 2 ,3-4 7", [(2, 2), (3, 4), (7, 7)]),
             ("0-4000000000", [(0, 4000000000)]), ("\u0663", refused), ("\uff13", refused),
             ("1,,2", refused), ("1,", refused), ("2-1", refused), ("-1", refused),
             ("1.5", refused), ("x", refused)]
    wrong = []
    for text, expected in cases:
        try:
            got = scene.parse_entries(text)
        except refused:
            got = refused
        if got != expected:
            wrong.append((text, got))
    check(not wrong, "Entries: ASCII digits and ranges apart by commas or spaces only "
          "(%d texts; wrong: %s)" % (len(cases), wrong))
    before = counts()
    done = Import(args.work, filepath=args.demo, entries="1,,2")
    check(done.result is None and len(done.errors) == 1 and "empty item" in done.errors[0] and
          counts() == before, "Entries '1,,2': one error report, nothing added (%s)"
          % done.reports)


def check_many_ranges(args):
    ranges = ["%d-%d" % (i, i + 1) for i in range(100, 40100, 4)]
    done = Import(args.work, filepath=args.demo, entries="2, " + ", ".join(ranges),
                  solid_colours=False)
    check(done.result == {"FINISHED"} and len(done.warnings) == 1 and
          "no model at entries 100-101, 104-105" in done.warnings[0] and
          "and %d more ranges" % (len(ranges) - 8) in done.warnings[0],
          "%d ranges without a model: one warning report naming a few (%s)"
          % (len(ranges), [w[:120] for w in done.warnings]))
    left_nothing(done, "many ranges")


def check_skip_translucent(args, demo_entries):
    done = Import(args.work, filepath=args.demo, skip_translucent=True, solid_colours=False)
    got = {re.sub(r"\.\d{3}$", "", o.name): o
           for o in done_collection(done).objects} if done.result else {}
    expected = {e.name for e in demo_entries if False in triangles(e) or not triangles(e)}
    check(done.result == {"FINISHED"} and set(got) == expected and
          all(o.type == "EMPTY" or len(o.data.polygons) > 0 for o in got.values()),
          "translucent skipped: an object for each entry with an opaque triangle, no mesh "
          "without faces (%s)" % sorted(got))
    left_nothing(done, "translucent skipped")


def done_collection(done):
    """The collection an import reported."""
    for line in done.reports:
        match = re.search(r"in collection '(.*)'$", line)
        if match:
            return bpy.data.collections[match.group(1)]
    return None


def check_kzr_processes(args, prefs):
    folder = os.path.join(args.work, "fake-kzr")
    os.makedirs(folder, exist_ok=True)
    real = shutil.which("kzr")
    group_file = os.path.join(folder, "group")
    # One kzr process per archive, given the time limit as its own --max-seconds.
    calls = os.path.join(folder, "calls")
    prefs.kzr_path = script(folder, "counted-kzr", 'echo "$*" >> %s\nexec %s "$@"\n'
                            % (calls, real))
    done = Import(args.work, filepath=args.demo, solid_colours=False)
    runs = open(calls).read().splitlines()
    check(done.result == {"FINISHED"} and len(runs) == 1 and
          runs[0].startswith("export --max-seconds 30 --records "),
          "one kzr process for the archive, with the limit as its --max-seconds (%s)" % runs)
    # A kzr whose child keeps running, with kzr's stderr, long after kzr is done.
    lingering = script(folder, "lingering-kzr", 'echo $$ > %s\nsleep 60 &\nexec %s "$@"\n'
                       % (group_file, real))
    prefs.kzr_path = lingering
    done = Import(args.work, filepath=args.demo, solid_colours=False)
    group = int(open(group_file).read())
    check(done.result == {"FINISHED"} and done.seconds < 10 and not group_alive(group),
          "a kzr whose child lingers: imported in %.1f s, the child ended with it"
          % done.seconds)
    left_nothing(done, "a kzr whose child lingers")
    # A kzr that takes no notice of its limit nor of SIGTERM.
    prefs.kzr_path = script(folder, "stubborn-kzr", "echo $$ > %s\ntrap '' TERM\nsleep 60\n"
                            % group_file)
    prefs.time_limit = 1
    before = counts()
    done = Import(args.work, filepath=args.demo)
    group = int(open(group_file).read())
    check(done.result is None and len(done.errors) == 1 and
          "not done within 1 seconds; stopped" in done.errors[0] and done.seconds < 6 and
          not group_alive(group) and counts() == before,
          "a kzr that ignores its limit and SIGTERM: given up after %.1f s, its group ended "
          "(%s; group %s)" % (done.seconds, done.reports,
                              "alive" if group_alive(group) else "ended"))
    left_nothing(done, "a stubborn kzr")
    # A bare name in the preferences is looked up on PATH, not in Blender's working folder.
    script(folder, "kzr", "exit 3\n")
    here = os.getcwd()
    os.chdir(folder)
    prefs.kzr_path = "kzr"
    prefs.time_limit = 30
    try:
        done = Import(args.work, filepath=args.demo, solid_colours=False)
    finally:
        os.chdir(here)
        prefs.kzr_path = ""
    check(done.result == {"FINISHED"}, "kzr in the preferences as 'kzr': the one on PATH, not "
          "the working folder's (%s)" % done.reports)


def check_no_numpy(args):
    addon = sys.modules[ADDON]
    loaded = addon.level_scene, addon.level_export
    saved = sys.modules["numpy"]
    addon.level_scene = addon.level_export = None
    sys.modules["numpy"] = None  # import numpy now fails, as in a Blender without it
    try:
        done = Import(args.work, filepath=args.demo)
    finally:
        sys.modules["numpy"] = saved
        addon.level_scene, addon.level_export = loaded
    check(done.result is None and len(done.errors) == 1 and "needs numpy" in done.errors[0],
          "a Blender without numpy: one error report saying so (%s)" % done.reports)


def check_memory_error(args):
    reader = addon_module("glb_reader")
    original = reader.Level.mesh

    def exhausted(self, index):
        raise MemoryError()

    reader.Level.mesh = exhausted
    before = counts()
    try:
        done = Import(args.work, filepath=args.demo)
    finally:
        reader.Level.mesh = original
    check(done.result is None and len(done.errors) == 1 and "MemoryError" in done.errors[0] and
          counts() == before, "memory exhausted mid-import: one error report, nothing added "
          "(%s)" % done.reports)
    left_nothing(done, "memory exhausted")
    done = Import(args.work, filepath=args.demo, solid_colours=False)
    check(done.result == {"FINISHED"} and not done.errors,
          "the import after it: as any other (%s)" % done.reports)


def check_blender_ended(args):
    """A second Blender, ended by a signal while its kzr runs: kzr ends with it, and nothing of
    the import's is left (after SIGKILL, the next import's start removes its folder)."""
    slow = os.path.join(args.archives, "slow-rewalk.kzr")
    expression = ("import bpy; bpy.ops.preferences.addon_enable(module=%r); "
                  "bpy.ops.import_scene.kzr(filepath=%r)" % (ADDON, slow))
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
        name = signal.Signals(number).name
        scratch = os.path.join(args.work, "ended-" + name)
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        environment = dict(os.environ, TMPDIR=scratch)
        with open(os.path.join(scratch, "..log-" + name), "w") as log:
            blender = subprocess.Popen(
                [bpy.app.binary_path, "-b", "--factory-startup", "-noaudio", "--python-expr",
                 expression], env=environment, stdout=log, stderr=log)
        kzr_pid = None
        deadline = time.monotonic() + 60
        while kzr_pid is None and time.monotonic() < deadline and blender.poll() is None:
            kzr_pid = next((pid for pid, parent, _, _, n in processes()
                            if parent == blender.pid and n == "kzr"), None)
            time.sleep(0.05)
        blender.send_signal(number)
        blender.wait(60)
        deadline = time.monotonic() + 5
        while kzr_pid and group_alive(kzr_pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        ended = kzr_pid is not None and not group_alive(kzr_pid)
        abandoned = [n for n in os.listdir(scratch) if n.startswith("kzr-import-")]
        if number == signal.SIGKILL:
            ended = ended and abandoned  # the folder a killed Blender could not remove
            addon_module("kzr_process").remove_abandoned(scratch)
        left = [n for n in os.listdir(scratch) if "kzr" in n]
        check(ended and not left, "Blender ended by %s mid-import: its kzr ended with it, "
              "nothing of the import left%s (%s)"
              % (name, " once the next import starts" if number == signal.SIGKILL else "",
                 left or ("kzr seen" if kzr_pid else "no kzr seen")))
        shutil.rmtree(scratch, ignore_errors=True)


def check_colour_bytes(args):
    """Every byte of every channel: kzr's COLOR_0 value back to the byte, into the colour
    attribute and out of it unchanged, so that an unpainted colour is never an edit."""
    reader = addon_module("glb_reader")
    scene = addon_module("level_scene")
    exporting = addon_module("level_export")
    every = numpy.arange(256)
    unorm = numpy.stack([reader.UNORM16_OF_BYTE] * 3 + [every * 257], axis=1).astype(
        numpy.uint16)
    back = reader.colour_bytes(unorm)
    documented = {0: 0, 1: 20, 10: 199, 11: 219, 123: 12980, 211: 42690, 255: 65535}
    check(all((back[:, c] == every).all() for c in range(4)) and
          all(reader.UNORM16_OF_BYTE[b] == v for b, v in documented.items()),
          "COLOR_0 back to its byte: all 256 values of every channel")
    channels = [numpy.roll(every, 64 * c) for c in range(4)]
    arrays = reader.MeshArrays("bytes", numpy.stack([every, every % 7, every % 5], 1).astype(
        numpy.float32), numpy.stack(channels, 1).astype(numpy.uint8),
        (every * 64).astype(numpy.uint32), numpy.array([[0, 1, 2]], dtype=numpy.int32))
    mesh = scene.build_mesh(arrays, "all bytes", [])
    obj = bpy.data.objects.new("all bytes", mesh)
    bpy.context.scene.collection.objects.link(obj)
    uses = exporting.Uses(obj)
    check(not uses.repainted.any() and not uses.moved.any() and
          (uses.colours == arrays.colours).all(),
          "the colour attribute gives back every byte of every channel: no edit found")
    bpy.data.objects.remove(obj)
    bpy.data.meshes.remove(mesh)



# The export.

def calls_lines(path):
    return kzr("calls", path).decode().splitlines()


def render(path, picture):
    subprocess.run(["kzr", "render", "-o", picture, "--", path], check=True,
                   stdout=subprocess.DEVNULL)
    return numpy.array(bpy.data.images.load(picture).pixels[:]).reshape(256, 256, 4)


def covered(corners, margin=1.5):
    """The pixels (rows from the top) within `margin` of the triangles, corners in the
    viewer's initial view (x and y from -128 to 128 across its 256 x 256 picture)."""
    ys, xs = numpy.mgrid[0:256, 0:256] + 0.5
    inside = numpy.zeros((256, 256), dtype=bool)
    for triangle in corners:
        p = [(x + 128, 128 - y) for x, y, _ in triangle]
        signs = []
        for (ax, ay), (bx, by) in zip(p, p[1:] + p[:1]):
            length = math.hypot(bx - ax, by - ay) or 1
            signs.append(((bx - ax) * (ys - ay) - (by - ay) * (xs - ax)) / length)
        inside |= (numpy.minimum.reduce(signs) >= -margin) | \
            (numpy.maximum.reduce(signs) <= margin)
    return inside


def triangles_using(obj, vertices):
    mesh = obj.data
    out = []
    for polygon in mesh.polygons:
        if set(polygon.vertices) & vertices:
            out.append([tuple(obj.matrix_world @ mesh.vertices[v].co) for v in polygon.vertices])
    return out


def by_record(obj):
    """record -> the set of (position, colour bytes) its vertices have: what an import gives
    back whatever order a changed archive's export puts the vertices in."""
    mesh = obj.data
    records = [0] * len(mesh.vertices)
    mesh.attributes["kzr_record"].data.foreach_get("value", records)
    colours = mesh.color_attributes["Col"].data
    out = {}
    for index, record in enumerate(records):
        out.setdefault(record, set()).add(
            (tuple(obj.matrix_world @ mesh.vertices[index].co),
             tuple(round(c * 255) for c in colours[index].color_srgb)))
    return out


def select_only(objects):
    for obj in bpy.context.scene.objects:
        obj.select_set(obj in objects)


def check_export(args):
    folder = os.path.join(args.work, "export")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    source = os.path.join(folder, "level.kzr")
    shutil.copy(args.demo, source)
    done = Import(args.work, filepath=source, solid_colours=False)
    objects = {re.sub(r"\.\d{3}$", "", o.name): o for o in done_collection(done).objects}
    select_only(list(objects.values()))

    unedited = os.path.join(folder, "unedited.kzr")
    done = Export(args.work, filepath=unedited, use_selection=True)
    check(done.result == {"FINISHED"} and filecmp.cmp(unedited, source, shallow=False),
          "export unedited: byte for byte the archive (%s)" % done.reports)
    left_nothing(done, "export unedited")

    # A user's tools: a vertex of the floor grabbed in Edit mode (and the export made while
    # still in it), a face of the walls painted magenta as vertex paint does.
    floor, walls = objects["entry 4, model at 0x48"], objects["entry 5, model at 0x47a8"]
    moved = 10
    before_move = triangles_using(floor, {moved})
    bpy.context.view_layer.objects.active = floor
    select_only([floor])  # Edit mode for the floor alone
    bpy.ops.object.mode_set(mode="EDIT")
    select_only(list(objects.values()))
    geometry = bmesh.from_edit_mesh(floor.data)
    geometry.verts.ensure_lookup_table()
    geometry.verts[moved].co.z += 8
    geometry.verts[moved].co.x += 3
    bmesh.update_edit_mesh(floor.data)
    painted = set(walls.data.polygons[40].vertices)
    colours = walls.data.color_attributes["Col"]
    for v in painted:
        colours.data[v].color_srgb = (1, 0, 1, 1)
    edited = os.path.join(folder, "edited.kzr")
    done = Export(args.work, filepath=edited, use_selection=True)
    check(done.result == {"FINISHED"} and "1 position and %d colours edited" % len(painted)
          in " ".join(done.reports), "export of a moved vertex and a painted face (%s)"
          % done.reports)
    bpy.ops.object.mode_set(mode="OBJECT")

    old_calls, new_calls = calls_lines(source), calls_lines(edited)
    changed = [(a, b) for a, b in zip(old_calls, new_calls) if a != b]
    new_vertex = tuple(floor.data.vertices[moved].co)
    values = {(b[:b.index("(")], tuple(float(int(v, 0)) if "Color" in b else float(v)
                                       for v in b[b.index("(") + 1:-1].split(", ")))
              for _, b in changed}
    check(len(old_calls) == len(new_calls) and changed and
          values == {("glVertex3f", new_vertex), ("glColor4ub", (255.0, 0.0, 255.0, 255.0))},
          "kzr calls of the two: only the moved record's position and the painted records' "
          "colours differ (%d lines: %s)" % (len(changed), sorted({b for _, b in changed})[:4]))
    old_picture = render(source, os.path.join(folder, "source.png"))
    new_picture = render(edited, os.path.join(folder, "edited.png"))
    differ = (numpy.abs(old_picture - new_picture) > 0.5 / 255).any(axis=2)[::-1]
    affected = covered(before_move + triangles_using(floor, {moved}) +
                       triangles_using(walls, painted))
    check(differ.any() and not (differ & ~affected).any(),
          "kzr render of the two: %d pixels differ, all where the edited triangles lie "
          "(%d outside)" % (differ.sum(), (differ & ~affected).sum()))

    done = Import(args.work, filepath=edited, solid_colours=False)
    again = {re.sub(r"\.\d{3}$", "", o.name): o for o in done_collection(done).objects}
    check(all(by_record(again[name]) == by_record(objects[name]) for name in objects),
          "the edited archive imports as it was exported: every record's position and colour")

    # Over the source: one rename, with the edits of the copy.
    inode = os.stat(source).st_ino
    done = Export(args.work, filepath=source, use_selection=True)
    check(done.result == {"FINISHED"} and os.stat(source).st_ino != inode and
          filecmp.cmp(source, edited, shallow=False),
          "export over the archive: renamed into place, the same bytes as the copy")
    done = Export(args.work, filepath=unedited, use_selection=True)
    check(done.result == {"FINISHED"} and "0 positions and 0 colours" in " ".join(done.reports)
          and filecmp.cmp(unedited, source, shallow=False),
          "after it, the objects are what the archive holds: no edit left to export")

    # Refusals, each one report naming the object, nothing written.
    shared = objects["entry 3, model at 0x4148"]
    shared.location.x += 1
    check_refused(args, unedited, shared.name + " (vertex", "one of two entries sharing a "
                  "model moved")
    shared.location.x -= 1
    floor.data.vertices[moved].co.z += 0.5
    check_refused(args, unedited, "kzr: ", "half a unit on a short-encoded record")
    done = Export(args.work, filepath=unedited, use_selection=True, round_short=True)
    check(done.result == {"FINISHED"}, "the same with Round short positions: exported (%s)"
          % done.reports)
    floor.data.vertices[moved].co.z -= 0.5
    bm = bmesh.new()
    bm.from_mesh(floor.data)
    bm.verts.ensure_lookup_table()
    bm.faces.new([bm.verts[0], bm.verts[5], bm.verts[30]])
    bm.to_mesh(floor.data)
    bm.free()
    check_refused(args, unedited, floor.name + ": geometry added or deleted", "a face added")


def check_unedited_test_archives(args):
    """The test archives as imported before, exported untouched: byte for byte themselves,
    among them records drawn in colours carried over from others."""
    for name in ("empty-strips.kzr", "duplicated-entries.kzr"):
        select_only(list(bpy.data.collections[name].objects))
        copy = os.path.join(args.work, "unedited-" + name)
        done = Export(args.work, filepath=copy, use_selection=True)
        check(done.result == {"FINISHED"} and
              filecmp.cmp(copy, os.path.join(args.archives, name), shallow=False),
              "%s exported unedited: byte for byte the archive (%s)" % (name, done.reports))


def check_refused(args, output, reason, what):
    before = open(output, "rb").read()
    done = Export(args.work, filepath=output, use_selection=True)
    check(done.result is None and len(done.errors) == 1 and reason in done.errors[0] and
          open(output, "rb").read() == before,
          "export refused, %s: one error report naming it, nothing written (%s)"
          % (what, done.reports))
    left_nothing(done, "export refused, " + what)


def main():
    args = arguments()
    for obj in list(bpy.data.objects):  # the factory scene's cube, light and camera
        bpy.data.objects.remove(obj)
    prefs = install(args)
    demo_entries = check_demo(args)
    check_test_archives(args)
    check_options(args, demo_entries)
    check_rewalk_warning(args)
    check_entry_texts(args)
    check_many_ranges(args)
    check_skip_translucent(args, demo_entries)
    check_colour_bytes(args)
    check_failures(args, prefs)
    check_kzr_processes(args, prefs)
    check_memory_error(args)
    check_no_numpy(args)
    check_blender_ended(args)
    if "patch" in kzr("--help").decode():
        check_export(args)
        check_unedited_test_archives(args)
    else:
        check(False, "kzr has a patch command")
    print("checked: %d failures" % len(FAILURES))
    if FAILURES:
        sys.exit(1)


main()
