/*
 * Turns the SDK's stream profiles into GStreamer caps for each pad. raw_format alone decides which
 * formats a pad carries, and the other functions build on it so that they agree. packed_frame_size
 * derives the unpadded byte size of a raw frame from negotiated caps.
 */
#include "stream_caps.h"

#include <gst/video/video.h>

#include "recording_format.h"

#if G_BYTE_ORDER == G_LITTLE_ENDIAN
// The 16-bit grey name follows the host byte order, so samples are described as they lie in
// memory.
#define GRAY16 "GRAY16_LE"
#else
#define GRAY16 "GRAY16_BE"
#endif

namespace {

// The raw format name of frames of this format on that pad, "" for JPEG and
// null when the pad carries no such format.
const char* raw_format(vt_format format, PadKind pad) {
    switch (format) {
        case VT_FORMAT_MJPG:
            return pad == PadKind::color ? "" : nullptr;
        case VT_FORMAT_YUYV:
        case VT_FORMAT_YUY2:
            // On the depth pad YUYV and YUY2 pass as 16-bit grey, which is two bytes a pixel, the
            // same as YUY2.
            return pad == PadKind::color ? "YUY2" : GRAY16;
        case VT_FORMAT_Y16:
        case VT_FORMAT_Y12:
            return GRAY16;
        case VT_FORMAT_Y8:
            return "GRAY8";
    }
    return nullptr;
}

}  // namespace

GstCaps* profile_caps(const StreamProfile& profile, PadKind pad) {
    const char* format = raw_format(profile.format, pad);
    // A zero size or rate would fall outside the template's [1,MAX] ranges, and values above
    // G_MAXINT would wrap in the int casts below, so such profiles are refused like unknown
    // formats.
    if (format == nullptr || profile.width == 0 || profile.height == 0 || profile.fps == 0 ||
        profile.width > G_MAXINT || profile.height > G_MAXINT || profile.fps > G_MAXINT) {
        return nullptr;
    }
    GstCaps* caps = *format == '\0' ? gst_caps_new_empty_simple("image/jpeg")
                                    : gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                                          format, nullptr);
    gst_caps_set_simple(caps, "width", G_TYPE_INT, (int)profile.width, "height", G_TYPE_INT,
                        (int)profile.height, "framerate", GST_TYPE_FRACTION, (int)profile.fps, 1,
                        nullptr);
    return caps;
}

GstCaps* pad_template_caps(PadKind pad) {
    const char* text =
        pad == PadKind::color
            ? "image/jpeg, width=(int)[1,MAX], height=(int)[1,MAX], framerate=(fraction)[1/1,MAX]; "
              "video/x-raw, format=(string){ YUY2, GRAY8, " GRAY16
              " }, width=(int)[1,MAX], "
              "height=(int)[1,MAX], framerate=(fraction)[1/1,MAX]"
            : "video/x-raw, format=(string){ " GRAY16
              ", GRAY8 }, width=(int)[1,MAX], "
              "height=(int)[1,MAX], framerate=(fraction)[1/1,MAX]";
    return gst_caps_from_string(text);
}

GstCaps* offered_caps(const std::vector<StreamProfile>& profiles, PadKind pad) {
    GstCaps* all = gst_caps_new_empty();
    for (const StreamProfile& profile : profiles) {
        GstCaps* caps = profile_caps(profile, pad);
        // gst_caps_merge takes both references and returns the result, so all must be reassigned;
        // structures already expressed are not repeated.
        if (caps != nullptr) all = gst_caps_merge(all, caps);
    }
    return all;
}

int pick_profile(const std::vector<StreamProfile>& profiles, PadKind pad, int preferred,
                 GstCaps* downstream) {
    // The profile counts only if the pad carries it and its caps share a value with downstream's;
    // the temporary caps are unreffed after the check.
    auto accepted = [&](int i) {
        GstCaps* caps = profile_caps(profiles[i], pad);
        if (caps == nullptr) return false;
        bool ok = downstream == nullptr || gst_caps_can_intersect(caps, downstream);
        gst_caps_unref(caps);
        return ok;
    };
    // A negative or out-of-range preferred index, such as -1, skips straight to the scan in camera
    // order.
    if (preferred >= 0 && preferred < (int)profiles.size() && accepted(preferred)) {
        return preferred;
    }
    for (int i = 0; i < (int)profiles.size(); i++) {
        if (accepted(i)) return i;
    }
    return -1;
}

std::string offered_text(const std::vector<StreamProfile>& profiles, PadKind pad) {
    std::string text;
    for (const StreamProfile& profile : profiles) {
        if (raw_format(profile.format, pad) == nullptr) continue;
        if (!text.empty()) text += ", ";
        text += vtrec::profile_text(profile.format, profile.width, profile.height, profile.fps);
    }
    return text.empty() ? "nothing" : text;
}

gsize packed_frame_size(GstCaps* caps) {
    GstVideoInfo info;
    // gst_video_info_from_caps fails on unfixed caps, which also yields 0.
    if (!gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-raw") ||
        !gst_video_info_from_caps(&info, caps)) {
        return 0;
    }
    // Width times height times the pixel stride of plane 0: 640x480 GRAY16 gives 640*480*2 =
    // 614400. The cast to gsize comes first so the product is not computed in int.
    return (gsize)GST_VIDEO_INFO_WIDTH(&info) * GST_VIDEO_INFO_HEIGHT(&info) *
           GST_VIDEO_FORMAT_INFO_PSTRIDE(info.finfo, 0);
}
