// The GStreamer plugin rawbmp (libgstrawbmp.so), with its one element.
#include <gst/gst.h>

#include "rawbmp_element.h"

#ifndef PACKAGE
#define PACKAGE "rawbmp"
#endif

namespace {

gboolean PluginInit(GstPlugin* plugin) {
  return gst_element_register(plugin, "rawbmp", GST_RANK_NONE, GST_TYPE_RAWBMP);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, rawbmp,
                  "Raw 8-bit BGGR Bayer frames to 24-bit BGR or RGB frames", PluginInit,
                  RAWBMP_VERSION, "MIT/X11", "rawbmp", "rawbmp")
