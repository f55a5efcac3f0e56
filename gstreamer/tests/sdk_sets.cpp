/*
 * Reads frame sets straight from the simulated SDK. The scenario is set through environment
 * variables, a pipeline is started on each sensor's first profile, and the bytes of each set's
 * colour and depth frames are copied. A single error pointer runs through the calls, so the first
 * failure ends the reading.
 */
#include "sdk_sets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "vantra_sdk.h"

const char* const kOneProfileCamera = R"({ "devices": [ { "name": "Test camera", "profiles": {
    "depth": [ {"format": "Y16", "width": 640, "height": 480, "fps": 30} ],
    "color": [ {"format": "MJPG", "width": 1280, "height": 720, "fps": 30} ] } } ],
  "stream": { "realtime": false } })";

std::vector<SdkSet> sdk_sets(const harness::Scratch& dir, const std::string& scenario, int count) {
    setenv("VANTRA_SIM_SCENARIO", dir.write("sdk-scenario.json", scenario).c_str(), 1);
    setenv("VANTRA_SIM_TRACE", dir.path("sdk-trace.txt").c_str(), 1);
    unsetenv("VANTRA_SIM_STATS");
    vt_error* e = nullptr;
    vt_pipeline* pipeline = vt_create_pipeline(&e);
    vt_config* config = vt_create_config(&e);
    for (vt_sensor_type sensor : {VT_SENSOR_COLOR, VT_SENSOR_DEPTH}) {
        uint32_t n = 0;
        vt_stream_profile** list = vt_pipeline_get_stream_profiles(pipeline, sensor, &n, &e);
        // With kOneProfileCamera, list[0] is MJPG 1280x720 for colour and Y16 640x480 for depth.
        if (e == nullptr) vt_config_enable_stream(config, list[0], &e);
    }
    if (e == nullptr) vt_pipeline_start_with_config(pipeline, config, &e);
    std::vector<SdkSet> sets;
    while (e == nullptr && (int)sets.size() < count) {
        vt_frame* set = vt_pipeline_wait_for_frames(pipeline, 10000, &e);
        SdkSet copy;
        for (std::string* field : {&copy.color, &copy.depth}) {
            // One loop body fills both fields, and which field the pointer names picks the frame
            // taken from the set.
            vt_frame* f = field == &copy.color ? vt_frame_set_color_frame(set, &e)
                                               : vt_frame_set_depth_frame(set, &e);
            if (e == nullptr) {
                field->assign((const char*)vt_frame_data(f, &e), vt_frame_data_size(f, &e));
            }
            if (f != nullptr) vt_delete_frame(f, &e);
        }
        if (set != nullptr) vt_delete_frame_set(set, &e);
        sets.push_back(copy);
    }
    // Any error becomes a test failure here; the pipeline is still stopped and deleted afterwards.
    EXPECT_EQ(e, nullptr) << vt_error_message(e);
    vt_pipeline_stop(pipeline, &e);
    vt_delete_pipeline(pipeline, &e);
    return sets;
}
