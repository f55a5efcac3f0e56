// vantrasrc: the first camera that the Camera SDK lists, as a live GStreamer
// source with a "color" and a "depth" pad.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_VANTRA_SRC (gst_vantra_src_get_type())
G_DECLARE_FINAL_TYPE(GstVantraSrc, gst_vantra_src, GST, VANTRA_SRC, GstElement)

G_END_DECLS
