/*
 * Picks a stream profile from a sensor's list: find_profile scans for the first entry with an
 * accepted format at exactly 30 fps, else falls back to entry 0. choose_profile wraps it and
 * passes any SDK error on to check_error.
 */
#include "profile_choice.h"

#include "check_error.h"

vt_stream_profile* find_profile(vt_stream_profile** profiles, uint32_t count,
                                const std::vector<vt_format>& formats, vt_error** error) {
    for (uint32_t i = 0; i < count; i++) {
        vt_format format = vt_stream_profile_format(profiles[i], error);
        if (*error != nullptr) return nullptr;
        uint32_t fps = vt_stream_profile_fps(profiles[i], error);
        if (*error != nullptr) return nullptr;
        for (vt_format accepted : formats) {
            // With formats {MJPG} and entries [YUYV 30, MJPG 15, MJPG 30], the third entry is
            // returned, because the frame rate must match as well as the format.
            if (format == accepted && fps == 30) return profiles[i];
        }
    }
    return profiles[0];
}

vt_stream_profile* choose_profile(vt_stream_profile** profiles, uint32_t count,
                                  const std::vector<vt_format>& formats) {
    // Starts null because find_profile tests *error after each read, so a leftover value would end
    // the scan at once.
    vt_error* error = nullptr;
    vt_stream_profile* profile = find_profile(profiles, count, formats, &error);
    check_error(error);
    return profile;
}
