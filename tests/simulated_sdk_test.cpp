// The simulated Camera SDK, called in-process: handle checks, scenarios,
// faults, streaming, trace and statistics.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "harness.h"
#include "sim_fixture.h"
#include "vantra_sdk.h"
#include "vantra_sim.h"

namespace {

// Each test starts from the default scenario through use(""); a test that needs another scenario
// calls use() again before its first SDK call, and expect_error checks whatever the last call left
// in error.
class Sdk : public SimTest {
  protected:
    // Unlike use(), also takes an empty text as the file's contents.
    void use_file(const std::string& text) {
        // Goes through use("") first, then points VANTRA_SIM_SCENARIO at a file holding text
        // exactly, so that an empty text reaches the SDK as an empty file.
        use("");
        setenv("VANTRA_SIM_SCENARIO", dir.write("scenario.json", text).c_str(), 1);
        // Without this reset, the next SDK call could go on with the scenario it had already
        // loaded instead of reading the new file.
        sim::reset();
    }
    void SetUp() override { use(""); }
    // The bytes of the first colour frame that the scenario's camera sends.
    std::vector<uint8_t> first_color_frame() {
        // started(0, 3) enables depth profile 0 and colour profile 3, as the trace test shows; the
        // 100 ms wait is enough only when the scenario turns realtime off.
        std::vector<uint8_t> bytes = data_of(next(started(0, 3), 100).color);
        EXPECT_EQ(error, nullptr);
        return bytes;
    }
    // message_part is matched as a substring, so the SDK may wrap it in more text.
    void expect_error(const char* function, const char* args, vt_exception_type type,
                      const std::string& message_part) {
        // An ASSERT in a helper returns from the helper only, and the calling test goes on; the
        // checks below are skipped when no error was set.
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(vt_error_function(error), function);
        EXPECT_STREQ(vt_error_args(error), args);
        EXPECT_EQ(vt_error_exception_type(error), type);
        EXPECT_NE(std::string(vt_error_message(error)).find(message_part), std::string::npos)
            << vt_error_message(error);
    }
};

// With realtime off, a set is made when it is waited for, so short timeouts do not depend on the
// camera's frame rate.
const char* kNonRealtime = R"({"stream": {"realtime": false}})";

// Covers each way a handle is refused: null, never given out, of another kind, and already
// released; the args text names the kind that was passed.
TEST_F(Sdk, BadHandlesGiveErrorsNamingTheCall) {
    vt_frame_data_size(nullptr, &error);
    expect_error("vt_frame_data_size", "null", VT_EXCEPTION_INVALID_HANDLE, "frame handle is null");

    int local = 0;
    // The address of a stack variable is a pointer the SDK never returned, so it is reported as
    // "unknown".
    vt_pipeline_stop((vt_pipeline*)&local, &error);
    expect_error("vt_pipeline_stop", "unknown", VT_EXCEPTION_INVALID_HANDLE,
                 "not one that this SDK gave out");

    vt_config* config = vt_create_config(&error);
    vt_pipeline_stop((vt_pipeline*)config, &error);
    expect_error("vt_pipeline_stop", "config", VT_EXCEPTION_INVALID_HANDLE,
                 "expected a pipeline handle, got a config handle");

    use(kNonRealtime);
    // A frame set passed where a single frame is expected.
    vt_frame* set = vt_pipeline_wait_for_frames(started(0, 3), 100, &error);
    ASSERT_NE(set, nullptr);
    vt_frame_width(set, &error);
    expect_error("vt_frame_width", "frameset", VT_EXCEPTION_INVALID_HANDLE,
                 "expected a frame handle, got a frameset handle");
    // Deleting a set as a frame fails and leaves the set alive, which is why the first
    // vt_delete_frame_set succeeds and only the second reports it as released.
    vt_delete_frame(set, &error);
    EXPECT_NE(error, nullptr);
    vt_delete_frame_set(set, &error);
    EXPECT_EQ(error, nullptr);
    vt_delete_frame_set(set, &error);
    expect_error("vt_delete_frame_set", "frameset", VT_EXCEPTION_INVALID_HANDLE,
                 "already been released");
}

// Extracted frames stay readable after their set is released, and their bytes are a real picture
// and real depth samples.
TEST_F(Sdk, FrameOutlivesItsSetAndHoldsAPicture) {
    use(kNonRealtime);
    FrameSet s = next(started(0, 3), 100);
    vt_frame *color = s.color, *depth = s.depth;
    ASSERT_NE(color, nullptr);
    ASSERT_NE(depth, nullptr);
    // The set is released here, while color and depth are still held, so every read below is of
    // frames that have outlived their set.
    s.set = {};

    EXPECT_EQ(vt_frame_get_type(color, &error), VT_FRAME_COLOR);
    EXPECT_EQ(vt_frame_format(color, &error), VT_FORMAT_MJPG);
    cv::Mat picture = cv::imdecode(data_of(color), cv::IMREAD_COLOR);
    EXPECT_EQ(picture.cols, 1280);
    EXPECT_EQ(picture.rows, 720);

    // Depth: Y16 millimetres, with some pixels that carry no data.
    ASSERT_EQ(vt_frame_format(depth, &error), VT_FORMAT_Y16);
    uint32_t w = vt_frame_width(depth, &error), h = vt_frame_height(depth, &error);
    // Two bytes per Y16 sample, with no padding between rows: 1280 x 720 would give 1843200 bytes.
    ASSERT_EQ(vt_frame_data_size(depth, &error), w * h * 2);
    const uint16_t* mm = (const uint16_t*)vt_frame_data(depth, &error);
    // lo starts at the largest 16-bit value so that any sample lowers it; samples of 0 are counted
    // apart and never enter lo or hi.
    uint32_t zeros = 0, lo = 65535, hi = 0;
    for (uint32_t i = 0; i < w * h; i++) {
        if (mm[i] == 0) {
            zeros++;
        } else {
            lo = std::min<uint32_t>(lo, mm[i]);
            hi = std::max<uint32_t>(hi, mm[i]);
        }
    }
    EXPECT_GT(zeros, 0u);
    // No more than one pixel in eight may carry no data.
    EXPECT_LT(zeros, w * h / 8);
    // At the x0.25 scale, 250 mm is grey 62 and 1020 mm is grey 255, so every sample is visible
    // and none saturates.
    EXPECT_GE(lo, 250u);
    EXPECT_LE(hi, 1020u);  // inside what a x0.25 grey rendering shows
}

// The markers of the segments before the scan, and the luma sampling factors
// of the frame header.
std::string segments(const std::vector<uint8_t>& jpeg, int* luma_sampling) {
    // Starts at offset 2, past the start-of-image marker. Each segment is FF, a marker byte, and a
    // big-endian length that counts itself but not the marker, so the next segment is 2 + length
    // further on; an APP0 of length 16 at 2 puts the next one at 20. The walk stops at the start
    // of scan (DA) or when fewer than 4 bytes remain, and luma_sampling is left unchanged when no
    // SOF0 is seen.
    std::string markers;
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at + 1] != 0xda;
         at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3])) {
        char name[8];
        // Two upper-case hex digits and a space, so a test can search for "C4" (Huffman tables).
        snprintf(name, sizeof name, "%02X ", jpeg[at + 1]);
        markers += name;
        // In SOF0, offset 11 is the first component's sampling byte, with horizontal factor in the
        // high nibble and vertical in the low: 0x21 is 2x1, 0x22 is 2x2.
        if (jpeg[at + 1] == 0xc0) *luma_sampling = jpeg[at + 11];
    }
    return markers;
}

TEST_F(Sdk, ColourFramesAreCodedAsACameraCodesThem) {
    int sampling = 0;
    use(kNonRealtime);
    std::vector<uint8_t> usual = first_color_frame();
    // Bytes 6 to 9 follow SOI, the APP0 marker and its length: the APP0 identifier that
    // motion-JPEG cameras write.
    EXPECT_EQ(std::string(usual.begin() + 6, usual.begin() + 10), "AVI1");
    EXPECT_NE(segments(usual, &sampling).find("C4"), std::string::npos);
    EXPECT_EQ(sampling, 0x21);  // 4:2:2

    // The two scenarios differ only in the Huffman tables and the padding, so their decodes should
    // match pixel for pixel.
    use(R"({"stream": {"realtime": false, "color": {"subsampling": "420", "quality": 60}}})");
    std::vector<uint8_t> tables = first_color_frame();
    use(R"({"stream": {"realtime": false, "color": {"subsampling": "420", "quality": 60,
                                                    "huffman_tables": false, "padding": 100}}})");
    std::vector<uint8_t> bare = first_color_frame();
    EXPECT_EQ(segments(bare, &sampling).find("C4"), std::string::npos);
    EXPECT_EQ(sampling, 0x22);  // 4:2:0
    // Room for 100 padding bytes and the FF D9 end marker before them.
    ASSERT_GT(bare.size(), 102u);
    EXPECT_EQ(std::vector<uint8_t>(bare.end() - 100, bare.end()), std::vector<uint8_t>(100, 0));
    EXPECT_EQ(bare[bare.size() - 101], 0xd9);  // end of image, then the padding
    // Without tables a decoder takes the standard ones, which the encoder used.
    cv::Mat with = cv::imdecode(tables, cv::IMREAD_COLOR);
    cv::Mat without = cv::imdecode(bare, cv::IMREAD_COLOR);
    ASSERT_EQ(without.size(), cv::Size(1280, 720));
    // An infinity norm of 0 means no pixel differs in any channel.
    EXPECT_EQ(cv::norm(with, without, cv::NORM_INF), 0);
}

// One set per pattern entry, in order, and framesets bounds the stream at six.
TEST_F(Sdk, PatternShapesTheSets) {
    use(R"({"stream": {"realtime": false, "framesets": 6,
            "pattern": ["color_only", "depth_only", "empty", "bad_color", "short_color", "truncated_depth"]}})");
    vt_pipeline* pipe = started(0, 3);
    struct Expected {
        bool color, depth;
    } expected[] = {{true, false}, {false, true}, {false, false},
                    {true, true},  {true, true},  {true, true}};
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        FrameSet s = next(pipe, 100);
        vt_frame *color = s.color, *depth = s.depth;
        ASSERT_NE(s.set, nullptr);
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(color != nullptr, expected[i].color);
        EXPECT_EQ(depth != nullptr, expected[i].depth);
        // bad_color keeps a full-sized body that does not decode; short_color falls below the 1024
        // bytes that window_test uses as the bound under which a frame ends the list.
        if (i == 3) {
            std::vector<uint8_t> jpeg = data_of(color);
            EXPECT_GE(jpeg.size(), 1024u);
            EXPECT_TRUE(cv::imdecode(jpeg, cv::IMREAD_COLOR).empty());
        }
        if (i == 4) {
            EXPECT_LT(vt_frame_data_size(color, &error), 1024u);
        }
        // truncated_depth is at least 1024 bytes but shorter than width x height x 2.
        if (i == 5) {
            uint32_t size = vt_frame_data_size(depth, &error);
            EXPECT_GE(size, 1024u);
            EXPECT_LT(size, vt_frame_width(depth, &error) * vt_frame_height(depth, &error) * 2);
        }
    }
    // After the last set, waits time out: null and no error.
    EXPECT_EQ(vt_pipeline_wait_for_frames(pipe, 20, &error), nullptr);
    EXPECT_EQ(error, nullptr);
}

// The default scenario streams in real time, hence the long first wait.
TEST_F(Sdk, RealtimeStreamDeliversAndStops) {
    vt_pipeline* pipe = started(0, 3);
    ASSERT_NE(next(pipe, 30000, false).set, nullptr);
    vt_pipeline_stop(pipe, &error);
    EXPECT_EQ(error, nullptr);
    // A second stop fails with an invalid state, not an invalid handle: the pipeline handle is
    // still valid.
    vt_pipeline_stop(pipe, &error);
    expect_error("vt_pipeline_stop", "pipeline", VT_EXCEPTION_INVALID_STATE, "not started");
    // The args text includes the timeout, as "pipeline, 10".
    vt_pipeline_wait_for_frames(pipe, 10, &error);
    expect_error("vt_pipeline_wait_for_frames", "pipeline, 10", VT_EXCEPTION_INVALID_STATE,
                 "not been started");
}

// The counts are read after the pipeline is stopped and deleted.
TEST_F(Sdk, StatsCountDeliveriesReleasesAndLeaks) {
    use(R"({"stream": {"realtime": false, "framesets": 3}})");
    vt_pipeline* pipe = started(0, 3);
    vt_frame* a = vt_pipeline_wait_for_frames(pipe, 100, &error);
    vt_frame* b = vt_pipeline_wait_for_frames(pipe, 100, &error);
    vt_frame* c = vt_pipeline_wait_for_frames(pipe, 100, &error);
    vt_frame* color = vt_frame_set_color_frame(a, &error);
    // The set was made by the wait: read 50 ms later, its latency is at least that.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The set was made by the wait, so reading its colour frame now gives a latency of at least
    // the 50 ms slept.
    vt_frame_data(color, &error);
    vt_frame_data(color, &error);  // a second fetch is not a second read
    vt_frame* depth = vt_frame_set_depth_frame(a, &error);
    // a and b are released and c never is: delivered 3, released 2, leaked 1, and all three were
    // alive at once, a peak of 3.
    vt_delete_frame_set(a, &error);
    vt_delete_frame_set(b, &error);
    vt_delete_frame(color, &error);
    vt_pipeline_stop(pipe, &error);
    vt_delete_pipeline(pipe, &error);
    ASSERT_EQ(error, nullptr);
    nlohmann::json s = dir.stats();
    // Frames: colour and depth were extracted from a (2), only colour was released (1) and depth
    // leaked (1); only a had a frame read, so one set and one frame count as read.
    EXPECT_EQ(s["framesets_delivered"], 3);
    EXPECT_EQ(s["framesets_released"], 2);
    EXPECT_EQ(s["framesets_alive_peak"], 3);
    EXPECT_EQ(s["framesets_read"], 1);
    EXPECT_EQ(s["frames_extracted"], 2);
    EXPECT_EQ(s["frames_released"], 1);
    EXPECT_EQ(s["frames_read"], 1);
    EXPECT_EQ(s["leaked_framesets"], 1);
    EXPECT_EQ(s["leaked_frames"], 1);
    // There is a single latency sample, so p50 and p99 are both that one read.
    EXPECT_GE(s["latency_ms_p50"].get<double>(), 50.0);
    EXPECT_GE(s["latency_ms_p99"].get<double>(), 50.0);
    (void)c;
    (void)depth;
}

// A reader that falls behind loses the oldest sets, as a camera's queue does,
// and the statistics count them.
TEST_F(Sdk, SetsNotWaitedForAreDiscardedAndCounted) {
    // This scenario is in real time, and with a bound of 8 sets the camera finishes them all
    // before anything is waited for.
    use(R"({"stream": {"framesets": 8}})");
    vt_pipeline* pipe = started(0, 3);
    // The camera makes all its sets before the first wait: the queue keeps
    // the newest two.
    harness::wait_until([&] { return sim::framesets_queued(pipe) >= 8; }, 60);
    // framesets_queued counts the 8 made, although the queue keeps only the newest two.
    ASSERT_EQ(sim::framesets_queued(pipe), 8u);
    int received = 0;
    while (next(pipe, 200, false).set != nullptr) received++;
    vt_pipeline_stop(pipe, &error);
    vt_delete_pipeline(pipe, &error);
    ASSERT_EQ(error, nullptr);
    nlohmann::json s = dir.stats();
    // 8 made, 2 delivered, so 8 - 2 = 6 discarded.
    EXPECT_EQ(received, 2);
    EXPECT_EQ(s["framesets_delivered"], 2);
    EXPECT_EQ(s["framesets_discarded"], 6);
}

// A program that points the environment at another camera gets it at its
// next context or pipeline, once it holds no pipeline, frame set or frame;
// the older handles are gone with the older camera.
TEST_F(Sdk, ChangedEnvironmentTakesEffectWhenNothingIsAlive) {
    use(R"({"sdk_version": [1, 1, 1]})");
    vt_context* before = vt_create_context(&error);
    vt_pipeline* pipe = vt_create_pipeline(&error);
    harness::Scratch other;
    // Only the environment changes here; the SDK sees it no sooner than its next context or
    // pipeline.
    for (const auto& e : other.sim_env(R"({"sdk_version": [2, 2, 2]})")) {
        setenv(e.first.c_str(), e.second.c_str(), 1);
    }
    // The pipeline still holds the old camera, so this context comes from it and stays on version
    // 1.
    vt_create_context(&error);
    EXPECT_EQ(vt_get_major_version(), 1);  // the pipeline is alive
    vt_delete_pipeline(pipe, &error);
    EXPECT_EQ(vt_get_major_version(), 1);  // only a new context or pipeline reloads
    vt_create_context(&error);
    EXPECT_EQ(vt_get_major_version(), 2);
    // The first calls that reach the new camera's trace are the context made after the pipeline
    // went and the version query after it; the earlier calls were traced to the old one.
    EXPECT_EQ(other.trace(),
              (std::vector<std::string>{"vt_create_context()", "vt_get_major_version()"}));
    // before was made from the old camera and was released with it, although an alive context did
    // not hold back the change.
    vt_query_device_list(before, &error);
    expect_error("vt_query_device_list", "context", VT_EXCEPTION_INVALID_HANDLE,
                 "already been released");
    // The old trace saw the contexts at 266 and 272.
    EXPECT_EQ(dir.trace_count("vt_create_context"), 2);
}

// The trace writes an output pointer as &count and leaves out the error argument.
TEST_F(Sdk, TraceShowsEveryCallWithItsArguments) {
    use(kNonRealtime);
    vt_get_major_version();
    next(started(0, 3), 100, false);
    vt_error_message(error);  // accessors are not traced
    // Sensor type 3 is the depth sensor and 2 the colour sensor here: started(0, 3) enables depth
    // profile 0 and colour profile 3.
    std::vector<std::string> expected = {
        "vt_get_major_version()",
        "vt_create_pipeline()",
        "vt_create_config()",
        "vt_pipeline_get_stream_profiles(pipeline, 3, &count)",
        "vt_config_enable_stream(config, depth[0])",
        "vt_pipeline_get_stream_profiles(pipeline, 2, &count)",
        "vt_config_enable_stream(config, color[3])",
        "vt_pipeline_start_with_config(pipeline, config)",
        "vt_pipeline_wait_for_frames(pipeline, 100)",
        "vt_delete_frame_set(frameset)",
    };
    EXPECT_EQ(dir.trace(), expected);
}

// nth picks one call by its count, so the third vt_create_config succeeds again.
TEST_F(Sdk, FaultFailsTheNthCallOnly) {
    // "args" replaces the argument text that the error reports; type 0 comes out as
    // VT_EXCEPTION_UNKNOWN and 5 as VT_EXCEPTION_IO.
    use(R"({"faults": [{"call": "vt_create_config", "nth": 2, "message": "boom", "type": 0},
                       {"call": "vt_create_context", "args": "custom", "message": "no", "type": 5}]})");
    EXPECT_NE(vt_create_config(&error), nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(vt_create_config(&error), nullptr);
    expect_error("vt_create_config", "", VT_EXCEPTION_UNKNOWN, "boom");
    EXPECT_NE(vt_create_config(&error), nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(vt_create_context(&error), nullptr);
    expect_error("vt_create_context", "custom", VT_EXCEPTION_IO, "no");
}

// Without devices, listing them still succeeds with a count of 0; only indexing the list and
// making a pipeline fail.
TEST_F(Sdk, NoCamera) {
    use(R"({"devices": []})");
    vt_context* ctx = vt_create_context(&error);
    vt_device_list* list = vt_query_device_list(ctx, &error);
    EXPECT_EQ(vt_device_list_device_count(list, &error), 0);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(vt_get_device(list, 0, &error), nullptr);
    expect_error("vt_get_device", "device_list, 0", VT_EXCEPTION_INVALID_ARGUMENT, "out of range");
    EXPECT_EQ(vt_create_pipeline(&error), nullptr);
    expect_error("vt_create_pipeline", "", VT_EXCEPTION_NO_DEVICE, "no camera");
}

// Only the keys given replace defaults, down to one list in profiles: colour is replaced while
// depth keeps its 8 profiles, and the serial number stays as it was.
TEST_F(Sdk, ScenarioKeysReplaceDefaults) {
    use(R"({"sdk_version": [2, 7, 9],
            "devices": [{"name": "Bench cam", "pid": 17, "sensors": ["depth", 0, 7],
                         "profiles": {"color": [{"format": 9, "width": 8, "height": 4, "fps": 5}]}}]})");
    // 2 x 100 + 7 x 10 + 9 = 279.
    EXPECT_EQ(vt_get_major_version() * 100 + vt_get_minor_version() * 10 + vt_get_patch_version(),
              279);
    vt_context* ctx = vt_create_context(&error);
    vt_device* dev = vt_get_device(vt_query_device_list(ctx, &error), 0, &error);
    vt_device_info* info = vt_device_get_device_info(dev, &error);
    EXPECT_STREQ(vt_device_info_name(info, &error), "Bench cam");
    EXPECT_EQ(vt_device_info_pid(info, &error), 17);
    EXPECT_STREQ(vt_device_info_serial_number(info, &error), "SIM00000001");  // kept default
    vt_sensor_list* sensors = vt_device_get_sensor_list(dev, &error);
    ASSERT_EQ(vt_sensor_list_get_sensor_count(sensors, &error), 3);
    EXPECT_EQ(vt_sensor_list_get_sensor_type(sensors, 0, &error), VT_SENSOR_DEPTH);
    // Sensors may be given by number as well as by name; 7 comes back as the raw type.
    EXPECT_EQ((uint32_t)vt_sensor_list_get_sensor_type(sensors, 2, &error), 7u);
    vt_pipeline* pipe = vt_create_pipeline(&error);
    uint32_t count = 0;
    vt_stream_profile** color =
        vt_pipeline_get_stream_profiles(pipe, VT_SENSOR_COLOR, &count, &error);
    ASSERT_EQ(count, 1u);
    // Format 9 is VT_FORMAT_Y8.
    EXPECT_EQ(vt_stream_profile_format(color[0], &error), VT_FORMAT_Y8);
    EXPECT_EQ(vt_stream_profile_fps(color[0], &error), 5u);
    vt_pipeline_get_stream_profiles(pipe, VT_SENSOR_DEPTH, &count, &error);
    EXPECT_EQ(count, 8u);  // kept default
    EXPECT_EQ(error, nullptr);
}

// problem is the part of the expected message that names what is wrong.
struct BadScenario {
    std::string text;
    const char* problem;
};

// A scenario of valid JSON with one value more than the SDK reads.
std::string more_values_than_read() {
    // 100000 zeros, each followed by a comma, then one more: 100001 values in the array.
    std::string text = "{\"faults\": [";
    for (int i = 0; i < 100000; i++) text += "0,";
    return text + "0]}";
}

// gtest prints the problem and not the text, which for the longest case is about 200 KB.
void PrintTo(const BadScenario& b, std::ostream* os) {
    *os << b.problem;
}

// Goes through use_file, because one case is an empty file.
class SdkBadScenario : public Sdk, public ::testing::WithParamInterface<BadScenario> {};

TEST_P(SdkBadScenario, EveryCallFailsNamingFileAndProblem) {
    use_file(GetParam().text);
    EXPECT_EQ(vt_create_context(&error), nullptr);
    std::string file = "scenario file '" + dir.path("scenario.json") + "'";
    // Both checks read the same error: one for the file's path, one for the problem.
    expect_error("vt_create_context", "", VT_EXCEPTION_CONFIGURATION, file);
    expect_error("vt_create_context", "", VT_EXCEPTION_CONFIGURATION, GetParam().problem);
    EXPECT_EQ(vt_create_pipeline(&error), nullptr);
    EXPECT_NE(error, nullptr);
    // A scenario that failed to load still leaves the version query answering, with major version
    // 1.
    EXPECT_EQ(vt_get_major_version(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SdkBadScenario,
    ::testing::Values(
        BadScenario{"{\"devices\": [", "not valid JSON"}, BadScenario{"", "not valid JSON"},
        BadScenario{"[1, 2]", "scenario: must be an object"},
        BadScenario{R"({"device": []})", "unknown key \"device\""},
        BadScenario{R"({"devices": [{"pid": "7"}]})", "devices[0].pid: must be a whole number"},
        BadScenario{R"({"devices": [{"sensors": ["lidar"]}]})", "unknown name \"lidar\""},
        BadScenario{
            R"({"devices": [{"profiles": {"depth": [{"format": "Y16", "width": 4, "height": 4}]}}]})",
            "devices[0].profiles.depth[0]: \"fps\" is missing"},
        BadScenario{
            R"({"devices": [{"profiles": {"color": [{"format": "H264", "width": 4, "height": 4, "fps": 1}]}}]})",
            "unknown name \"H264\""},
        BadScenario{R"({"faults": [{"call": "vt_error_message"}]})", "not an SDK function"},
        BadScenario{R"({"faults": [{"call": "vt_create_config", "nth": 0}]})",
                    "faults[0].nth: must be from 1"},
        BadScenario{R"({"stream": {"pattern": []}})", "stream.pattern: must not be empty"},
        BadScenario{R"({"stream": {"pattern": ["some"]}})", "unknown name \"some\""},
        BadScenario{R"({"stream": {"realtime": 1}})", "stream.realtime: must be true or false"},
        BadScenario{R"({"sdk_version": [1, 2]})", "must list major, minor and patch"},
        BadScenario{R"({"stream": {"source": ""}})", "stream.source: must name a folder"},
        BadScenario{R"({"stream": {"source": "rec\u0000/x"}})",
                    "stream.source: must not hold a NUL character"},
        BadScenario{R"({"stream": {"color": {"subsampling": 420}}})",
                    "stream.color.subsampling: must be a string"},
        BadScenario{R"({"stream": {"color": {"quality": 0}}})",
                    "stream.color.quality: must be from 1 to 100"},
        BadScenario{more_values_than_read(), "holds more than 100000 values"},
        BadScenario{R"({"stream": {"recorded": {}}})",
                    "stream.recorded: needs \"source\", the folder that was recorded"},
        BadScenario{
            R"({"stream": {"source": "rec", "recorded": {
                "depth": {"format": "Y16", "width": 640, "height": 480, "fps": 30},
                "color": {"format": "MJPG", "width": 640, "height": 480, "fps": 25}}}})",
            "stream.recorded.color: MJPG 640x480 at 25 fps is not in devices[0].profiles.color"}));

// The SDK's own files are closed on exec, so that a program's children do not
// inherit them, and never take descriptors 0 to 2, even when one is closed.
TEST_F(Sdk, OwnFilesAreCloseOnExecAndAboveTheStandardOnes) {
    int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    // With descriptor 0 closed, the lowest free number is 0, so any open() or dup() that the SDK
    // makes without asking for more would land there.
    close(0);
    use("");
    vt_get_major_version();  // opens the trace
    // Read before stdin is restored: fcntl fails on a closed descriptor.
    bool closed_stdin = fcntl(0, F_GETFD) == -1;
    dup2(saved_stdin, 0);
    close(saved_stdin);
    EXPECT_TRUE(closed_stdin) << "the SDK took descriptor 0";
    std::string trace = dir.path("trace.txt");
    int found = 0;
    // Linux-specific: each entry of /proc/self/fd is a link to the file that the descriptor has
    // open.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The error_code form keeps the loop going when a descriptor vanishes during the scan,
        // such as the one the iterator itself uses.
        if (std::filesystem::read_symlink(entry.path(), ec) != trace) continue;
        int fd = std::stoi(entry.path().filename().string());
        found++;
        EXPECT_GT(fd, 2);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    // Exactly one descriptor holds the trace.
    EXPECT_EQ(found, 1) << trace;
}

// The flaky example, played as fast as it is waited for: its sets come until
// the 300th wait, which fails as an unplugged camera.
TEST_F(Sdk, FlakyExampleFailsItsThreeHundredthWait) {
    std::ifstream file(std::string(VANTRA_EXAMPLES_DIR) + "/flaky-stream.json");
    nlohmann::json scenario = nlohmann::json::parse(file);
    // Realtime is forced off so that 300 waits take little time; the rest of the example is kept.
    scenario["stream"]["realtime"] = false;
    use(scenario.dump());
    vt_pipeline* pipe = started(0, 3);
    // Waits 1 to 299 succeed; the loop stops before the 300th.
    for (int i = 1; i < 300; i++) {
        next(pipe, 100, false);
        ASSERT_EQ(error, nullptr) << "wait " << i << ": " << message();
    }
    EXPECT_EQ(vt_pipeline_wait_for_frames(pipe, 100, &error), nullptr);
    expect_error("vt_pipeline_wait_for_frames", "pipeline, 100", VT_EXCEPTION_NO_DEVICE,
                 "the camera was unplugged");
    vt_delete_pipeline(pipe, &error);
}

TEST_F(Sdk, ExampleScenariosAreValid) {
    // Like use_file, it points the variable at a file and resets, then gives -1 when the context
    // fails so that the count cannot pass by chance.
    auto device_count = [&](const std::string& file) {
        setenv("VANTRA_SIM_SCENARIO", (std::string(VANTRA_EXAMPLES_DIR) + "/" + file).c_str(), 1);
        sim::reset();
        vt_context* ctx = vt_create_context(&error);
        EXPECT_EQ(error, nullptr) << file << ": " << vt_error_message(error);
        return error ? -1 : vt_device_list_device_count(vt_query_device_list(ctx, &error), &error);
    };
    // bench-camera.json also sets the major version to 2.
    EXPECT_EQ(device_count("bench-camera.json"), 1);
    EXPECT_EQ(vt_get_major_version(), 2);
    EXPECT_EQ(device_count("flaky-stream.json"), 1);
    EXPECT_EQ(device_count("no-camera.json"), 0);
    EXPECT_EQ(device_count("camera.json"), 1);
    EXPECT_EQ(device_count("camera-lost.json"), 1);
    EXPECT_EQ(device_count("fault-at-start.json"), 1);
}

TEST_F(Sdk, MissingScenarioFileIsAnError) {
    // A path in the scratch folder that is never written.
    setenv("VANTRA_SIM_SCENARIO", dir.path("absent.json").c_str(), 1);
    sim::reset();
    vt_create_context(&error);
    expect_error("vt_create_context", "", VT_EXCEPTION_CONFIGURATION,
                 "absent.json': cannot be read");
}

// The library exports the functions that the header declares and nothing
// else, without symbol versions, so that a program built against it loads a
// vendor's library unchanged; the SDK names them once, in functions.def.
TEST(SdkFunctions, LibraryExportsWhatTheHeaderDeclares) {
    std::set<std::string> listed, declared, exported;
// functions.def invokes VT_FUNCTION once for each SDK function; only the name is recorded here.
#define VT_FUNCTION(name, error_slot) listed.insert(#name);
#include "functions.def"
    std::ifstream header(VANTRA_SDK_HEADER);
    ASSERT_TRUE(header) << VANTRA_SDK_HEADER;
    const std::regex declaration(R"(\b(vt_\w+)\()");
    for (std::string line; std::getline(header, line);) {
        std::smatch m;
        // Comment lines are skipped, and only the first vt_ name directly followed by "(" on a
        // line is taken, so a return type such as vt_frame* is passed over.
        if (line.rfind("//", 0) != 0 && std::regex_search(line, m, declaration)) {
            declared.insert(m[1]);
        }
    }
    // Lists only the dynamic symbols the library defines, as address, type and name; a versioned
    // symbol would carry a suffix and fail the comparison below.
    std::string command = "nm -D --defined-only '" VANTRA_SDK_LIBRARY "'";
    FILE* nm = popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    char line[512];
    while (fgets(line, sizeof line, nm) != nullptr) {
        std::istringstream words(line);
        std::string address, type, name;
        // Lines with fewer than three words are skipped.
        if (words >> address >> type >> name) exported.insert(name);
    }
    // pclose gives nm's exit status, and 0 means the listing was complete.
    ASSERT_EQ(pclose(nm), 0) << command;
    // With the count fixed at 44, a regex that missed declarations would not leave the three sets
    // equal by being equally empty.
    EXPECT_EQ(declared.size(), 44u);
    EXPECT_EQ(exported, declared);
    EXPECT_EQ(listed, declared);
}

}  // namespace
