// The rawbmp element: raw 8-bit BGGR frames (video/x-bayer, format=bggr) in,
// 24-bit BGR or RGB frames (video/x-raw) out, top row first; every frame
// goes through the library's ProcessRawData. plugin.cpp registers it in the
// plugin; the element's own tests register it from this header alone.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_RAWBMP (gst_rawbmp_get_type())
GType gst_rawbmp_get_type(void);

// The `profile` property's values.
typedef enum {
  GST_RAWBMP_PROFILE_INDOOR = 0,
  GST_RAWBMP_PROFILE_RGB = 1,
} GstRawbmpProfile;

#define GST_TYPE_RAWBMP_PROFILE (gst_rawbmp_profile_get_type())
GType gst_rawbmp_profile_get_type(void);

G_END_DECLS
