# Times, in one Blender, the add-on's import of an archive against what it stands on: kzr export
# of it and Blender's plain glTF import of that export. Run by bench/blender_import_bench.sh.
# usage: blender -b --factory-startup --python blender_import_bench.py -- ADDON.zip ARCHIVE REPS
import statistics
import subprocess
import sys
import tempfile
import time

import bpy
import numpy

zip_path, archive, repetitions = sys.argv[sys.argv.index("--") + 1:]


def empty_file():
    bpy.ops.wm.read_factory_settings(use_empty=True)


def timed(run, enable=False):
    empty_file()  # which disables add-ons too
    if enable:
        bpy.ops.preferences.addon_enable(module="kzr_level_import")
    started = time.monotonic()
    run()
    return time.monotonic() - started


def plain(glb):
    def run():
        subprocess.run(["kzr", "export", "--z-up", "-o", glb, "--", archive], check=True,
                       stdout=subprocess.DEVNULL)
        if "bool" not in numpy.__dict__:
            numpy.bool = bool  # Debian 12's importer still names it
        bpy.ops.import_scene.gltf(filepath=glb)
    return run


def addon():
    bpy.ops.import_scene.kzr(filepath=archive, solid_colours=False)


bpy.ops.preferences.addon_install(filepath=zip_path)
with tempfile.TemporaryDirectory() as folder:
    figures = {"plain": [], "addon": []}
    for _ in range(int(repetitions)):
        figures["plain"].append(timed(plain(folder + "/level.glb")))
        figures["addon"].append(timed(addon, enable=True))
print("FIGURES %s %.2f %.2f" % (archive, statistics.median(figures["plain"]),
                                statistics.median(figures["addon"])))
