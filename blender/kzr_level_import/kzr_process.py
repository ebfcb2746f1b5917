# Running the installed kzr: the add-on never reads an archive itself, kzr's own display pass
# does. Nothing here needs Blender, so it can be read and run apart from it.
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

# What a user can do when kzr cannot be found or run.
WHERE_KZR_COMES_FROM = ("install the kzr-viewer package, or set the path to kzr in the add-on's "
                        "preferences")
# kzr's warning of a display pass that walks the file many times over.
LONG_WALK = ": warning: one display pass walks "
# After the time limit, kzr gets this long to remove its own files on SIGTERM before SIGKILL.
TERM_GRACE_SECONDS = 5


class KzrFailure(Exception):
    """One reason, as the report says it: kzr's own line where kzr gave one."""


def find_kzr(configured):
    """The kzr to run: the preferences' path when set, else the first kzr on PATH."""
    if configured:
        path = os.path.abspath(os.path.expanduser(configured))
        if not os.path.isfile(path) or not os.access(path, os.X_OK):
            raise KzrFailure("kzr cannot be run: %s is not an executable file (%s)"
                             % (path, WHERE_KZR_COMES_FROM))
        return path
    found = shutil.which("kzr")
    if found is None:
        raise KzrFailure("kzr is not installed: no kzr on PATH (%s)" % WHERE_KZR_COMES_FROM)
    return found


def _signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "unknown"


def _start(kzr, arguments):
    try:
        return subprocess.Popen([kzr] + arguments, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as error:
        raise KzrFailure("kzr cannot be run: %s (%s)" % (error, WHERE_KZR_COMES_FROM))


def _finish(process, archive, deadline, limit):
    """kzr's status, stdout and stderr lines; KzrFailure when it outlives the deadline (it is
    then ended) or dies of a signal."""
    try:
        out, err = process.communicate(timeout=max(0.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        end(process)
        raise KzrFailure("kzr: %s: not done within %g seconds; stopped (the time limit is in "
                         "the add-on's preferences)" % (archive, limit))
    except BaseException:
        end(process)  # an interrupt of Blender's own ends kzr too
        raise
    if process.returncode < 0:
        raise KzrFailure("kzr: %s: its process ended by signal %d (%s)"
                         % (archive, -process.returncode, _signal_name(-process.returncode)))
    return (process.returncode, out.decode("utf-8", "replace"),
            err.decode("utf-8", "replace").splitlines())


def end(process):
    """Ends kzr if it still runs. SIGTERM first: kzr then removes the file it was writing aside
    and ends its workers."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.communicate(timeout=TERM_GRACE_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()


def _reason(status, errors, archive):
    lines = [line for line in errors if line.strip()]
    if lines:
        return lines[-1]
    return "kzr: %s: failed with status %d and no reason" % (archive, status)


def long_walk_warnings(info, archive, deadline, limit):
    """kzr info's verdict on the archive: KzrFailure with kzr's reason when it refuses it, else
    its warning of the long walk, if it gives one."""
    status, out, errors = _finish(info, archive, deadline, limit)
    if status != 0:
        raise KzrFailure(_reason(status, errors, archive))
    try:
        warned = json.loads(out)[0]["work"]["warning"]
    except (ValueError, LookupError, TypeError):
        raise KzrFailure("kzr: %s: kzr info --json gave no summary of it" % archive)
    return [line for line in errors if warned and LONG_WALK in line]


def export_warnings(export, archive, deadline, limit):
    """The lines kzr export wrote on stderr, which on success are warnings (vertices left
    out); KzrFailure with kzr's reason when it failed."""
    status, _, errors = _finish(export, archive, deadline, limit)
    if status != 0:
        raise KzrFailure(_reason(status, errors, archive))
    return [line for line in errors if line.strip()]


class Export:
    """The archive as kzr exports it, in a folder of its own that is removed with whatever kzr
    left in it: `with Export(kzr, archive, limit) as export:` then import export.glb."""

    def __init__(self, kzr, archive, limit):
        self.kzr = kzr
        self.archive = archive
        self.limit = limit
        self.warnings = []
        self.folder = None
        self.glb = None

    def __enter__(self):
        # kzr export does not warn of a long walk, kzr info does: both run at once, so that
        # the warning costs no time, only a core.
        deadline = time.monotonic() + self.limit
        try:
            self.folder = tempfile.mkdtemp(prefix="kzr-import-")
        except OSError as error:
            raise KzrFailure("no temporary folder for kzr's export: %s" % error)
        self.glb = os.path.join(self.folder, "level.glb")
        processes = []
        try:
            processes.append(_start(self.kzr, ["info", "--json", "--", self.archive]))
            processes.append(_start(self.kzr, ["export", "--z-up", "-o", self.glb, "--",
                                               self.archive]))
            warnings = long_walk_warnings(processes[0], self.archive, deadline, self.limit)
            exported = export_warnings(processes[1], self.archive, deadline, self.limit)
        except BaseException:
            for process in processes:
                end(process)
            self._remove()
            raise
        # Should the export warn of the long walk too, it would say what info said.
        if warnings:
            exported = [line for line in exported if LONG_WALK not in line]
        self.warnings = warnings + exported
        return self

    def __exit__(self, *_):
        self._remove()
        return False

    def _remove(self):
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None
