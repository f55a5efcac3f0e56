// The plugin "vantra": the element vantrasrc.
#include <gst/gst.h>

#include "vantrasrc.h"

#define PACKAGE "vantra-sdk"

GST_DEBUG_CATEGORY(vantrasrc_debug);

static gboolean plugin_init(GstPlugin* plugin) {
    // The category is created before the element is registered, so vantrasrc_debug, which
    // camera_pipeline.cpp declares extern, is ready before any element logs.
    GST_DEBUG_CATEGORY_INIT(vantrasrc_debug, "vantrasrc", 0, "Vantra camera source");
    // With GST_RANK_NONE, autoplugging never picks the element, so it is used only when named.
    return gst_element_register(plugin, "vantrasrc", GST_RANK_NONE, GST_TYPE_VANTRA_SRC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vantra,
                  "The Vantra depth camera through its Camera SDK", plugin_init, VANTRA_VERSION,
                  "Proprietary", PACKAGE, "https://vantra.invalid/")
