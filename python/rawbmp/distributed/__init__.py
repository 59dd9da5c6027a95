"""rawbmp.distributed: batches of raw frames on a Dask cluster.

    import rawbmp.distributed as rd

    report = rd.convert(["captures/*.raw"], "out", format="png", profile="rgb")
    print(report.status, report.converted)

    import dask.array as da
    stack = da.from_array(mosaics, chunks=(1, H, W))     # (N, H, W) uint8
    images = rd.process_array(stack)                     # (N, H, W, 3), lazily

``convert`` takes the inputs and names the outputs as ``rawbmp convert -d``
does, and writes the same bytes; a Dask task converts a few frames: it
reads each from its input file and writes its output into the output folder
itself, so the workers see the same files as the machine that submits (one
machine, or a shared file system). The settings file's text, the profile and
the format travel with the tasks. See docs/distributed.md.
"""

import os
import stat
import struct
import threading
import time
import uuid

import numpy as np

import rawbmp

from . import _encode, _inputs, _tasks

__all__ = ["InputReport", "Report", "convert", "process_array"]

_PROFILE_WORDS = {
    "indoor": 0,
    "rgb": rawbmp.PARAM_RGB_PROFILE | rawbmp.PARAM_FORCE_INTERNAL,
}

# Exit statuses, as the command's: every frame converted; the library
# refused a frame; an input, output or usage error.
OK, REFUSED, FAILED = 0, 1, 2


class InputReport:
    """What became of one input.

    input      the input's path, as given (a pattern's matches each have one)
    outputs    the output path of each of its frames, in order
    status     "converted" (every frame written, or skipped by resume),
               "skipped" (every frame skipped by resume), "refused" (the
               library refuses its frames: reason says why) or "failed" (it
               cannot be read, is damaged or incomplete, or an output cannot
               be written: reason says why)
    reason     the message, or None
    converted  frames written
    skipped    frames skipped because their output was complete
    """

    def __init__(self, path, outputs):
        self.input = path
        self.outputs = outputs
        self.status = "converted"
        self.reason = None
        self.converted = 0
        self.skipped = 0

    def __repr__(self):
        reason = f", reason={self.reason!r}" if self.reason else ""
        return (f"InputReport({self.input!r}, status={self.status!r}, "
                f"converted={self.converted}, skipped={self.skipped}{reason})")


class Report:
    """The batch: one InputReport per input, the messages in the order they
    came, and the exit status the command would give (0, 1 or 2)."""

    def __init__(self):
        self.inputs = []
        self.messages = []
        self.status = OK
        self.dashboard = None

    @property
    def converted(self):
        return sum(item.converted for item in self.inputs)

    @property
    def skipped(self):
        return sum(item.skipped for item in self.inputs)

    def __repr__(self):
        return (f"Report(status={self.status}, inputs={len(self.inputs)}, "
                f"converted={self.converted}, skipped={self.skipped})")


def _word(profile):
    if not isinstance(profile, str) or profile not in _PROFILE_WORDS:
        raise ValueError(f"profile must be 'indoor' or 'rgb', not {profile!r}")
    return _PROFILE_WORDS[profile]


def _complete(path, fmt, width, height):
    """Whether the output is already whole: a regular file of the size its
    format gives (for PNG: every chunk whole, IEND last, at the end)."""
    try:
        info = os.stat(path)
    except OSError:
        return False
    if not stat.S_ISREG(info.st_mode):
        return False
    size = _encode.encoded_size(fmt, width, height)
    if size is not None:
        return info.st_size == size
    try:
        with open(path, "rb") as f:
            head = f.read(24)
            if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
                return False
            if struct.unpack(">II", head[16:24]) != (width, height):
                return False
            pos = 8
            while pos + 12 <= info.st_size:
                f.seek(pos)
                length, kind = struct.unpack(">I4s", f.read(8))
                pos += 12 + length
                if kind == b"IEND":
                    return pos == info.st_size
    except OSError:
        return False
    return False


def _dashboard(client):
    try:
        services = client.scheduler_info().get("services", {})
    except Exception:
        return None
    if "dashboard" not in services:
        return None
    # Without bokeh the scheduler's dashboard is only a page that asks for it.
    try:
        if not client.run_on_scheduler(
                lambda: __import__("importlib.util").util.find_spec("bokeh") is not None):
            return None
    except Exception:
        return None
    try:
        return client.dashboard_link
    except Exception:
        return None


def _local_client(workers):
    from distributed import Client, LocalCluster

    count = workers or len(os.sched_getaffinity(0))
    cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                           dashboard_address=":0", silence_logs=40,
                           env={"RAWBMP_THREADS": "1"})
    client = Client(cluster)
    client.wait_for_workers(count)
    return client, cluster


def _failure_message(frame, numbered, error):
    name = type(error).__name__
    if name == "KilledWorker":
        return (f"{frame.name(numbered)}: every worker that ran it died "
                "(the scheduler's allowed failures are used up)")
    return f"{frame.name(numbered)}: unexpected error on a worker: {name}: {error}"


def convert(inputs, outdir, *, client=None, scheduler=None, workers=None, format="bmp",
            profile="indoor", registry=None, settings=None, width=0, height=0, stride=0,
            resume=False, png_level=None, retries=2, progress=None, on_message=None, on_dashboard=None):
    """Converts the frames of inputs into outdir on a Dask cluster.

    inputs    paths of PGM files or raw frame files (glob patterns are
              expanded, sorted), taken and named as `rawbmp convert -d`
              does: NAME.EXT, or NAME_000000.EXT ... for a file of several
              frames
    outdir    an existing folder
    client    a distributed.Client to run on; else scheduler, the address
              of a running scheduler (tcp://HOST:PORT); else a LocalCluster
              of `workers` processes (default: one per CPU this process may
              run on), one thread each, started and closed here
    format    "bmp", "png" or "raw" (the library's 3*W*H bytes)
    png_level the zlib level of PNG outputs, 0 (none) to 9; None: 1, the
              command's default
    profile   "indoor" or "rgb"
    registry  the settings file; None: $RAWBMP_REGISTRY, else
              /etc/rawbmp/registry.reg, read here. Its text goes with the
              tasks, so no worker reads a settings file of its own machine.
    settings  tuning values by name for the profile, {"Brightness": 60},
              over the settings file's (the command's --set)
    width, height, stride   the frame size of raw inputs (0: from the name)
    resume    skip frames whose output is already complete (the right size
              for BMP and raw, whole chunks up to IEND for PNG)
    retries   how often Dask runs a frame again after it raised (an input
              or output error); a worker that dies is replaced and its
              frames are run elsewhere by the scheduler in any case
    progress  called as progress(0, total) when the cluster is ready, then
              progress(done, total) after each frame
    on_message called with each message (as the command prints them,
              without the "rawbmp: " in front) as it comes
    on_dashboard  called with the address of the cluster's dashboard, when
              it has one (the scheduler runs it where bokeh is installed)

    Returns a Report. Raises ValueError for a wrong argument, a missing
    folder, a size that disagrees with an input's name, or outputs that
    would clash (nothing converted), and OSError
    for a settings file named here that cannot be read.
    """
    if format not in _encode.FORMATS:
        raise ValueError(f"format must be 'bmp', 'png' or 'raw', not {format!r}")
    word = _word(profile)
    if png_level is not None:
        if format != "png":
            raise ValueError("png_level is for PNG outputs (format='png')")
        if isinstance(png_level, bool) or png_level not in _encode.PNG_LEVELS:
            raise ValueError(f"png_level must be an integer from 0 to 9, not {png_level!r}")
    else:
        png_level = _encode.DEFAULT_PNG_LEVEL
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    paths = _inputs.expand(inputs)
    if not paths:
        raise ValueError("convert needs at least one input")
    for name, value in (("width", width), ("height", height), ("stride", stride)):
        if not isinstance(value, int) or not 0 <= value <= 0xFFFFFFFF:
            raise ValueError(f"{name} must be an integer from 0 to 2**32 - 1, not {value!r}")
    if (width == 0) != (height == 0):
        raise ValueError("give both width and height")
    if stride and width and stride < width:
        raise ValueError(f"stride {stride} is less than the width {width}")
    for path in paths:
        conflict = _inputs.size_conflict(path, width, height)
        if conflict:
            raise ValueError(conflict)
    outdir = os.fspath(outdir)
    if not os.path.isdir(outdir):
        raise ValueError(f"-d {outdir}: not a folder"
                         + (" (it does not exist)" if not os.path.exists(outdir) else ""))

    report = Report()

    def say(message):
        report.messages.append(message)
        if on_message is not None:
            on_message(message)

    values = settings
    settings, path, warning = _inputs.settings_text(registry)
    settings = _inputs.with_values(settings, path, values, profile == "rgb")
    if warning:
        say(warning)

    plans = [_inputs.plan_input(path, width, height, stride) for path in paths]
    outputs = [[] if plan.error else _inputs.output_paths(plan, outdir, format)
               for plan in plans]
    clash = _inputs.check_outputs(plans, outputs)
    if clash:
        raise ValueError(f"{clash}; nothing was converted")
    report.inputs = [InputReport(plan.path, names) for plan, names in zip(plans, outputs)]

    def fail(item, status, message):
        say(message)
        if item.reason is None:
            item.reason = message
            item.status = "failed" if status == FAILED else "refused"
        report.status = max(report.status, status)

    # Which frames of each input go to the workers (indices, in order), and
    # what an input says when its frames are done.
    todo = []
    after = {}  # input index -> message for when its frames are done
    for i, plan in enumerate(plans):
        item = report.inputs[i]
        if plan.error:
            fail(item, FAILED, plan.error)
            continue
        first = _inputs.Frame(plan, 0, outputs[i][0])
        why = _inputs.refusal(plan.width, plan.height)
        if why is not None:
            if _inputs.too_large(plan.width, plan.height):
                why = f"{plan.width}x{plan.height} is {why}"
            fail(item, REFUSED, f"{first.name(plan.numbered)}: frame refused ({why})")
            continue
        if format == "png" and max(plan.width, plan.height) > _encode.PNG_MAX_SIDE:
            fail(item, FAILED, f"{first.name(plan.numbered)}: {plan.width}x{plan.height} is "
                 "too large for a PNG (the command writes at most 1000000 pixels wide and high); "
                 "write it as BMP (--format bmp) or raw")
            continue
        indices = range(len(outputs[i]))
        if resume:
            indices = [index for index in indices
                       if not _complete(outputs[i][index], format, plan.width, plan.height)]
            item.skipped = len(outputs[i]) - len(indices)
        if indices:
            todo.append((i, indices))
        if plan.partial_bytes:
            after[i] = _inputs.partial_frame_message(plan)

    token = uuid.uuid4().hex[:12]
    job = _tasks.Job(settings, word, format, f"rawbmp-{token}", png_level)
    total = sum(len(indices) for _, indices in todo)

    own_cluster = None
    if todo:
        if client is None:
            if scheduler is not None:
                from distributed import Client
                client = own_client = Client(scheduler)
            else:
                own_client, own_cluster = _local_client(workers)
                client = own_client
        else:
            own_client = None
        try:
            report.dashboard = _dashboard(client)
            if report.dashboard and on_dashboard is not None:
                on_dashboard(report.dashboard)
            _run(client, job, todo, plans, report, fail, retries, progress, total)
        finally:
            _remove_temporary_files(outdir, job.token)
            if own_client is not None:
                own_client.close()
            if own_cluster is not None:
                own_cluster.close()

    for i, message in after.items():
        fail(report.inputs[i], FAILED, message)
    for item in report.inputs:
        if item.status == "converted" and item.skipped and not item.converted:
            item.status = "skipped"
    failed = sum(item.status in ("failed", "refused") for item in report.inputs)
    if failed and len(plans) > 1:
        say(f"{failed} of {len(plans)} inputs failed ({report.converted} frames converted)")
    return report


# A task converts a few frames, about this many pixels in all (a 2 MP frame
# alone costs less than Dask's own work for a task), and at most this many.
_TASK_PIXELS = 8 << 20
_TASK_FRAMES = 64


def _run(client, job, todo, plans, report, fail, retries, progress, total):
    from distributed import as_completed

    try:
        threads = sum(client.nthreads().values())
    except Exception:
        threads = 0
    window = max(16, 4 * threads)
    # At least four tasks for every worker thread, when there are frames enough.
    most = max(1, min(_TASK_FRAMES, -(-total // max(16, 4 * threads))))
    pending = {}
    waiting = as_completed()
    done = 0

    def frames():
        for i, indices in todo:
            plan = plans[i]
            # The workers may run elsewhere in the file system's tree.
            source = os.path.abspath(plan.path)
            for index in indices:
                output = report.inputs[i].outputs[index]
                frame = _inputs.Frame(plan, index, os.path.abspath(output))
                frame.source = source
                frame.output_name = output
                yield i, frame

    def groups():
        group, pixels = [], 0
        for i, frame in frames():
            if group and (len(group) == most or pixels + frame.pixels > _TASK_PIXELS):
                yield group
                group, pixels = [], 0
            group.append((i, frame))
            pixels += frame.pixels
        if group:
            yield group

    queue = enumerate(groups())

    def submit():
        for number, group in queue:
            future = client.submit(_tasks.convert_frames, job, [frame for _, frame in group],
                                   key=f"{job.token}-{number}", retries=retries, pure=False)
            pending[future.key] = group
            waiting.add(future)
            if len(pending) >= window:
                return

    if progress is not None:
        progress(0, total)
    submit()
    for future in waiting:
        group = pending.pop(future.key)
        try:
            results = future.result()
        except _tasks.FramesFailed as error:  # the last try's results
            results = error.results
        except Exception as error:  # whatever else a worker raised, the batch goes on
            results = [("failed", _failure_message(frame, plans[i].numbered, error))
                       for i, frame in group]
        for (i, frame), (status, detail) in zip(group, results):
            item = report.inputs[i]
            if status == "done":
                item.converted += 1
            elif status == "refused":
                fail(item, REFUSED, f"{frame.name(plans[i].numbered)}: frame refused ({detail})")
            else:
                fail(item, FAILED, detail)
        future.release()
        done += len(group)
        if progress is not None:
            progress(done, total)
        submit()
    return done


def _remove_temporary_files(outdir, token):
    """Removes what workers that died while writing left behind."""
    suffix = ".part"
    marker = f".{token}-"
    try:
        names = os.listdir(outdir)
    except OSError:
        return
    for name in names:
        if name.endswith(suffix) and marker in name:
            try:
                os.unlink(os.path.join(outdir, name))
            except OSError:
                pass


def process_array(stack, profile="indoor", *, registry=None, settings=None, order="rgb"):
    """The images of a dask.array of mosaics, lazily.

    stack    a dask.array of dtype uint8 and shape (N, H, W): N BGGR frames,
             chunked along N (any chunks along H and W are joined first)
    profile  "indoor" or "rgb"
    registry the settings file; None: $RAWBMP_REGISTRY, else
             /etc/rawbmp/registry.reg. Its text is read here and goes with
             the tasks.
    settings tuning values by name over the file's, as for process()
    order    "rgb" or "bgr"

    Returns a dask.array of shape (N, H, W, 3), uint8, with the chunks of
    stack along N: each frame as rawbmp.process(stack[i], profile,
    order=order) gives it in a process that has run only such frames.
    Computing a frame the library refuses raises rawbmp.FrameRefused.
    """
    import dask.array as da

    word = _word(profile)
    if order not in ("rgb", "bgr"):
        raise ValueError(f"order must be 'rgb' or 'bgr', not {order!r}")
    if not isinstance(stack, da.Array):
        raise TypeError(f"stack must be a dask.array, not {type(stack).__name__}")
    if stack.dtype != np.uint8:
        raise TypeError(f"stack must have dtype uint8, not {stack.dtype}")
    if stack.ndim != 3:
        raise ValueError(f"stack must be 3-D (N, H, W), not of shape {stack.shape}")
    _, height, width = stack.shape
    why = _inputs.refusal(width, height)
    if why is not None:
        raise rawbmp.FrameRefused(width, height, why)
    text, path, _ = _inputs.settings_text(registry)
    text = _inputs.with_values(text, path, settings, profile == "rgb")
    if len(stack.chunks[1]) > 1 or len(stack.chunks[2]) > 1:
        stack = stack.rechunk({1: -1, 2: -1})
    return stack.map_blocks(_tasks.process_block, text, word, order, dtype=np.uint8,
                            new_axis=3, chunks=stack.chunks + ((3,),),
                            meta=np.empty((0, 0, 0, 0), dtype=np.uint8))


def _draw_progress(stream):
    """A progress(done, total) that draws one line on stream, rewritten in
    place: frames done of how many, frames per second."""
    state = {"start": time.monotonic(), "last": 0.0, "shown": False}
    lock = threading.Lock()

    def draw(done, total):
        now = time.monotonic()
        with lock:
            if done == 0:
                state["start"] = now  # the cluster is up: the frames start
            if state["shown"] and now - state["last"] < 0.1 and done != total:
                return
            state["last"] = now
            seconds = max(1e-6, now - state["start"])
            stream.write(f"\r\033[Kframes {done}/{total}  {done / seconds:.1f} frames/s")
            stream.flush()
            state["shown"] = True

    def clear():
        with lock:
            if state["shown"]:
                stream.write("\r\033[K")
                stream.flush()
                state["shown"] = False

    def finish():
        with lock:
            if state["shown"]:
                stream.write("\n")
                stream.flush()
                state["shown"] = False

    draw.clear = clear
    draw.finish = finish
    return draw
