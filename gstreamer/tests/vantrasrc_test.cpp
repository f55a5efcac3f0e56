// The element vantrasrc in this process: the built plugin loaded, the element
// run in pipelines that end in appsinks, on the simulated camera, each test
// with its own scenario, trace and statistics.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <memory>

#include "sdk_sets.h"
#include "vantra_sdk.h"

namespace {

// Deleter for the unique_ptr aliases below; its overloads pick the matching unref, so a pulled
// sample or popped message is released when its owner goes out of scope or a vector of them is
// cleared.
struct Unref {
    void operator()(GstSample* p) const { gst_sample_unref(p); }
    void operator()(GstMessage* p) const { gst_message_unref(p); }
};
using Sample = std::unique_ptr<GstSample, Unref>;
using Message = std::unique_ptr<GstMessage, Unref>;

// Runs once around all tests: it initialises GStreamer and loads the built plugin from
// VANTRASRC_PLUGIN, so that gst_parse_launch can find vantrasrc, and it deinitialises GStreamer
// after the last test.
class GstRuntime : public ::testing::Environment {
    void SetUp() override {
        // A critical (a bad call, an event out of order) ends the test program.
        g_log_set_always_fatal((GLogLevelFlags)(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
        gst_init(nullptr, nullptr);
        GError* error = nullptr;
        GstPlugin* plugin = gst_plugin_load_file(VANTRASRC_PLUGIN, &error);
        // The streamed message is evaluated only when the assertion fails, so error is read only
        // when the load returned null.
        ASSERT_NE(plugin, nullptr) << error->message;
        gst_object_unref(plugin);
    }
    void TearDown() override { gst_deinit(); }
};
// Registering during static initialisation puts the environment in place before the tests run;
// gtest owns the object from then on.
const auto* const runtime = ::testing::AddGlobalTestEnvironment(new GstRuntime);

std::string sink(const std::string& pad, const std::string& caps = "") {
    return " src." + pad + " ! " + (caps.empty() ? "" : caps + " ! ") + "appsink name=" + pad +
           " sync=false async=false wait-on-eos=false";
}
// Both pads are linked with no caps filter, so each pad's profile is the element's own choice.
const std::string kBoth = sink("color") + sink("depth");

// Copies the bytes out, so they can be compared with the SDK's frames after the sample is gone.
std::string bytes_of(GstSample* sample) {
    GstMapInfo map;
    gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ);
    std::string bytes((const char*)map.data, map.size);
    gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    return bytes;
}

// An error's or warning's text, and the SDK's report in its details when it
// has one: "text | function(args): message (type)".
std::string report(GstMessage* m) {
    // pop returns null on timeout; returning text makes the EXPECT_EQ fail readably instead of
    // crashing.
    if (m == nullptr) return "no message";
    GError* error = nullptr;
    const GstStructure* d = nullptr;
    bool is_error = GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR;
    is_error ? gst_message_parse_error(m, &error, nullptr)
             : gst_message_parse_warning(m, &error, nullptr);
    is_error ? gst_message_parse_error_details(m, &d) : gst_message_parse_warning_details(m, &d);
    std::string text = error->message;
    g_error_free(error);
    int type = -1;
    // Errors posted without the SDK's details structure, such as negotiation errors, compare on
    // their text alone.
    if (d == nullptr || !gst_structure_get_int(d, "type", &type)) return text;
    return text + " | " + gst_structure_get_string(d, "function") + "(" +
           gst_structure_get_string(d, "args") + "): " + gst_structure_get_string(d, "message") +
           " (" + std::to_string(type) + ")";
}

// Counts this process's threads as the entries of /proc/self/task, less "." and "..".
int thread_count() {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    while (readdir(d) != nullptr) n++;
    closedir(d);
    return n - 2;
}

// Each test has its own scratch directory and at most one pipeline at a time; launch closes the
// previous one.
class Vantrasrc : public ::testing::Test {
  protected:
    // The pipeline goes to NULL before the simulator variables are removed, so the next test
    // starts without them.
    void TearDown() override {
        close();
        for (const char* v : {"VANTRA_SIM_SCENARIO", "VANTRA_SIM_TRACE", "VANTRA_SIM_STATS"}) {
            unsetenv(v);
        }
    }
    // A pipeline with vantrasrc named src, on the scenario ("" for the default camera).
    void launch(const std::string& scenario, const std::string& rest, int num_buffers = -1) {
        // The close comes before the removal: the stats read later must come from this launch's
        // SDK pipeline, not an earlier one.
        close();
        std::remove(dir.path("stats.json").c_str());
        // Without a scenario the variable must be absent, so the default camera is used rather
        // than the last scenario.
        unsetenv("VANTRA_SIM_SCENARIO");
        for (const auto& e : dir.sim_env()) setenv(e.first.c_str(), e.second.c_str(), 1);
        // A file of its own each time: the SDK takes a new scenario when the variable changes.
        std::string file = "scenario" + std::to_string(++launches) + ".json";
        if (!scenario.empty()) setenv("VANTRA_SIM_SCENARIO", dir.write(file, scenario).c_str(), 1);
        // rest starts with a space, so it follows the element directly; num-buffers -1 means no
        // end.
        std::string text = "vantrasrc name=src num-buffers=" + std::to_string(num_buffers) + rest;
        pipeline = gst_parse_launch(text.c_str(), nullptr);
        ASSERT_NE(pipeline, nullptr) << text;
        bus = gst_element_get_bus(pipeline);
    }
    // Does nothing when no pipeline exists, so both TearDown and launch may call it; the change to
    // NULL must complete at once.
    void close() {
        if (pipeline == nullptr) return;
        EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
        pipeline = nullptr;
    }
    GstStateChangeReturn set(GstState state) { return gst_element_set_state(pipeline, state); }
    // A live source answers PAUSED with NO_PREROLL; any other answer, ASYNC or FAILURE, counts as
    // a failed start.
    bool play() {
        return set(GST_STATE_PAUSED) == GST_STATE_CHANGE_NO_PREROLL &&
               set(GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    // gst_bin_get_by_name adds a reference; dropping it at once gives a borrowed pointer, valid
    // while the pipeline lives.
    GstElement* element(const char* name) {
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
        gst_object_unref(e);  // the pipeline holds it
        return e;
    }
    // The caps of the appsink's next sample.
    std::string caps_of(const char* name) {
        std::vector<Sample> s = pull(name, 1);
        if (s.empty()) return "no sample";
        gchar* text = gst_caps_to_string(gst_sample_get_caps(s[0].get()));
        std::string caps = text;
        g_free(text);
        return caps;
    }
    // The appsink's next samples; fewer when it reaches EOS first.
    std::vector<Sample> pull(const char* name, int count) {
        std::vector<Sample> samples;
        for (int i = 0; i < count; i++) {
            // Each pull waits up to 20 s; null means a timeout or EOS, and either ends the loop.
            Sample s(gst_app_sink_try_pull_sample(GST_APP_SINK(element(name)), 20 * GST_SECOND));
            if (s == nullptr) break;
            samples.push_back(std::move(s));
        }
        return samples;
    }
    // types is a GstMessageType bitmask; messages of other types that come first are taken off the
    // bus and dropped.
    Message pop(int types) {
        return Message(gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, (GstMessageType)types));
    }
    // Every set and frame released, the SDK's pipeline deleted.
    void expect_all_released() {
        nlohmann::json stats = dir.stats();
        // The SDK writes its stats only when its pipeline is deleted; until then stats() is not an
        // object.
        ASSERT_TRUE(stats.is_object()) << "the SDK's pipeline was not deleted";
        EXPECT_EQ(stats["leaked_framesets"], 0);
        EXPECT_EQ(stats["leaked_frames"], 0);
    }

    harness::Scratch dir;
    GstElement* pipeline = nullptr;
    GstBus* bus = nullptr;
    int launches = 0;
};

TEST_F(Vantrasrc, DownstreamCapsChooseTheProfile) {
    // With no constraint, colour takes MJPG 1280x720 at 30 fps and depth takes its preferred
    // format, shown as GRAY16_LE.
    launch("", kBoth);
    ASSERT_TRUE(play());
    EXPECT_EQ(caps_of("color"),
              "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)30/1");
    EXPECT_EQ(caps_of("depth"),
              "video/x-raw, format=(string)GRAY16_LE, width=(int)640, height=(int)480, "
              "framerate=(fraction)30/1");
    // YUY2 at width 640 leaves only YUYV 640x480 at 60 fps, and GRAY8 gives depth 640x480 at 30
    // fps.
    launch("",
           sink("color", "video/x-raw,format=YUY2,width=640") +
               sink("depth", "video/x-raw,format=GRAY8"),
           1);
    ASSERT_TRUE(play());
    EXPECT_EQ(caps_of("color"),
              "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, "
              "framerate=(fraction)60/1");
    EXPECT_EQ(caps_of("depth"),
              "video/x-raw, format=(string)GRAY8, width=(int)640, height=(int)480, "
              "framerate=(fraction)30/1");
    // What the camera does not offer fails, naming what it offers.
    launch("", sink("color", "video/x-raw,format=GRAY8"));
    // Profiles are chosen in READY -> PAUSED, so this change fails and the error lists every
    // colour profile of the default camera.
    EXPECT_EQ(set(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(report(pop(GST_MESSAGE_ERROR).get()),
              "The camera offers no colour stream that downstream accepts; it offers "
              "YUYV 1280x720 at 30 fps, MJPG 1280x720 at 15 fps, MJPG 1280x720 at 60 fps, "
              "MJPG 1280x720 at 30 fps, MJPG 1920x1080 at 30 fps, YUYV 640x480 at 60 fps, "
              "MJPG 640x480 at 30 fps");
}

// Each set is one buffer on each pad, the SDK's bytes, stamped alike; EOS after num-buffers.
TEST_F(Vantrasrc, BuffersAreTheSdksFramesStampedAlike) {
    // The colour and depth bytes of the scenario's first four sets, for a byte-by-byte comparison.
    std::vector<SdkSet> sdk = sdk_sets(dir, kOneProfileCamera, 4);
    launch(kOneProfileCamera, kBoth, 4);
    ASSERT_TRUE(play());
    // Asking for five checks that EOS comes after exactly num-buffers=4 sets.
    std::vector<Sample> color = pull("color", 5), depth = pull("depth", 5);
    ASSERT_EQ(color.size(), 4u);
    ASSERT_EQ(depth.size(), 4u);
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(element("depth"))));
    // One set at 30 fps lasts 1 s / 30 = 33333333 ns.
    GstClockTime last = 0, frame = gst_util_uint64_scale_int(GST_SECOND, 1, 30);
    for (size_t i = 0; i < 4; i++) {
        GstBuffer* c = gst_sample_get_buffer(color[i].get());
        GstBuffer* d = gst_sample_get_buffer(depth[i].get());
        EXPECT_TRUE(bytes_of(color[i].get()) == sdk[i].color) << "colour " << i;
        EXPECT_TRUE(bytes_of(depth[i].get()) == sdk[i].depth) << "depth " << i;
        EXPECT_EQ(GST_BUFFER_PTS(c), GST_BUFFER_PTS(d));
        // Each PTS is the running time at which its set arrived, so PTS values rise strictly from
        // set to set.
        EXPECT_TRUE(i == 0 || GST_BUFFER_PTS(c) > last);
        last = GST_BUFFER_PTS(c);
        EXPECT_EQ(GST_BUFFER_DURATION(c), frame);
        EXPECT_EQ(GST_BUFFER_OFFSET(d), i);
    }
    GstQuery* latency = gst_query_new_latency();
    GstPad* pad = gst_element_get_static_pad(element("src"), "depth");
    ASSERT_TRUE(gst_pad_query(pad, latency));
    gst_object_unref(pad);
    gboolean live = FALSE;
    GstClockTime min = 0;
    gst_query_parse_latency(latency, &live, &min, nullptr);
    gst_query_unref(latency);
    EXPECT_TRUE(live);
    EXPECT_EQ(min, frame);
    // The samples still hold buffers after close; these buffers keep the SDK pipeline alive, so no
    // stats exist until the last sample is released.
    close();
    color.clear();
    EXPECT_TRUE(dir.stats().is_null()) << "the SDK's pipeline went before the last buffer";
    depth.clear();
    expect_all_released();
}

// GStreamer's rows of 318 grey pixels end on a 4-byte boundary: copied, padded with zeros.
TEST_F(Vantrasrc, RowsThatGStreamerPadsAreCopied) {
    const char* camera = R"({"devices": [{"profiles": {"depth": [{"format": "Y8", "width": 318,
        "height": 4, "fps": 30}]}}], "stream": {"realtime": false}})";
    std::vector<SdkSet> sdk = sdk_sets(dir, camera, 1);
    launch(camera, sink("depth"), 1);
    ASSERT_TRUE(play());
    std::vector<Sample> s = pull("depth", 1);
    ASSERT_EQ(s.size(), 1u);
    std::string got = bytes_of(s[0].get()), rows;
    // GStreamer rounds 318 up to the multiple of four 320, so four rows take 1280 bytes.
    ASSERT_EQ(got.size(), 320u * 4);
    for (size_t y = 0; y < 4; y++) {
        rows += got.substr(y * 320, 318);
        EXPECT_EQ(got.substr(y * 320 + 318, 2), std::string(2, '\0'));
    }
    EXPECT_TRUE(rows == sdk[0].depth);
}

TEST_F(Vantrasrc, SdkFailuresAreErrorsOnTheBus) {
    // With no device, the camera fails to open in NULL -> READY, with the SDK type 4.
    launch(R"({"devices": []})", kBoth);
    EXPECT_EQ(set(GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(report(pop(GST_MESSAGE_ERROR).get()),
              "Device not found | vt_create_pipeline(): no camera is connected (4)");

    // The fourth wait fails, so three sets reach each sink before the error and EOS end the pulls.
    launch(R"({"stream": {"realtime": false}, "faults": [{"call": "vt_pipeline_wait_for_frames",
               "nth": 4, "message": "the camera was unplugged", "type": 4}]})",
           kBoth);
    ASSERT_TRUE(play());
    EXPECT_EQ(pull("color", 5).size(), 3u);
    EXPECT_EQ(pull("depth", 5).size(), 3u);
    // The 100 in the arguments is the element's wait timeout in milliseconds.
    EXPECT_EQ(report(pop(GST_MESSAGE_ERROR).get()),
              "vt_pipeline_wait_for_frames failed: the camera was unplugged | "
              "vt_pipeline_wait_for_frames(pipeline, 100): the camera was unplugged (4)");
    close();
    expect_all_released();
}

TEST_F(Vantrasrc, IncompleteSetsAreDroppedAndCounted) {
    // The pattern repeats every five sets, and only "both" is a whole set. Sets 0, 5 and 10 are
    // pushed, and num-buffers=3 ends the stream after set 10, with sets 1-4 and 6-9 dropped.
    launch(R"({"stream": {"realtime": false, "pattern": ["both", "color_only", "depth_only",
               "empty", "truncated_depth"]}})",
           kBoth, 3);
    ASSERT_TRUE(play());
    std::vector<Sample> color = pull("color", 4), depth = pull("depth", 4);
    EXPECT_EQ(color.size(), 3u);
    EXPECT_EQ(depth.size(), 3u);
    guint64 dropped = 0;
    g_object_get(element("src"), "dropped-sets", &dropped, nullptr);
    EXPECT_EQ(dropped, 8u);  // all but sets 0, 5 and 10
}

// Frames held downstream fill the SDK's pool of four: the camera stalls until they go.
TEST_F(Vantrasrc, StallIsWarnedAndSoIsTheReturn) {
    // No sample is pulled, so the appsinks hold frames; with four held, the camera stops and the
    // element warns after 1 s.
    launch(R"({"stream": {"frame_pool": 4}})", kBoth);
    ASSERT_TRUE(play());
    EXPECT_EQ(report(pop(GST_MESSAGE_WARNING | GST_MESSAGE_ERROR).get()),
              "No frame set has come from the camera for 1 s; still waiting");
    std::vector<Sample> held = pull("color", 2), depth = pull("depth", 2);
    ASSERT_EQ(held.size() + depth.size(), 4u);
    // Releasing the held samples returns their frames to the pool, so sets flow again and the
    // element posts the return warning.
    held.clear();
    depth.clear();
    // rfind(prefix, 0) == 0 tests only the prefix, because the stall time in the text varies.
    EXPECT_EQ(report(pop(GST_MESSAGE_WARNING | GST_MESSAGE_ERROR).get())
                  .rfind("Frame sets come from the camera again, after ", 0),
              0u);
    EXPECT_EQ(pull("color", 1).size(), 1u);
}

// State changes up, down and back, many times, and EOS sent to the
// pipeline: no frame kept, no thread left, the camera still there.
TEST_F(Vantrasrc, StateCyclesLeaveNothingBehind) {
    // Baseline thread count, taken after the second round; each later round must come back to it
    // or below.
    int threads = 0;
    for (int round = 0; round < 8; round++) {
        launch("", kBoth);
        ASSERT_TRUE(play());
        // READY stops the streaming thread and the SDK pipeline, and the following PAUSED starts
        // them again; the return values are not checked.
        for (GstState s : {GST_STATE_PAUSED, GST_STATE_READY, GST_STATE_PAUSED, GST_STATE_PLAYING})
            set(s);
        ASSERT_EQ(pull("depth", 1).size(), 1u);
        // The element takes this EOS through its send_event, and its thread pushes EOS on both
        // pads; the pipeline posts EOS once both sinks have it.
        gst_element_send_event(pipeline, gst_event_new_eos());
        ASSERT_EQ(GST_MESSAGE_TYPE(pop(GST_MESSAGE_EOS | GST_MESSAGE_ERROR).get()),
                  GST_MESSAGE_EOS);
        close();
        expect_all_released();
        if (round == 1) threads = thread_count();
        if (round > 1) {  // the threads of a round end with it
            // Threads may end after close returns, so the check waits instead of counting once.
            EXPECT_TRUE(harness::wait_until([&] { return thread_count() <= threads; }));
        }
    }
}

}  // namespace
