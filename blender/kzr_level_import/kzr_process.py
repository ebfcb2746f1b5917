# Running the installed kzr: the add-on never reads an archive itself, kzr's own display pass
# does, and kzr's patch writes it. One kzr process per archive, given the add-on's time limit as
# its own --max-seconds; its warnings are its own lines. Nothing here needs Blender, so it can be
# read and run apart from it.
import contextlib
import ctypes
import errno
import fcntl
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time

# What a user can do when kzr cannot be found or run.
WHERE_KZR_COMES_FROM = ("install the kzr-viewer package, or set the path to kzr in the add-on's "
                        "preferences")
# Added to kzr's own line when it stopped at the add-on's time limit.
LIMIT_HINT = " (the time limit is in the add-on's preferences)"
# kzr stops itself at the limit; past it by this much, its process group is ended from here.
STOP_GRACE_SECONDS = 2.0
# After SIGTERM, the group gets this long to remove its files before SIGKILL.
TERM_GRACE_SECONDS = 1.0
# At most this much of kzr's stderr is read: its warnings are a few lines.
STDERR_BYTES = 1 << 20
# The add-on's scratch folders; one whose owner is gone (Blender killed) is removed at the next
# import or export.
FOLDER_PREFIX = "kzr-import-"
UNSEALED_PREFIX = ".kzr-import-new-"
UNSEALED_AGE_SECONDS = 60
PR_SET_PDEATHSIG = 1


class KzrFailure(Exception):
    """One reason, as the report says it: kzr's own line where kzr gave one."""


class Ended(BaseException):
    """Blender was asked to end (SIGTERM, SIGHUP) while kzr ran: kzr is ended and the scratch
    folder removed, then Blender ends as it was asked to."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def find_kzr(configured):
    """The kzr to run: the preferences' path when set (a bare name such as `kzr` is looked up
    on PATH, as a shell would), else the first kzr on PATH."""
    if configured:
        expanded = os.path.expanduser(configured)
        path = os.path.abspath(expanded) if os.sep in expanded else shutil.which(expanded)
        if path is None or not os.path.isfile(path) or not os.access(path, os.X_OK):
            raise KzrFailure("kzr cannot be run: %s is not an executable file (%s)"
                             % (path or "%s (not on PATH)" % configured, WHERE_KZR_COMES_FROM))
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


# Scratch folders.

def _lock(path):
    descriptor = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(descriptor)
        raise
    return descriptor


def remove_abandoned(root):
    """The scratch folders of imports whose Blender was killed: nobody holds their lock."""
    for path in glob.glob(os.path.join(glob.escape(root), FOLDER_PREFIX + "*")):
        try:
            descriptor = _lock(path)
        except OSError:
            continue  # another Blender's import, running now
        shutil.rmtree(path, ignore_errors=True)
        os.close(descriptor)
    for path in glob.glob(os.path.join(glob.escape(root), UNSEALED_PREFIX + "*")):
        with contextlib.suppress(OSError):
            if time.time() - os.lstat(path).st_mtime > UNSEALED_AGE_SECONDS:
                shutil.rmtree(path, ignore_errors=True)


class Scratch:
    """A folder of the add-on's own under $TMPDIR, locked while it is in use, so that the next
    import removes it should this Blender be killed before it does."""

    def __init__(self):
        root = tempfile.gettempdir()
        remove_abandoned(root)
        try:
            fresh = tempfile.mkdtemp(prefix=UNSEALED_PREFIX, dir=root)
        except OSError as error:
            raise KzrFailure("no temporary folder for kzr: %s" % error)
        try:
            self.lock = _lock(fresh)
            self.path = os.path.join(root, FOLDER_PREFIX + os.path.basename(fresh)[
                len(UNSEALED_PREFIX):])
            os.rename(fresh, self.path)
        except OSError as error:
            shutil.rmtree(fresh, ignore_errors=True)
            raise KzrFailure("no temporary folder for kzr: %s" % error)

    def file(self, name):
        return os.path.join(self.path, name)

    def remove(self):
        if self.path is not None:
            shutil.rmtree(self.path, ignore_errors=True)
            os.close(self.lock)
            self.path = None


# Blender's end while kzr runs.

@contextlib.contextmanager
def ended_by_signals():
    """SIGTERM and SIGHUP raise Ended while kzr runs, where Blender leaves them to their default
    (it does): the caller's cleanup then runs, and the signal is raised again after it."""
    previous = {}
    for number in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(number) == signal.SIG_DFL:
            previous[number] = signal.signal(number, _raise_ended)
    try:
        yield
    except Ended as ended:
        _restore(previous)
        os.kill(os.getpid(), ended.number)
        raise
    finally:
        _restore(previous)


def _raise_ended(number, _frame):
    raise Ended(number)


def _restore(previous):
    for number, handler in previous.items():
        signal.signal(number, handler)
    previous.clear()


# One kzr process.

def _die_with_parent():
    # In the child, before kzr starts: should Blender be killed, kzr gets SIGTERM (and removes
    # the file it writes aside) rather than running on to its limit.
    with contextlib.suppress(Exception):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


class Run:
    """kzr with the arguments, in a process group of its own, stdin and stdout on /dev/null and
    stderr into a scratch file (no pipe that a child of kzr's could hold open); waited for up to
    the limit plus a grace, then its group is ended."""

    def __init__(self, kzr, arguments, stderr_path):
        self.process = None
        with open(os.devnull, "r+b") as null, open(stderr_path, "w+b") as errors:
            try:
                self.process = subprocess.Popen(
                    [kzr] + arguments, stdin=null, stdout=null, stderr=errors,
                    start_new_session=True, preexec_fn=_die_with_parent)
            except OSError as error:
                raise KzrFailure("kzr cannot be run: %s (%s)" % (error, WHERE_KZR_COMES_FROM))
        self.stderr_path = stderr_path

    def wait(self, limit):
        """kzr's exit status, once its group is ended; None when it outlived the limit."""
        deadline = time.monotonic() + limit + STOP_GRACE_SECONDS
        pid = self.process.pid
        while True:
            # Waited for without reaping it, so that its group id stays its own to end.
            found = os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            if found is not None:
                return self._killed_group()  # children of its that linger
            if time.monotonic() >= deadline:
                self.end()
                return None
            time.sleep(0.01)

    def _end_group(self, number):
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(self.process.pid, number)

    def _killed_group(self):
        """SIGKILL to the group; kzr reaped, then a moment for the kernel to end the others
        (they are not the add-on's children to wait for). kzr's status."""
        self._end_group(signal.SIGKILL)
        status = self.process.wait()
        deadline = time.monotonic() + TERM_GRACE_SECONDS
        while time.monotonic() < deadline:
            try:
                os.killpg(self.process.pid, 0)
            except (ProcessLookupError, PermissionError):
                break
            time.sleep(0.01)
        return status

    def end(self):
        """Ends kzr's group if kzr still runs: SIGTERM, so that kzr removes the file it was
        writing aside, then SIGKILL."""
        if self.process is None or self.process.returncode is not None:
            return
        self._end_group(signal.SIGTERM)
        deadline = time.monotonic() + TERM_GRACE_SECONDS
        while time.monotonic() < deadline:
            if os.waitid(os.P_PID, self.process.pid,
                         os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
                break
            time.sleep(0.01)
        self._killed_group()

    def errors(self):
        """kzr's stderr lines, at most STDERR_BYTES of them."""
        try:
            with open(self.stderr_path, "rb") as errors:
                text = errors.read(STDERR_BYTES)
        except OSError:
            return []
        return [line for line in text.decode("utf-8", "replace").splitlines() if line.strip()]


def run_kzr(kzr, arguments, archive, limit, scratch):
    """Runs kzr to its end, given the limit as --max-seconds; its stderr lines. KzrFailure with
    kzr's own reason when it fails, is stopped or dies of a signal."""
    run = Run(kzr, arguments[:1] + ["--max-seconds", "%g" % limit] + arguments[1:],
              scratch.file("stderr.txt"))
    try:
        status = run.wait(limit)
    except BaseException:
        run.end()  # an interrupt of Blender's own ends kzr too
        raise
    errors = run.errors()
    if status is None:
        raise KzrFailure("kzr: %s: not done within %g seconds; stopped%s"
                         % (archive, limit, LIMIT_HINT))
    if status < 0:
        raise KzrFailure("kzr: %s: its process ended by signal %d (%s)"
                         % (archive, -status, _signal_name(-status)))
    if status != 0:
        reason = errors[-1] if errors else \
            "kzr: %s: failed with status %d and no reason" % (archive, status)
        raise KzrFailure(reason + (LIMIT_HINT if "not done within" in reason else ""))
    return errors


class Export:
    """The archive as kzr exports it, with each vertex's record: `with Export(kzr, archive,
    limit) as export:` then read export.glb, an open file whose name is already gone."""

    def __init__(self, kzr, archive, limit):
        self.kzr = kzr
        self.archive = archive
        self.limit = limit
        self.warnings = []
        self.glb = None

    def __enter__(self):
        with ended_by_signals():  # outermost: the folder goes before Blender ends
            scratch = None
            try:
                scratch = Scratch()
                path = scratch.file("level.glb")
                self.warnings = run_kzr(self.kzr, ["export", "--records", "-o", path, "--",
                                                   self.archive], self.archive, self.limit,
                                        scratch)
                try:
                    self.glb = open(path, "rb")
                except OSError as error:
                    raise KzrFailure("kzr: %s: its export cannot be read: %s"
                                     % (self.archive, os.strerror(error.errno or errno.EIO)))
            except BaseException:
                self.close()
                raise
            finally:
                if scratch is not None:
                    scratch.remove()
        return self

    def __exit__(self, *_):
        self.close()
        return False

    def close(self):
        if self.glb is not None:
            self.glb.close()
            self.glb = None


def patch(kzr, archive, edits_json, output, limit, round_short):
    """kzr patch of the archive with the edits (a JSON text) into output; its stderr lines."""
    with ended_by_signals():
        scratch = None
        try:
            scratch = Scratch()
            edits = scratch.file("edits.json")
            try:
                with open(edits, "w", encoding="utf-8") as stream:
                    stream.write(edits_json)
            except OSError as error:
                raise KzrFailure("no temporary file for the edits: %s" % error)
            # --output=: a name the user typed, which may begin with a dash.
            arguments = ["patch"] + (["--round"] if round_short else []) + \
                ["--output=" + output, "--", archive, edits]
            return run_kzr(kzr, arguments, archive, limit, scratch)
        finally:
            if scratch is not None:
                scratch.remove()
