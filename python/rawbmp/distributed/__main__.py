"""python3 -m rawbmp.distributed INPUT... -d OUTDIR [options]: rawbmp convert -d
on a Dask cluster. Exit status as the command's: 0 every frame converted, 1
the library refused a frame, 2 a usage, input or output error."""

import argparse
import sys

from . import FAILED, _draw_progress, convert

_USAGE = """\
python3 -m rawbmp.distributed INPUT... -d OUTDIR [--scheduler ADDRESS | --workers N]
                              [--format bmp|png|raw] [--png-level 0-9]
                              [--profile indoor|rgb] [--registry FILE]
                              [--set NAME=VALUE]... [-W WIDTH -H HEIGHT] [--stride BYTES]
                              [--resume] [--quiet]"""

_DESCRIPTION = """\
Converts raw 8-bit BGGR frames into 24-bit bitmaps on a Dask cluster, with the
inputs, output names and bytes of `rawbmp convert -d`. Each task reads its
frames' inputs and writes their outputs itself: the workers must see
INPUT and OUTDIR under the same names (one machine, or a shared file system).
Glob patterns in INPUT are expanded here too (quote them to pass millions of
names)."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write(f"rawbmp: {message}\n(run 'python3 -m rawbmp.distributed --help' "
                         "for usage)\n")
        sys.exit(FAILED)


def _positive(text):
    try:
        value = int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not 0 < value <= 0xFFFFFFFF:
        raise argparse.ArgumentTypeError(f"must be from 1 to 2**32 - 1: {text}")
    return value


def _parser():
    parser = _Parser(prog="python3 -m rawbmp.distributed", usage=_USAGE,
                     description=_DESCRIPTION)
    parser.add_argument("inputs", nargs="+", metavar="INPUT",
                        help="PGM files, raw frame files (NAME_WxH.raw, or -W/-H), patterns")
    parser.add_argument("-d", "--dir", required=True, metavar="OUTDIR",
                        help="the existing folder the outputs go into")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running scheduler (tcp://HOST:PORT); without it a local "
                             "cluster is started")
    parser.add_argument("--workers", type=_positive, metavar="N",
                        help="the local cluster's worker processes (default: one per CPU)")
    parser.add_argument("--format", choices=("bmp", "png", "raw"), default="bmp")
    parser.add_argument("--png-level", type=int, choices=range(10), metavar="0-9",
                        help="the zlib level of PNG outputs, 0 (none) to 9; 1, the default, "
                             "is the fastest that compresses")
    parser.add_argument("--profile", choices=("indoor", "rgb"), default="indoor")
    parser.add_argument("--registry", metavar="FILE",
                        help="the settings file (.reg); without it $RAWBMP_REGISTRY, else "
                             "/etc/rawbmp/registry.reg, read on this machine")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE",
                        help="a tuning value of the profile, in decimal, over the settings "
                             "file (Brightness=60); repeatable")
    parser.add_argument("-W", "--width", type=_positive, default=0, metavar="WIDTH")
    parser.add_argument("-H", "--height", type=_positive, default=0, metavar="HEIGHT")
    parser.add_argument("--stride", type=_positive, default=0, metavar="BYTES",
                        help="the bytes per row of raw frames (at least W)")
    parser.add_argument("--resume", action="store_true",
                        help="skip frames whose output is already complete")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress line and no dashboard address")
    return parser


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    if args.scheduler and args.workers:
        parser.error("--workers is for the local cluster; give it or --scheduler, not both")
    if (args.width == 0) != (args.height == 0):
        parser.error("give both -W and -H")
    if args.png_level is not None and args.format != "png":
        parser.error("--png-level is for PNG outputs (--format png)")

    values = {}
    for assignment in args.set:
        name, equals, value = assignment.partition("=")
        try:
            number = int(value, 10)
        except ValueError:
            number = None
        if not name or not equals or number is None:
            parser.error(f"--set takes NAME=VALUE with a decimal value, not {assignment!r}")
        values[name] = number

    draw = None
    if not args.quiet and sys.stderr.isatty():
        draw = _draw_progress(sys.stderr)

    def say(message):
        if draw is not None:
            draw.clear()
        sys.stderr.write(f"rawbmp: {message}\n")
        sys.stderr.flush()

    def progress(done, total):
        if draw is not None:
            draw(done, total)

    try:
        report = convert(args.inputs, args.dir, scheduler=args.scheduler, workers=args.workers,
                         format=args.format, png_level=args.png_level, profile=args.profile,
                         registry=args.registry, settings=values,
                         width=args.width, height=args.height, stride=args.stride,
                         resume=args.resume, progress=progress, on_message=say,
                         on_dashboard=None if args.quiet else
                         (lambda link: say(f"the cluster's dashboard: {link}")))
    except (ValueError, OSError) as error:
        text = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
        say(text)
        return FAILED
    except KeyboardInterrupt:
        say("interrupted: the outputs written so far are complete (--resume goes on)")
        return 128 + 2
    finally:
        if draw is not None:
            draw.finish()
    return report.status


if __name__ == "__main__":
    sys.exit(main())
