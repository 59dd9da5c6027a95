#!/usr/bin/env python3
"""The rawbmp element in pipelines run by gst-launch-1.0 and gst-inspect-1.0.

    pipeline_test.py --plugin-dir DIR --library LIB --python DIR TEST

TEST is one of:
  pngs       the README's pipeline, videotestsrc through rawbmp, videoconvert
             and pngenc into 30 PNG files: every image, decoded, equals the
             library's bitmap of the same mosaic (videotestsrc's frames
             written out by a second run), top row first
  properties the same with profile=rgb, a settings file and threads=3 set on
             the command line, over 4 frames
  inspect    gst-inspect-1.0 rawbmp, with no plugins but DIR's: the plugin
             from DIR, its caps and properties, and not one warning (at
             GST_DEBUG=*:2) on standard error
  refused    an odd width fails negotiation with a message naming the size

GStreamer's registry goes to a temporary folder (never under $HOME); the
only plugins are GStreamer's own (pkg-config's pluginsdir) and DIR. The
library's bitmaps come from the Python binding over LIB, in one process, in
the order the element saw the frames; $RAWBMP_REGISTRY names a file that does
not exist, so the frames get the built-in settings whatever /etc holds.
Exit status 0 when the test passed, 1 when it failed.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

WIDTH, HEIGHT = 638, 480
BAYER_CAPS = f"video/x-bayer,format=bggr,width={WIDTH},height={HEIGHT}"
SETTINGS = (
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB]\r\n"
    "\"Brightness\"=dword:0000003c\r\n\"Saturation\"=dword:00000064\r\n"
)


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def run(command, env, cwd, expect_success=True):
    try:
        result = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired as timeout:
        said = b"".join(part if isinstance(part, bytes) else (part or "").encode()
                        for part in (timeout.stdout, timeout.stderr))
        fail(f"{' '.join(command)} did not end within {timeout.timeout} s:\n{said.decode(errors='replace')}")
    if expect_success and result.returncode != 0:
        fail(f"{' '.join(command)} exited with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def launch(pipeline, env, cwd, expect_success=True):
    return run(["gst-launch-1.0", "-q"] + pipeline.split(), env, cwd, expect_success)


def mosaics(count, env, cwd):
    """videotestsrc's first count Bayer frames: rows padded to 4 bytes, as
    GStreamer lays them out, cut to the width."""
    launch(f"videotestsrc num-buffers={count} ! {BAYER_CAPS} ! multifilesink location=m%02d.raw", env, cwd)
    stride = (WIDTH + 3) & ~3
    frames = []
    for i in range(count):
        data = np.fromfile(os.path.join(cwd, f"m{i:02d}.raw"), np.uint8)
        if data.size != stride * HEIGHT:
            fail(f"m{i:02d}.raw holds {data.size} bytes, not {stride * HEIGHT}")
        frames.append(data.reshape(HEIGHT, stride)[:, :WIDTH])
    return frames


def decoded_pngs(count, env, cwd):
    """The PNG files f00.png ... decoded to RGB rows by pngdec."""
    for i in range(count):
        if not os.path.exists(os.path.join(cwd, f"f{i:02d}.png")):
            fail(f"f{i:02d}.png was not written")
    if os.path.exists(os.path.join(cwd, f"f{count:02d}.png")):
        fail(f"more than {count} images were written")
    launch(f"multifilesrc location=f%02d.png index=0 stop-index={count - 1} caps=image/png,framerate=1/1 ! "
           f"pngdec ! videoconvert ! video/x-raw,format=RGB ! multifilesink location=d%02d.rgb", env, cwd)
    stride = (3 * WIDTH + 3) & ~3
    images = []
    for i in range(count):
        data = np.fromfile(os.path.join(cwd, f"d{i:02d}.rgb"), np.uint8)
        if data.size != stride * HEIGHT:
            fail(f"f{i:02d}.png decodes to {data.size} bytes, not {stride * HEIGHT} ({WIDTH}x{HEIGHT} RGB)")
        images.append(data.reshape(HEIGHT, stride)[:, :3 * WIDTH].reshape(HEIGHT, WIDTH, 3))
    return images


def compare(images, frames, **options):
    import rawbmp
    for i, (image, mosaic) in enumerate(zip(images, frames)):
        expected = rawbmp.process(np.ascontiguousarray(mosaic), **options)
        if not np.array_equal(image, expected):
            rows, columns, _ = np.nonzero(image != expected)
            fail(f"f{i:02d}.png differs from the library's bitmap ({len(rows)} bytes; the first at "
                 f"row {rows[0]}, column {columns[0]})")
    print(f"ok: {len(images)} images equal to the library's bitmaps of videotestsrc's frames")


def test_pngs(env, cwd, args):
    # The pipeline exactly as the README gives it.
    run(["gst-launch-1.0", "videotestsrc", "num-buffers=30", "!",
         "video/x-bayer,format=bggr,width=638,height=480", "!", "rawbmp", "!", "videoconvert", "!",
         "pngenc", "!", "multifilesink", "location=f%02d.png"], env, cwd)
    compare(decoded_pngs(30, env, cwd), mosaics(30, env, cwd), profile="indoor")


def test_properties(env, cwd, args):
    settings = os.path.join(cwd, "brighter.reg")
    with open(settings, "w", newline="") as out:
        out.write(SETTINGS)
    launch(f"videotestsrc num-buffers=4 ! {BAYER_CAPS} ! rawbmp profile=rgb registry={settings} threads=3 ! "
           "videoconvert ! pngenc ! multifilesink location=f%02d.png", env, cwd)
    compare(decoded_pngs(4, env, cwd), mosaics(4, env, cwd), profile="rgb", registry=settings)


def test_inspect(env, cwd, args):
    # Only this plugin, so that every warning would be its own or GStreamer's
    # about it.
    plugins = os.path.join(cwd, "no-plugins")
    os.mkdir(plugins)
    check_env = dict(env, G_DEBUG="fatal-warnings", GST_DEBUG="*:2", GST_DEBUG_NO_COLOR="1",
                     GST_PLUGIN_SYSTEM_PATH=plugins, GST_REGISTRY=os.path.join(cwd, "inspect-registry.bin"))
    result = run(["gst-inspect-1.0", "rawbmp"], check_env, cwd)
    if result.stderr.strip():
        fail(f"gst-inspect-1.0 rawbmp wrote to standard error:\n{result.stderr}")
    text = result.stdout
    plugin = os.path.join(args.plugin_dir, "libgstrawbmp.so")
    filename = [line.split(None, 1)[1].strip() for line in text.splitlines()
                if line.strip().startswith("Filename")]
    if not filename or os.path.realpath(filename[0]) != os.path.realpath(plugin):
        fail(f"gst-inspect-1.0 found the element in {filename}, not in {plugin}:\n{text}")
    for expected in ("video/x-bayer", "format: bggr", "(string)BGR, (string)RGB", "GstBaseTransform",
                     "profile", '"indoor"', "(1): rgb", "registry", "threads",
                     "changeable in NULL, READY, PAUSED or PLAYING state"):
        if expected not in text:
            fail(f"gst-inspect-1.0 rawbmp does not say {expected!r}:\n{text}")
    print("ok: gst-inspect-1.0 rawbmp is clean")


def test_refused(env, cwd, args):
    # A live source: gst-launch-1.0 1.22 now and then never returns when a
    # stream fails to negotiate while the pipeline prerolls (with any element
    # that refuses the caps), and a live pipeline does not preroll.
    result = launch("videotestsrc is-live=true num-buffers=1 ! video/x-bayer,format=bggr,width=639,height=480 ! "
                    "rawbmp ! fakesink", env, cwd, expect_success=False)
    said = result.stdout + result.stderr
    if result.returncode == 0:
        fail(f"a 639x480 stream went through:\n{said}")
    if "639x480" not in said or "must be even" not in said:
        fail(f"the error does not name the size 639x480:\n{said}")
    print("ok: a 639x480 stream fails negotiation naming its size")


TESTS = {"pngs": test_pngs, "properties": test_properties, "inspect": test_inspect, "refused": test_refused}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin-dir", required=True)
    parser.add_argument("--system-plugins", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--python", required=True)
    parser.add_argument("test", choices=sorted(TESTS))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="rawbmp-gst-") as cwd:
        env = dict(os.environ)
        for name in ("GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_REGISTRY_1_0"):
            env.pop(name, None)
        env.update(GST_REGISTRY=os.path.join(cwd, "registry.bin"), GST_PLUGIN_PATH=args.plugin_dir,
                   GST_PLUGIN_SYSTEM_PATH=args.system_plugins, RAWBMP_REGISTRY=os.path.join(cwd, "absent.reg"))
        # The binding's library, in this process, with the same environment.
        os.environ.update(RAWBMP_LIBRARY=args.library, RAWBMP_REGISTRY=env["RAWBMP_REGISTRY"])
        sys.path.insert(0, args.python)
        TESTS[args.test](env, cwd, args)


if __name__ == "__main__":
    main()
