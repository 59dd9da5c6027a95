#!/usr/bin/env bash
# Frames per second of the GStreamer element rawbmp at 1920x1080, against
# bayer2rgb (gst-plugins-bad) in the same run where it is installed:
#
#   videotestsrc num-buffers=N ! video/x-bayer,format=bggr,width=1920,height=1080 ! ELEMENT ! fakesink
#
# for rawbmp with threads=0 (every CPU; the element's default), threads=4
# and threads=1, in BGR and RGB, for bayer2rgb, and for the source alone. Everything runs in the source's
# streaming thread, one frame after the other, so a pipeline's time per
# frame is the source's plus the element's; the last column subtracts the
# source's. Each pipeline runs ROUNDS times and the fastest counts.
#
#   bench/gst-bench.sh [BUILD]     (default: build; the plugin is BUILD/gst/libgstrawbmp.so)
#
# FRAMES (300), ROUNDS (3), WIDTH (1920) and HEIGHT (1080) change the run.
# GStreamer's registry goes to a temporary folder. Needs gst-launch-1.0
# (gstreamer1.0-tools) and videotestsrc (gstreamer1.0-plugins-base).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
frames=${FRAMES:-300}
rounds=${ROUNDS:-3}
width=${WIDTH:-1920}
height=${HEIGHT:-1080}
plugin_dir=$build/gst

[ -f "$plugin_dir/libgstrawbmp.so" ] || {
  echo "gst-bench: no $plugin_dir/libgstrawbmp.so (build with GStreamer's development files installed)" >&2
  exit 2
}
command -v gst-launch-1.0 >/dev/null || { echo "gst-bench: no gst-launch-1.0 (gstreamer1.0-tools)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_REGISTRY=$work/registry.bin GST_PLUGIN_PATH=$plugin_dir
unset GST_REGISTRY_1_0 GST_PLUGIN_PATH_1_0

source="videotestsrc num-buffers=$frames ! video/x-bayer,format=bggr,width=$width,height=$height,framerate=30/1"

# The seconds from PLAYING to EOS of one run, as gst-launch-1.0 reports them.
seconds() {
  local output
  # shellcheck disable=SC2086  # the pipeline is words
  output=$(gst-launch-1.0 $1 2>&1) || { echo "gst-bench: the pipeline failed: $1" >&2; echo "$output" >&2; exit 1; }
  sed -n 's/^Execution ended after \([0-9]*\):\([0-9]*\):\([0-9.]*\)$/\1 \2 \3/p' <<<"$output" |
    awk '{ printf "%.6f\n", $1 * 3600 + $2 * 60 + $3 }'
}

best() {
  local pipeline=$1 fastest="" t
  for _ in $(seq "$rounds"); do
    t=$(seconds "$pipeline")
    [ -n "$t" ] || { echo "gst-bench: no time from gst-launch-1.0 for: $pipeline" >&2; exit 1; }
    if [ -z "$fastest" ] || awk -v a="$t" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then fastest=$t; fi
  done
  echo "$fastest"
}

echo "gst-bench: ${width}x${height}, $frames frames, best of $rounds; $(nproc) CPUs" \
  "($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1))"
echo "gst-bench: GStreamer $(gst-launch-1.0 --version | sed -n 's/^GStreamer //p' | head -1);" \
  "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

source_seconds=$(best "$source ! fakesink sync=false")
printf '%-34s %9s %10s %16s\n' "pipeline" "frames/s" "ms/frame" "element ms/frame"
report() {
  local name=$1 t=$2
  awk -v name="$name" -v t="$t" -v n="$frames" -v s="$source_seconds" 'BEGIN {
    per = 1000 * t / n; own = 1000 * (t - s) / n
    if (name == "videotestsrc alone") printf "%-34s %9.1f %10.2f %16s\n", name, n / t, per, "-"
    else printf "%-34s %9.1f %10.2f %16.2f\n", name, n / t, per, own }'
}
report "videotestsrc alone" "$source_seconds"
report "rawbmp threads=0 (every CPU), BGR" "$(best "$source ! rawbmp threads=0 ! video/x-raw,format=BGR ! fakesink sync=false")"
report "rawbmp threads=0 (every CPU), RGB" "$(best "$source ! rawbmp threads=0 ! video/x-raw,format=RGB ! fakesink sync=false")"
report "rawbmp threads=4, BGR" "$(best "$source ! rawbmp threads=4 ! video/x-raw,format=BGR ! fakesink sync=false")"
report "rawbmp threads=4, RGB" "$(best "$source ! rawbmp threads=4 ! video/x-raw,format=RGB ! fakesink sync=false")"
report "rawbmp threads=1, BGR" "$(best "$source ! rawbmp threads=1 ! video/x-raw,format=BGR ! fakesink sync=false")"
if gst-inspect-1.0 bayer2rgb >/dev/null 2>&1; then
  report "bayer2rgb (RGBx)" "$(best "$source ! bayer2rgb ! video/x-raw,format=RGBx ! fakesink sync=false")"
else
  echo "gst-bench: bayer2rgb not installed (gstreamer1.0-plugins-bad), left out"
fi
