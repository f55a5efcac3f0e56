// The camera's stream profiles as GStreamer caps: what each of the element's
// pads offers, and the profile that a pad takes for what downstream accepts.
#pragma once

#include <gst/gst.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "vantra_sdk.h"

enum class PadKind { color, depth };

struct StreamProfile {
    vt_stream_profile* handle = nullptr;
    vt_format format = VT_FORMAT_YUYV;
    uint32_t width = 0, height = 0, fps = 0;
};

// The caps of this profile's frames on that pad: MJPG as image/jpeg, YUYV and
// YUY2 colour as YUY2, 16-bit samples (Y16, Y12, and YUYV or YUY2 depth) as
// GRAY16 in the machine's byte order, Y8 as GRAY8; null when the pad carries
// no such format.
GstCaps* profile_caps(const StreamProfile& profile, PadKind pad);

// Every caps that the pad may carry, whatever the camera: its template.
GstCaps* pad_template_caps(PadKind pad);

// The caps of all the profiles that the pad can carry, in the camera's order.
GstCaps* offered_caps(const std::vector<StreamProfile>& profiles, PadKind pad);

// The profile that the pad takes: the preferred one when downstream accepts
// it, else the first of the list that downstream accepts; -1 when it accepts
// none. A null downstream accepts anything.
int pick_profile(const std::vector<StreamProfile>& profiles, PadKind pad, int preferred,
                 GstCaps* downstream);

// "MJPG 1280x720 at 30 fps, MJPG 640x480 at 30 fps" for messages: the
// profiles that the pad can carry.
std::string offered_text(const std::vector<StreamProfile>& profiles, PadKind pad);

// The bytes that a raw frame of these caps fills when its rows are packed
// without padding; 0 for caps that are not raw video (image/jpeg).
gsize packed_frame_size(GstCaps* caps);
