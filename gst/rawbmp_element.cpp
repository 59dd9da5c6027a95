// The rawbmp element, on GstBaseTransform (GstVideoFilter cannot be used:
// GstVideoInfo has no layout for Bayer caps).
//
// A frame costs, besides the library call, one copy of the mosaic into the
// element's work buffer (3·W·H bytes, the room ProcessRawData needs, made
// when the caps are set and kept from frame to frame) and one pass that
// writes the bitmap, stored bottom-up as B, G, R, top row first into the
// output buffer, reordered for RGB and at the output's row stride.
//
// The library keeps process-wide state (the parameter word, the settings
// file, the thread count and the tuning values that persist from frame to
// frame) and runs one frame at a time. Every frame of every rawbmp element in
// the process therefore takes one lock, sets the parameter word, the settings
// file and the thread count of its own element, and runs under it.
#include "rawbmp_element.h"

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interface/host.h"
#include "rawbmp.h"

GST_DEBUG_CATEGORY_STATIC(gst_rawbmp_debug);
#define GST_CAT_DEFAULT gst_rawbmp_debug

namespace {

// The largest frame the library takes: W·H below 2^30.
constexpr uint64_t kPixelLimit = uint64_t{1} << 30;

// Caps of the template: the widths and heights the library could take at
// all; an odd size, or one whose product is too large, is refused when the
// caps are set, with a message that names it.
#define RAWBMP_SIZE_CAPS "width = (int) [ 2, 32768 ], height = (int) [ 2, 32768 ], framerate = (fraction) [ 0/1, MAX ]"

GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-bayer, format = (string) bggr, " RAWBMP_SIZE_CAPS));

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { BGR, RGB }, " RAWBMP_SIZE_CAPS));

enum {
  PROP_0,
  PROP_PROFILE,
  PROP_REGISTRY,
  PROP_THREADS,
  PROP_SETTINGS,
};

constexpr GstRawbmpProfile kDefaultProfile = GST_RAWBMP_PROFILE_INDOOR;
constexpr guint kDefaultThreads = 0;  // every CPU the process may run on

// The parameter word of a profile. Both have PARAM_FORCE_INTERNAL, so no
// frame of the element is handed to the outside library.
uint32_t ParameterWordOf(GstRawbmpProfile profile) {
  return profile == GST_RAWBMP_PROFILE_RGB ? (PARAM_FORCE_INTERNAL | PARAM_RGB_PROFILE)
                                           : PARAM_FORCE_INTERNAL;
}

}  // namespace

struct GstRawbmp {
  GstBaseTransform parent;

  // The properties, under the object lock; each frame reads them as it starts.
  GstRawbmpProfile profile;
  gchar* registry;  // nullptr: the library's own choice
  guint threads;    // every CPU when 0
  gchar* settings;  // tuning values by name, "Brightness=60,Contrast=90"; nullptr: none
  // Whether the frames have looked at the settings file the property names
  // (a file that cannot be read gets one warning per setting).
  gboolean registry_checked;

  // The negotiated format, from set_caps; used on the streaming thread.
  guint32 width;
  guint32 height;
  gboolean rgb;
  GstVideoInfo out_info;
  // The buffer ProcessRawData works in: 3·W·H bytes, the mosaic first.
  guint8* work;
  gsize work_size;
  // The size of the last caps refused, whose error has been posted: the
  // same caps come again with every sticky event pushed after them, and
  // one error is enough.
  gint refused_width;
  gint refused_height;
};

struct GstRawbmpClass {
  GstBaseTransformClass parent_class;
};

#define GST_RAWBMP(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_RAWBMP, GstRawbmp))

G_DEFINE_TYPE(GstRawbmp, gst_rawbmp, GST_TYPE_BASE_TRANSFORM)

GType gst_rawbmp_profile_get_type(void) {
  static gsize type = 0;
  static const GEnumValue values[] = {
      {GST_RAWBMP_PROFILE_INDOOR, "The Indoor tuning profile", "indoor"},
      {GST_RAWBMP_PROFILE_RGB, "The RGB tuning profile", "rgb"},
      {0, nullptr, nullptr},
  };
  if (g_once_init_enter(&type)) {
    GType registered = g_enum_register_static("GstRawbmpProfile", values);
    g_once_init_leave(&type, registered);
  }
  return static_cast<GType>(type);
}

namespace {

void FreeWork(GstRawbmp* self) {
  g_free(self->work);
  self->work = nullptr;
  self->work_size = 0;
  self->refused_width = 0;
  self->refused_height = 0;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstRawbmp* self = GST_RAWBMP(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_PROFILE:
      self->profile = static_cast<GstRawbmpProfile>(g_value_get_enum(value));
      break;
    case PROP_REGISTRY: {
      const gchar* path = g_value_get_string(value);
      g_free(self->registry);
      self->registry = (path != nullptr && path[0] != '\0') ? g_strdup(path) : nullptr;
      self->registry_checked = FALSE;
      break;
    }
    case PROP_THREADS:
      self->threads = g_value_get_uint(value);
      break;
    case PROP_SETTINGS: {
      const gchar* text = g_value_get_string(value);
      g_free(self->settings);
      self->settings = (text != nullptr && text[0] != '\0') ? g_strdup(text) : nullptr;
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstRawbmp* self = GST_RAWBMP(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_PROFILE:
      g_value_set_enum(value, self->profile);
      break;
    case PROP_REGISTRY:
      g_value_set_string(value, self->registry);
      break;
    case PROP_THREADS:
      g_value_set_uint(value, self->threads);
      break;
    case PROP_SETTINGS:
      g_value_set_string(value, self->settings);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject* object) {
  GstRawbmp* self = GST_RAWBMP(object);
  FreeWork(self);
  g_free(self->registry);
  self->registry = nullptr;
  g_free(self->settings);
  self->settings = nullptr;
  G_OBJECT_CLASS(gst_rawbmp_parent_class)->finalize(object);
}

// Bayer caps to raw video caps and back: the same size, frame rate and
// pixel aspect ratio.
GstCaps* TransformCaps(GstBaseTransform* base, GstPadDirection direction, GstCaps* caps,
                       GstCaps* filter) {
  GstCaps* result = gst_caps_new_empty();
  const guint count = gst_caps_get_size(caps);
  for (guint i = 0; i < count; ++i) {
    GstStructure* structure = gst_structure_copy(gst_caps_get_structure(caps, i));
    gst_structure_remove_fields(structure, "format", "colorimetry", "chroma-site", "interlace-mode",
                                "multiview-mode", "multiview-flags", nullptr);
    if (direction == GST_PAD_SINK) {
      gst_structure_set_name(structure, "video/x-raw");
      GValue formats = G_VALUE_INIT;
      GValue format = G_VALUE_INIT;
      gst_value_list_init(&formats, 2);
      g_value_init(&format, G_TYPE_STRING);
      g_value_set_static_string(&format, "BGR");
      gst_value_list_append_value(&formats, &format);
      g_value_set_static_string(&format, "RGB");
      gst_value_list_append_value(&formats, &format);
      g_value_unset(&format);
      gst_structure_take_value(structure, "format", &formats);
    } else {
      gst_structure_set_name(structure, "video/x-bayer");
      gst_structure_set(structure, "format", G_TYPE_STRING, "bggr", nullptr);
    }
    result = gst_caps_merge_structure(result, structure);
  }
  if (filter != nullptr) {
    GstCaps* both = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(result);
    result = both;
  }
  GST_DEBUG_OBJECT(base, "%" GST_PTR_FORMAT " -> %" GST_PTR_FORMAT, caps, result);
  return result;
}

// Bayer rows are padded to a multiple of 4 bytes, as GStreamer lays them out.
gsize DefaultBayerStride(guint32 width) { return GST_ROUND_UP_4(static_cast<gsize>(width)); }

gboolean TransformSize(GstBaseTransform* base, GstPadDirection direction, GstCaps*, gsize,
                       GstCaps* othercaps, gsize* othersize) {
  if (direction == GST_PAD_SINK) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, othercaps)) return FALSE;
    *othersize = GST_VIDEO_INFO_SIZE(&info);
  } else {
    const GstStructure* structure = gst_caps_get_structure(othercaps, 0);
    gint width = 0, height = 0;
    if (!gst_structure_get_int(structure, "width", &width) ||
        !gst_structure_get_int(structure, "height", &height) || width <= 0 || height <= 0)
      return FALSE;
    *othersize = DefaultBayerStride(static_cast<guint32>(width)) * static_cast<gsize>(height);
  }
  GST_LOG_OBJECT(base, "other size %" G_GSIZE_FORMAT, *othersize);
  return TRUE;
}

gboolean SetCaps(GstBaseTransform* base, GstCaps* incaps, GstCaps* outcaps) {
  GstRawbmp* self = GST_RAWBMP(base);
  const GstStructure* structure = gst_caps_get_structure(incaps, 0);
  gint width = 0, height = 0;
  if (!gst_structure_get_int(structure, "width", &width) ||
      !gst_structure_get_int(structure, "height", &height) || width <= 0 || height <= 0) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("No frame size in the caps %" GST_PTR_FORMAT, incaps),
                      (nullptr));
    return FALSE;
  }
  if (width == self->refused_width && height == self->refused_height) {
    GST_DEBUG_OBJECT(self, "%dx%d refused again", width, height);
    return FALSE;
  }
  const bool even = width % 2 == 0 && height % 2 == 0;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (!even || pixels >= kPixelLimit) {
    self->refused_width = width;
    self->refused_height = height;
  }
  if (!even) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                      ("Cannot process %dx%d frames: the width and the height must be even", width,
                       height),
                      (nullptr));
    return FALSE;
  }
  if (pixels >= kPixelLimit) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                      ("Cannot process %dx%d frames: %" G_GUINT64_FORMAT
                       " pixels, the most a frame can have is %" G_GUINT64_FORMAT,
                       width, height, pixels, kPixelLimit - 1),
                      (nullptr));
    return FALSE;
  }
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, outcaps)) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Cannot use the output caps %" GST_PTR_FORMAT, outcaps),
                      (nullptr));
    return FALSE;
  }
  const gsize needed = static_cast<gsize>(3 * pixels);
  if (self->work_size != needed) {
    FreeWork(self);
    self->work = static_cast<guint8*>(g_try_malloc(needed));
    if (self->work == nullptr) {
      GST_ELEMENT_ERROR(self, RESOURCE, FAILED,
                        ("Cannot allocate the %" G_GSIZE_FORMAT "-byte work buffer of a %dx%d frame",
                         needed, width, height),
                        (nullptr));
      return FALSE;
    }
    self->work_size = needed;
  }
  self->width = static_cast<guint32>(width);
  self->height = static_cast<guint32>(height);
  self->refused_width = 0;
  self->refused_height = 0;
  self->rgb = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_RGB;
  self->out_info = info;
  GST_DEBUG_OBJECT(self, "%dx%d frames to %s", width, height, self->rgb ? "RGB" : "BGR");
  return TRUE;
}

// Output buffers from a video buffer pool, with GstVideoMeta (and so the
// strides downstream asks for) when downstream takes it.
gboolean DecideAllocation(GstBaseTransform* base, GstQuery* query) {
  GstCaps* outcaps = nullptr;
  gst_query_parse_allocation(query, &outcaps, nullptr);
  GstVideoInfo info;
  if (outcaps == nullptr || !gst_video_info_from_caps(&info, outcaps)) return FALSE;

  GstBufferPool* pool = nullptr;
  guint size = static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)), min = 0, max = 0;
  const bool update = gst_query_get_n_allocation_pools(query) > 0;
  if (update) {
    guint proposed = 0;
    gst_query_parse_nth_allocation_pool(query, 0, &pool, &proposed, &min, &max);
    size = MAX(size, proposed);
  }
  if (pool == nullptr) pool = gst_video_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_set_params(config, outcaps, size, min, max);
  if (gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr))
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
  if (!gst_buffer_pool_set_config(pool, config)) {
    config = gst_buffer_pool_get_config(pool);
    if (!gst_buffer_pool_config_validate_params(config, outcaps, size, min, max) ||
        !gst_buffer_pool_set_config(pool, config)) {
      gst_object_unref(pool);
      GST_ERROR_OBJECT(base, "the output buffer pool takes no configuration for %" GST_PTR_FORMAT,
                       outcaps);
      return FALSE;
    }
  }
  if (update)
    gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
  else
    gst_query_add_allocation_pool(query, pool, size, min, max);
  gst_object_unref(pool);
  return GST_BASE_TRANSFORM_CLASS(gst_rawbmp_parent_class)->decide_allocation(base, query);
}

gboolean Stop(GstBaseTransform* base) {
  GstRawbmp* self = GST_RAWBMP(base);
  FreeWork(self);
  self->width = 0;
  self->height = 0;
  self->refused_width = 0;
  self->refused_height = 0;
  return TRUE;
}

// The mosaic rows of the input buffer, as its GstVideoMeta gives them, or
// else rows padded to 4 bytes; a buffer of exactly W·H bytes (frames read
// from a file of unpadded frames) has rows of W bytes.
struct InputRows {
  gsize offset;
  gint64 stride;  // as the meta says: it may be 0 or negative
};

InputRows InputRowsOf(GstBuffer* buffer, gsize size, guint32 width, guint32 height) {
  if (const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer))
    return InputRows{meta->offset[0], meta->stride[0]};
  if (size == static_cast<gsize>(width) * height) return InputRows{0, width};
  return InputRows{0, static_cast<gint64>(DefaultBayerStride(width))};
}

// The bytes, from the buffer's start, that height rows of width samples
// take at this offset and stride; false when the sum does not fit in a gsize
// (a meta's offset near the top of the range would wrap it to a small number).
bool BytesNeeded(const InputRows& rows, guint32 width, guint32 height, gsize* needed) {
  const gsize stride = static_cast<gsize>(rows.stride);
  gsize span = 0;
  return !__builtin_mul_overflow(stride, static_cast<gsize>(height - 1), &span) &&
         !__builtin_add_overflow(span, static_cast<gsize>(width), &span) &&
         !__builtin_add_overflow(rows.offset, span, needed);
}

// A settings file the library does not read (absent, unreadable, not a
// regular file, over its size limit) holds no keys: the frames get the
// built-in settings. Said once, at the first frame after the property named
// it, by the library's own test.
void CheckRegistry(GstRawbmp* self) {
  GST_OBJECT_LOCK(self);
  gchar* path = nullptr;
  if (!self->registry_checked && self->registry != nullptr) path = g_strdup(self->registry);
  self->registry_checked = TRUE;
  GST_OBJECT_UNLOCK(self);
  if (path == nullptr) return;
  std::string why;
  if (!rawbmp::host::CheckSettingsFile(path, why)) {
    GST_ELEMENT_WARNING(self, RESOURCE, OPEN_READ,
                        ("Cannot read the settings file %s (%s): the frames get the built-in settings", path,
                         why.c_str()),
                        (nullptr));
  }
  g_free(path);
}

// The settings text the element's `settings` lays over the settings file
// for a frame of its profile; false, with the error posted, when a name or a
// value is refused.
bool OverlayOf(GstRawbmp* self, std::string& overlay) {
  GST_OBJECT_LOCK(self);
  const std::string assignments = self->settings != nullptr ? self->settings : "";
  const bool rgb = self->profile == GST_RAWBMP_PROFILE_RGB;
  GST_OBJECT_UNLOCK(self);
  overlay.clear();
  std::string error;
  if (!rawbmp::host::TuningSettingsText(rgb, rawbmp::host::SplitTuningList(assignments), overlay, error)) {
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("Cannot use settings \"%s\": %s", assignments.c_str(), error.c_str()),
                      (nullptr));
    return false;
  }
  return true;
}

GstFlowReturn Transform(GstBaseTransform* base, GstBuffer* inbuf, GstBuffer* outbuf) {
  GstRawbmp* self = GST_RAWBMP(base);
  const guint32 width = self->width;
  const guint32 height = self->height;
  if (self->work == nullptr || width == 0) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("A frame arrived before its caps"), (nullptr));
    return GST_FLOW_NOT_NEGOTIATED;
  }
  std::string overlay;
  if (!OverlayOf(self, overlay)) return GST_FLOW_ERROR;

  GstMapInfo in;
  if (!gst_buffer_map(inbuf, &in, GST_MAP_READ)) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Cannot map the input buffer"), (nullptr));
    return GST_FLOW_ERROR;
  }
  // Every row must lie inside the buffer: a stride of at least the width,
  // and the last row's end, counted without wrapping, at most the size.
  const InputRows rows = InputRowsOf(inbuf, in.size, width, height);
  if (rows.stride < static_cast<gint64>(width)) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                      ("The buffer's rows are %" G_GINT64_FORMAT " bytes apart; a %ux%u frame needs rows of "
                       "at least %u bytes",
                       rows.stride, width, height, width),
                      (nullptr));
    gst_buffer_unmap(inbuf, &in);
    return GST_FLOW_ERROR;
  }
  gsize needed = 0;
  const bool countable = BytesNeeded(rows, width, height, &needed);
  if (!countable || in.size < needed) {
    gchar* need = countable ? g_strdup_printf("%" G_GSIZE_FORMAT, needed)
                            : g_strdup_printf("more than %" G_GSIZE_FORMAT, G_MAXSIZE);
    GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                      ("The buffer holds %" G_GSIZE_FORMAT " bytes; a %ux%u frame with rows of %" G_GINT64_FORMAT
                       " bytes from byte %" G_GSIZE_FORMAT " needs %s",
                       in.size, width, height, rows.stride, rows.offset, need),
                      (nullptr));
    g_free(need);
    gst_buffer_unmap(inbuf, &in);
    return GST_FLOW_ERROR;
  }
  const gsize mosaic = static_cast<gsize>(width) * height;
  const gsize stride = static_cast<gsize>(rows.stride);
  if (stride == width) {
    std::memcpy(self->work, in.data + rows.offset, mosaic);
  } else {
    for (guint32 y = 0; y < height; ++y)
      std::memcpy(self->work + static_cast<gsize>(y) * width, in.data + rows.offset + y * stride, width);
  }
  gst_buffer_unmap(inbuf, &in);

  GstVideoFrame out;
  if (!gst_video_frame_map(&out, &self->out_info, outbuf, GST_MAP_WRITE)) {
    GST_ELEMENT_ERROR(self, RESOURCE, WRITE, ("Cannot map the output buffer"), (nullptr));
    return GST_FLOW_ERROR;
  }
  guint8* const destination = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0));
  const gsize out_stride = static_cast<gsize>(GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0));

  CheckRegistry(self);
  int32_t processed = 0;
  {
    // The library's own lock, which its calls below take again, keeps this
    // element's word, file and thread count with its frame.
    rawbmp::host::LibraryLock frame;
    GST_OBJECT_LOCK(self);
    const uint32_t word = ParameterWordOf(self->profile);
    rawbmp::host::SetSettingsFilePath(self->registry);
    rawbmp::host::SetSettingsOverlay(overlay);
    rawbmp::host::SetFrameThreads(self->threads);
    GST_OBJECT_UNLOCK(self);
    SetParameters(&word);
    processed = ProcessRawData(self->work, static_cast<uint32_t>(self->work_size), width, height);
    rawbmp::host::SetSettingsOverlay(std::string());
    // The output rows in bands, on the frame's threads (the library's
    // workers, which only one frame uses at a time).
    if (processed == 1) {
      rawbmp::host::WritePicture(self->work, destination, out_stride, width, height, self->rgb != FALSE);
    }
  }
  if (processed != 1) {
    gst_video_frame_unmap(&out);
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("The library refused the %ux%u frame", width, height),
                      ("ProcessRawData returned %d", processed));
    return GST_FLOW_ERROR;
  }
  gst_video_frame_unmap(&out);
  return GST_FLOW_OK;
}

}  // namespace

static void gst_rawbmp_class_init(GstRawbmpClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* transform_class = GST_BASE_TRANSFORM_CLASS(klass);

  GST_DEBUG_CATEGORY_INIT(gst_rawbmp_debug, "rawbmp", 0, "rawbmp Bayer to BGR/RGB");

  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;

  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                              GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      object_class, PROP_PROFILE,
      g_param_spec_enum("profile", "Profile",
                        "The tuning profile of the frames: indoor or rgb (parameter word 0x1000000 "
                        "or 0x1200000); a change takes effect at the next frame",
                        GST_TYPE_RAWBMP_PROFILE, kDefaultProfile, flags));
  g_object_class_install_property(
      object_class, PROP_REGISTRY,
      g_param_spec_string("registry", "Settings file",
                          "The settings file (.reg) the frames read their tuning from; unset or "
                          "empty: $RAWBMP_REGISTRY, else /etc/rawbmp/registry.reg. A change takes "
                          "effect at the next frame",
                          nullptr, flags));
  g_object_class_install_property(
      object_class, PROP_THREADS,
      g_param_spec_uint("threads", "Threads",
                        "The threads each frame runs on; 0: every CPU the process may run on "
                        "(the output is the same for any count)",
                        0, rawbmp::host::kMaxFrameThreads, kDefaultThreads, flags));
  g_object_class_install_property(
      object_class, PROP_SETTINGS,
      g_param_spec_string("settings", "Tuning settings",
                          "Tuning values by name for the profile in use, in decimal, laid over the "
                          "settings file: \"Brightness=60,Contrast=90\". The names and ranges are "
                          "those of rawbmp convert --set; a name the profile lacks or a value out of "
                          "range stops the stream with an error naming the valid ones. A change takes "
                          "effect at the next frame",
                          nullptr, flags));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Bayer BGGR to BGR/RGB (rawbmp)", "Filter/Converter/Video",
      "Turns raw 8-bit BGGR Bayer frames into 24-bit BGR or RGB frames with rawbmp's whole "
      "pipeline: demosaicking, black levels, white balance, color matrix, sharpening, gamma",
      "rawbmp maintainers");
  gst_type_mark_as_plugin_api(GST_TYPE_RAWBMP_PROFILE, static_cast<GstPluginAPIFlags>(0));

  transform_class->transform_caps = TransformCaps;
  transform_class->transform_size = TransformSize;
  transform_class->set_caps = SetCaps;
  transform_class->decide_allocation = DecideAllocation;
  transform_class->stop = Stop;
  transform_class->transform = Transform;
  transform_class->passthrough_on_same_caps = FALSE;
}

static void gst_rawbmp_init(GstRawbmp* self) {
  self->profile = kDefaultProfile;
  self->registry = nullptr;
  self->registry_checked = FALSE;
  self->threads = kDefaultThreads;
  self->settings = nullptr;
  self->width = 0;
  self->height = 0;
  self->rgb = FALSE;
  gst_video_info_init(&self->out_info);
  self->work = nullptr;
  self->work_size = 0;
}
