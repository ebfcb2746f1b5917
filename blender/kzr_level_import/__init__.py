# File > Import > KZR level (.kzr): the installed kzr exports each archive as the viewer draws
# it, each vertex with its record, and the add-on builds the meshes from that export. File >
# Export > KZR level (.kzr) hands the edited positions and colours to kzr patch. The add-on never
# reads or writes an archive itself.
bl_info = {
    "name": "KZR level import",
    "author": "KZR viewer developers",
    "version": (0, 1, 0),
    "blender": (3, 4, 0),
    "location": "File > Import > KZR level (.kzr), File > Export > KZR level (.kzr)",
    "description": "Imports KZR level archives as the viewer draws them, through the installed "
                   "kzr command: an object per model-table entry, in the viewer's colours; "
                   "exports edited positions and colours back into the archive",
    "category": "Import-Export",
}

import importlib
import os
from types import SimpleNamespace

import bpy
from bpy.props import BoolProperty, CollectionProperty, FloatProperty, StringProperty
from bpy_extras.io_utils import ExportHelper, ImportHelper

from . import kzr_process

# The modules that need numpy, loaded on first use: a Blender without numpy still enables the
# add-on, and its import or export says what is missing.
level_export = level_scene = None


def load_modules():
    global level_export, level_scene
    if level_scene is None:
        try:
            import numpy  # noqa: F401
        except ImportError:
            raise kzr_process.KzrFailure("the add-on needs numpy, which this Blender lacks (on "
                                         "Debian: apt-get install python3-numpy)")
        # By name: `from . import` would find the None above.
        level_export = importlib.import_module(__package__ + ".level_export")
        level_scene = importlib.import_module(__package__ + ".level_scene")


def modules_or_report(operator):
    try:
        load_modules()
    except kzr_process.KzrFailure as failure:
        operator.report({"ERROR"}, str(failure))
        return False
    return True


class KzrImportPreferences(bpy.types.AddonPreferences):
    bl_idname = __package__

    kzr_path: StringProperty(
        name="kzr",
        description="The kzr command to run; empty for the first kzr on PATH",
        subtype="FILE_PATH",
        default="",
    )
    time_limit: FloatProperty(
        name="Time limit",
        description="kzr's work on one archive (an import's export, an export's patch) is "
                    "stopped after this many seconds",
        default=30.0,
        min=0.1,
        soft_max=600.0,
        unit="TIME_ABSOLUTE",
    )

    def draw(self, context):
        self.layout.prop(self, "kzr_path")
        self.layout.prop(self, "time_limit")


def preferences(context):
    addon = context.preferences.addons.get(__package__)
    if addon is None:  # registered without being enabled as an add-on (a script's own run)
        return SimpleNamespace(kzr_path="", time_limit=30.0)
    return addon.preferences


def configured_kzr(context):
    configured = preferences(context).kzr_path
    # A path of Blender's own form ("//bin/kzr") counts from the open .blend file; a bare name
    # such as "kzr" is looked up on PATH.
    if configured.startswith("//"):
        configured = bpy.path.abspath(configured)
    return kzr_process.find_kzr(configured)


class ImportKzrLevel(bpy.types.Operator, ImportHelper):
    """Import KZR level archives as the viewer draws them, through the installed kzr"""

    bl_idname = "import_scene.kzr"
    bl_label = "Import KZR level"
    bl_options = {"REGISTER", "UNDO"}

    filename_ext = ".kzr"
    filter_glob: StringProperty(default="*.kzr", options={"HIDDEN"})
    files: CollectionProperty(type=bpy.types.OperatorFileListElement,
                              options={"HIDDEN", "SKIP_SAVE"})
    directory: StringProperty(subtype="DIR_PATH", options={"HIDDEN", "SKIP_SAVE"})

    entries: StringProperty(
        name="Entries",
        description="Only these model-table entries: indices and ranges, as 0-3, 7, 10-12 "
                    "(empty: every entry)",
        default="",
    )
    skip_translucent: BoolProperty(
        name="Skip translucent triangles",
        description="Leave out every triangle with a corner less than opaque (shadows, water)",
        default=False,
    )
    merge: BoolProperty(
        name="Merge each archive",
        description="One object per archive instead of one per entry; the face attribute "
                    "'entry' keeps each triangle's entry",
        default=False,
    )
    add_camera: BoolProperty(
        name="Viewer's camera",
        description="An orthographic camera at the viewer's initial view, made the scene's "
                    "camera, and the render set as the window draws (256 by 256, Standard "
                    "colours, black): F12 renders what the window shows",
        default=False,
    )
    solid_colours: BoolProperty(
        name="Colours in solid mode",
        description="Set the 3D views' solid mode to show the colour attribute",
        default=True,
    )

    def paths(self):
        # A path of Blender's own form ("//levels/x.kzr") counts from the open .blend file.
        names = [f.name for f in self.files if f.name]
        if names:
            return [bpy.path.abspath(os.path.join(self.directory, name)) for name in names]
        return [bpy.path.abspath(self.filepath)]

    def execute(self, context):
        if not modules_or_report(self):
            return {"CANCELLED"}
        try:
            chosen = level_scene.parse_entries(self.entries)
            kzr = configured_kzr(context)
        except (level_scene.SceneFailure, kzr_process.KzrFailure) as failure:
            self.report({"ERROR"}, str(failure))
            return {"CANCELLED"}
        options = SimpleNamespace(chosen_entries=chosen, skip_translucent=self.skip_translucent,
                                  merge=self.merge, add_camera=self.add_camera, source=None)
        limit = preferences(context).time_limit
        imported = 0
        for path in self.paths():
            if self.import_one(context, kzr, path, limit, options):
                imported += 1
        if imported == 0:
            return {"CANCELLED"}
        if self.solid_colours:
            level_scene.show_attribute_colours()
        return {"FINISHED"}

    def import_one(self, context, kzr, path, limit, options):
        """One archive, whole or not at all; its reports."""
        options.source = os.path.abspath(path)
        try:
            with kzr_process.Export(kzr, path, limit) as export:
                collection, objects, notes = level_scene.bring_in(context, export.glb, path,
                                                                  options)
        except (kzr_process.KzrFailure, level_scene.SceneFailure) as failure:
            self.report({"ERROR"}, str(failure))
            return False
        except MemoryError:
            self.report({"ERROR"}, "%s: import failed: MemoryError: not enough memory for its "
                        "meshes" % level_scene.archive_name(path))
            return False
        except Exception as error:  # a fault of the add-on's: still one report, no traceback
            self.report({"ERROR"}, "%s: import failed: %s: %s"
                        % (level_scene.archive_name(path), type(error).__name__, error))
            return False
        # Warnings only beside a success: a failure is one report.
        for note in export.warnings + notes:
            self.report({"WARNING"}, note)
        triangles = sum(len(obj.data.polygons) for obj in objects
                        if isinstance(obj.data, bpy.types.Mesh))
        self.report({"INFO"}, "%s: %d object%s, %d triangles, in collection '%s'"
                    % (level_scene.archive_name(path), len(objects),
                       "" if len(objects) == 1 else "s", triangles, collection.name))
        return True

    def draw(self, context):
        layout = self.layout
        layout.prop(self, "entries")
        layout.prop(self, "skip_translucent")
        layout.prop(self, "merge")
        layout.prop(self, "add_camera")
        layout.prop(self, "solid_colours")


class ExportKzrLevel(bpy.types.Operator, ExportHelper):
    """Write the edited positions and colours of imported KZR objects into their archive, or a
    copy of it, through the installed kzr"""

    bl_idname = "export_scene.kzr"
    bl_label = "Export KZR level"
    bl_options = {"REGISTER"}

    filename_ext = ".kzr"
    filter_glob: StringProperty(default="*.kzr", options={"HIDDEN"})

    use_selection: BoolProperty(
        name="Selected Only",
        description="Only the selected objects' edits; otherwise every imported object's",
        default=False,
    )
    round_short: BoolProperty(
        name="Round short positions",
        description="Round a position that a short-encoded record cannot hold (not an integer) "
                    "to the nearest integer, instead of refusing the export",
        default=False,
    )

    def invoke(self, context, event):
        # The archive the objects came from, to be written over as the default.
        objects = []
        if modules_or_report(self):
            objects = level_export.imported_objects(context.selected_objects) or \
                level_export.imported_objects(context.scene.objects)
        if objects and not self.filepath:
            self.filepath = objects[0][level_scene.SOURCE]
        context.window_manager.fileselect_add(self)
        return {"RUNNING_MODAL"}

    def execute(self, context):
        if not modules_or_report(self):
            return {"CANCELLED"}
        scope = context.selected_objects if self.use_selection else context.scene.objects
        output = os.path.abspath(bpy.path.abspath(self.filepath))
        # Edit mode keeps the mesh in its own form, which Object mode writes back: the export
        # reads the meshes there, and Edit mode comes back after.
        editing = context.mode == "EDIT_MESH" and bpy.ops.object.mode_set.poll()
        if editing:
            bpy.ops.object.mode_set(mode="OBJECT")
        try:
            return self.export(context, scope, output)
        finally:
            if editing:
                bpy.ops.object.mode_set(mode="EDIT")

    def export(self, context, scope, output):
        try:
            kzr = configured_kzr(context)
            source, pairs, edits, positions, colours = level_export.prepare(
                level_export.imported_objects(scope))
            for note in kzr_process.patch(kzr, source, edits, output,
                                          preferences(context).time_limit, self.round_short):
                self.report({"WARNING"}, note)
        except (kzr_process.KzrFailure, level_export.ExportFailure) as failure:
            self.report({"ERROR"}, str(failure))
            return {"CANCELLED"}
        except Exception as error:  # a fault of the add-on's: still one report, no traceback
            self.report({"ERROR"}, "%s: export failed: %s: %s"
                        % (output, type(error).__name__, error))
            return {"CANCELLED"}
        if level_export.same_file(source, output):
            level_export.settle(pairs)
        self.report({"INFO"}, "%s: %d position%s and %d colour%s edited, from %d object%s of %s"
                    % (output, positions, "" if positions == 1 else "s", colours,
                       "" if colours == 1 else "s", len(pairs), "" if len(pairs) == 1 else "s",
                       os.path.basename(source)))
        return {"FINISHED"}

    def draw(self, context):
        self.layout.prop(self, "use_selection")
        self.layout.prop(self, "round_short")


def menu_entry(self, context):
    self.layout.operator(ImportKzrLevel.bl_idname, text="KZR level (.kzr)")


def export_menu_entry(self, context):
    self.layout.operator(ExportKzrLevel.bl_idname, text="KZR level (.kzr)")


CLASSES = (KzrImportPreferences, ImportKzrLevel, ExportKzrLevel)


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.TOPBAR_MT_file_import.append(menu_entry)
    bpy.types.TOPBAR_MT_file_export.append(export_menu_entry)


def unregister():
    bpy.types.TOPBAR_MT_file_export.remove(export_menu_entry)
    bpy.types.TOPBAR_MT_file_import.remove(menu_entry)
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
