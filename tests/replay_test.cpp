// The simulated camera playing a recording (stream.source): a folder of
// color/*.jpg and depth/*.png that each test writes for itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.h"
#include "sim_fixture.h"
#include "vantra_sdk.h"
#include "vantra_sim.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Builds a BGR picture filled with a colour that follows shade, with its top-left quarter painted
// black, and returns it encoded as JPEG. Different shades give different bytes. For example, shade
// 40 gives (40, 215, 120) and shade 180 gives (180, 75, 28), since 540 % 256 is 28.
Bytes jpeg_of(int width, int height, int shade) {
    cv::Mat picture(height, width, CV_8UC3, cv::Scalar(shade, 255 - shade, (shade * 3) % 256));
    cv::rectangle(picture, cv::Rect(0, 0, width / 2, height / 2), cv::Scalar(0, 0, 0), -1);
    Bytes jpeg;
    cv::imencode(".jpg", picture, jpeg);
    return jpeg;
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// function returns. An existing file is overwritten.
void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), bytes.size());
}

// Reads the file as text through the harness and copies its characters into bytes, so it can be
// compared with frame data or written elsewhere.
Bytes read_bytes(const std::string& path) {
    std::string text = harness::read_file(path);
    return Bytes(text.begin(), text.end());
}

// A recording of a few frames. Files are written in an order other than
// their names' order, and every frame differs from the others.
struct Recording {
    // The colour and depth sizes differ from each other and from the scenario's 1 by 1 profiles. A
    // frame's width and height therefore show which source gave them.
    static constexpr int kColorW = 64, kColorH = 48, kDepthW = 32, kDepthH = 24;
    // Names out of creation order: byte-wise, "1000…" comes before "999…".
    // Either extension of JPEG files plays.
    const std::vector<std::string> color_names{"0999.500.jpg", "0999.900.jpeg", "1000.100.jpg"};
    // There are two depth names against three colour names, so the two folders loop with periods 2
    // and 3. No depth file exists for 0999.900, which the times.txt cases rely on.
    const std::vector<std::string> depth_names{"0999.500.png", "1000.100.png"};

    std::string folder;
    // Each entry holds the exact bytes written to the file, so a colour frame can be checked byte
    // for byte against it.
    std::vector<Bytes> color;                  // file contents, in name order
    // Each entry has kDepthW * kDepthH values in row-major order, 768 in all.
    std::vector<std::vector<uint16_t>> depth;  // millimetres, in name order

    // Both loops run from the last index down to 0 (the "i-- > 0" test avoids unsigned underflow).
    // Files are therefore created in the reverse of their names' order.
    explicit Recording(const std::string& where) : folder(where) {
        fs::create_directories(folder + "/color");
        fs::create_directories(folder + "/depth");
        color.resize(color_names.size());
        depth.resize(depth_names.size());
        for (size_t i = color_names.size(); i-- > 0;) {
            // The shades are 40, 110 and 180 for i = 0, 1 and 2, so no two colour files are equal.
            color[i] = jpeg_of(kColorW, kColorH, 40 + 70 * (int)i);
            write_bytes(folder + "/color/" + color_names[i], color[i]);
        }
        for (size_t i = depth_names.size(); i-- > 0;) {
            // Depth values grow with x, y and i, so every pixel and both frames differ. For i = 1,
            // x = 31 and y = 23 the value is 300 + 1000 + 1147 + 29923 = 31370.
            cv::Mat mm(kDepthH, kDepthW, CV_16UC1);
            for (int y = 0; y < kDepthH; y++) {
                for (int x = 0; x < kDepthW; x++) {
                    // Values above 255 and above 32767, so that byte order matters.
                    mm.at<uint16_t>(y, x) = (uint16_t)(300 + 1000 * i + 37 * x + 1301 * y);
                }
            }
            // Pixel (row 0, column 0) takes the lowest value and pixel (row 1, column 0) the
            // highest value a 16-bit sample can hold. A replay that clips or zeroes them fails the
            // comparison.
            mm.at<uint16_t>(0, 0) = 0;
            mm.at<uint16_t>(1, 0) = 65535;
            // A freshly allocated Mat is continuous, so the span from datastart to dataend is
            // exactly its pixels in row order. They are kept in native byte order for memcmp
            // against frame data.
            depth[i].assign((const uint16_t*)mm.datastart, (const uint16_t*)mm.dataend);
            // A CV_16UC1 Mat written as .png becomes a 16-bit grey PNG.
            EXPECT_TRUE(cv::imwrite(folder + "/depth/" + depth_names[i], mm));
        }
    }
    std::string color_path(size_t i) const { return folder + "/color/" + color_names[i]; }
    std::string depth_path(size_t i) const { return folder + "/depth/" + depth_names[i]; }
};

// One MJPEG and one Y16 profile at 30 fps, sized 1 by 1 in the scenario: the
// recording gives the sizes.
std::string scenario(const std::string& source, const char* color_format = "MJPG",
                     const char* depth_format = "Y16", bool realtime = false) {
    // The source is put between the quotes as given. The profiles declare 1 by 1 so that the tests
    // can see the recording's own sizes replace them.
    return std::string(R"({"devices": [{"profiles": {)") + R"("color": [{"format": ")" +
           color_format + R"(", "width": 1, "height": 1, "fps": 30}], )" +
           R"("depth": [{"format": ")" + depth_format +
           R"(", "width": 1, "height": 1, "fps": 30}]}}], )" + R"("stream": {"realtime": )" +
           (realtime ? "true" : "false") + R"(, "source": ")" + source + R"("}})";
}

class Replay : public SimTest {
  protected:
    // The recording is built in the fixture's scratch folder for each test, after the SimTest base
    // and its dir exist, so every test starts from unspoiled files.
    Recording rec{dir.path("rec")};
    // The frame's millimetres are those of the recording's depth picture.
    void expect_depth(vt_frame* frame, const std::vector<uint16_t>& expected) {
        // A Y16 frame holds 2 bytes per value, so the size check comes first. memcmp then compares
        // in native byte order.
        Bytes mm = data_of(frame);
        ASSERT_EQ(mm.size(), expected.size() * 2);
        EXPECT_EQ(std::memcmp(mm.data(), expected.data(), mm.size()), 0);
    }
};

TEST_F(Replay, DeliversTheFilesAsTheyAreInNameOrderAndLoops) {
    use(scenario(rec.folder));
    vt_pipeline* pipe = started();
    // Three colour and two depth frames: each folder loops on its own.
    for (size_t n = 0; n < 7; n++) {
        SCOPED_TRACE("frame set " + std::to_string(n));
        FrameSet s = next(pipe);
        vt_frame *color = s.color, *depth = s.depth;
        ASSERT_NE(s.set, nullptr) << message();
        ASSERT_NE(color, nullptr);
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(vt_frame_format(color, &error), VT_FORMAT_MJPG);
        EXPECT_EQ(vt_frame_width(color, &error), (uint32_t)Recording::kColorW);
        EXPECT_EQ(vt_frame_height(color, &error), (uint32_t)Recording::kColorH);
        // The colour frame must be the JPEG file's bytes unchanged, not a re-encoding.
        EXPECT_TRUE(data_of(color) == rec.color[n % 3]);

        EXPECT_EQ(vt_frame_format(depth, &error), VT_FORMAT_Y16);
        EXPECT_EQ(vt_frame_width(depth, &error), (uint32_t)Recording::kDepthW);
        EXPECT_EQ(vt_frame_height(depth, &error), (uint32_t)Recording::kDepthH);
        expect_depth(depth, rec.depth[n % 2]);
        // error is only checked here, after all the frame calls of this set, so a failure in any
        // of them shows.
        ASSERT_EQ(error, nullptr) << message();
    }
    vt_delete_pipeline(pipe, &error);
    EXPECT_EQ(error, nullptr);
}

TEST_F(Replay, RealtimeStreamPlaysTheRecording) {
    // Depth is YUYV here. That is a 16-bit format, which the replay accepts for depth, unlike Y8
    // in FormatThatCannotCarryTheRecordingFailsTheStart.
    use(scenario(rec.folder, "MJPG", "YUYV", true));
    vt_pipeline* pipe = started();
    int seen = 0;
    // Realtime sets come at their own pace. Up to 200 waits of 100 ms each are made until 8 sets
    // have arrived, and waits that time out are skipped. The order is not checked, only that each
    // frame matches one of the recorded files.
    for (int tries = 0; tries < 200 && seen < 8; tries++) {
        FrameSet s = next(pipe, 100);
        ASSERT_EQ(error, nullptr) << message();
        if (s.set == nullptr) continue;
        if (s.color != nullptr) {
            Bytes jpeg = data_of(s.color);
            EXPECT_TRUE(jpeg == rec.color[0] || jpeg == rec.color[1] || jpeg == rec.color[2]);
        }
        if (s.depth != nullptr) {
            Bytes mm = data_of(s.depth);
            // A YUYV depth frame has the same byte count as a Y16 frame of the recording's size.
            ASSERT_EQ(mm.size(), rec.depth[0].size() * 2);
            EXPECT_TRUE(std::memcmp(mm.data(), rec.depth[0].data(), mm.size()) == 0 ||
                        std::memcmp(mm.data(), rec.depth[1].data(), mm.size()) == 0);
        }
        seen++;
    }
    EXPECT_EQ(seen, 8);
    vt_delete_pipeline(pipe, &error);
    EXPECT_EQ(error, nullptr);
}

TEST_F(Replay, ProfilesTakeTheRecordingsSizesAndKeepFormatsAndRates) {
    // The default camera: sizes differ between its profiles, so some entries
    // become repeats and are left out.
    use(std::string(R"({"stream": {"source": ")") + rec.folder + R"("}})");
    // The pipeline is only created, never started. The profile lists are readable without a start.
    vt_pipeline* pipe = vt_create_pipeline(&error);
    ASSERT_EQ(error, nullptr) << message();
    struct Entry {
        vt_format format;
        uint32_t fps;
    };
    // An ASSERT inside the lambda returns from the lambda only, so the second check still runs.
    auto check = [&](vt_sensor_type sensor, const std::vector<Entry>& expected, uint32_t width,
                     uint32_t height) {
        std::vector<vt_stream_profile*> list = profiles(pipe, sensor);
        ASSERT_EQ(list.size(), expected.size());
        for (size_t i = 0; i < list.size(); i++) {
            EXPECT_EQ(vt_stream_profile_format(list[i], &error), expected[i].format) << i;
            EXPECT_EQ(vt_stream_profile_fps(list[i], &error), expected[i].fps) << i;
            EXPECT_EQ(vt_stream_profile_width(list[i], &error), width) << i;
            EXPECT_EQ(vt_stream_profile_height(list[i], &error), height) << i;
        }
    };
    // Every entry carries the recording's size, while formats and rates stay in the default
    // camera's order.
    check(VT_SENSOR_COLOR,
          {{VT_FORMAT_YUYV, 30},
           {VT_FORMAT_MJPG, 15},
           {VT_FORMAT_MJPG, 60},
           {VT_FORMAT_MJPG, 30},
           {VT_FORMAT_YUYV, 60}},
          Recording::kColorW, Recording::kColorH);
    check(VT_SENSOR_DEPTH,
          {{VT_FORMAT_Y16, 15},
           {VT_FORMAT_YUYV, 15},
           {VT_FORMAT_Y8, 30},
           {VT_FORMAT_Y16, 30},
           {VT_FORMAT_YUYV, 30}},
          Recording::kDepthW, Recording::kDepthH);
}

TEST_F(Replay, RecordedProfilesPlayTheRecordingTheOthersStayAsTheyWereAndCannotStream) {
    // The default camera's depth[4] and color[3] were recorded.
    use(std::string(R"({"stream": {"realtime": false, "source": ")") + rec.folder +
        R"(", "recorded": {
            "depth": {"format": "Y16", "width": 640, "height": 480, "fps": 30},
            "color": {"format": "MJPG", "width": 1280, "height": 720, "fps": 30}}}})");
    // started(4, 3) enables depth[4] and color[3], the two profiles named as recorded.
    vt_pipeline* pipe = started(4, 3);
    std::vector<vt_stream_profile*> depth = profiles(pipe, VT_SENSOR_DEPTH);
    std::vector<vt_stream_profile*> color = profiles(pipe, VT_SENSOR_COLOR);
    // With a recorded pair given, the lists keep their full length and the other entries' own
    // sizes. For example, color[4] stays 1920 wide and depth[6] 800 tall.
    EXPECT_EQ(depth.size(), 8u);
    EXPECT_EQ(color.size(), 7u);
    EXPECT_EQ(vt_stream_profile_width(color[4], &error), 1920u);
    EXPECT_EQ(vt_stream_profile_height(depth[6], &error), 800u);
    // The recorded profile keeps its declared size, 1280, even though the frames come at the
    // files' size.
    EXPECT_EQ(vt_stream_profile_width(color[3], &error), 1280u);  // the recorded one too
    for (size_t n = 0; n < 4; n++) {
        FrameSet s = next(pipe);
        ASSERT_NE(s.set, nullptr) << message();
        ASSERT_NE(s.color, nullptr);
        ASSERT_NE(s.depth, nullptr);
        // The frames are the recording's pictures, at their own sizes.
        EXPECT_TRUE(data_of(s.color) == rec.color[n % 3]);
        EXPECT_EQ(vt_frame_width(s.color, &error), (uint32_t)Recording::kColorW);
        EXPECT_EQ(vt_frame_height(s.depth, &error), (uint32_t)Recording::kDepthH);
        expect_depth(s.depth, rec.depth[n % 2]);
    }
    vt_delete_pipeline(pipe, &error);
    ASSERT_EQ(error, nullptr) << message();

    // depth[5] is YUYV 640x480 at 30 fps: a format that could carry depth,
    // but not what was recorded.
    start(5, 3);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(vt_error_function(error), "vt_pipeline_start_with_config");
    EXPECT_EQ(vt_error_exception_type(error), VT_EXCEPTION_INVALID_ARGUMENT);
    EXPECT_EQ(message(), "the recording '" + rec.folder +
                             "' holds depth as Y16 640x480 at 30 fps only, and the enabled "
                             "profile depth[5] is YUYV 640x480 at 30 fps");
    // Here depth[4] matches but color[4] differs in size, so the message names colour.
    start(4, 4);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(message(), "the recording '" + rec.folder +
                             "' holds color as MJPG 1280x720 at 30 fps only, and the enabled "
                             "profile color[4] is MJPG 1920x1080 at 30 fps");
}

TEST_F(Replay, RelativeSourceIsTakenFromTheScenarioFilesFolder) {
    // The relative name "rec" is the fixture's dir.path("rec") only when resolved from the
    // scenario file's folder, as the test's name states.
    use(scenario("rec"));
    vt_pipeline* pipe = started();
    {
        FrameSet s = next(pipe);
        ASSERT_NE(s.set, nullptr);
        // The first set plays the first colour file in name order.
        EXPECT_TRUE(data_of(s.color) == rec.color[0]);
    }
    vt_delete_pipeline(pipe, &error);
    EXPECT_EQ(error, nullptr);
}

TEST_F(Replay, FormatThatCannotCarryTheRecordingFailsTheStart) {
    // A YUYV colour profile cannot carry JPEG files. The check happens at start, not when the
    // pipeline is created.
    use(scenario(rec.folder, "YUYV", "Y16"));
    start();
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(vt_error_function(error), "vt_pipeline_start_with_config");
    EXPECT_EQ(vt_error_exception_type(error), VT_EXCEPTION_INVALID_ARGUMENT);
    EXPECT_EQ(message(), "the recording '" + rec.folder +
                             "' plays colour as MJPG only, and the enabled profile color[0] is "
                             "YUYV");

    // Y8 depth fails because depth files hold 16-bit values.
    use(scenario(rec.folder, "MJPG", "Y8"));
    start();
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(vt_error_function(error), "vt_pipeline_start_with_config");
    EXPECT_NE(message().find("plays depth in a 16-bit format only"), std::string::npos);
    EXPECT_NE(message().find("depth[0] is Y8"), std::string::npos);
}

TEST_F(Replay, DepthFileThatBreaksWhilePlayingFailsTheWait) {
    // The header is whole, the picture data is cut short.
    fs::resize_file(rec.depth_path(1), fs::file_size(rec.depth_path(1)) - 40);
    use(scenario(rec.folder, "MJPG", "Y16", true));
    vt_pipeline* pipe = started();
    int delivered = 0;
    for (int tries = 0; tries < 100 && error == nullptr; tries++) {
        // With frames false only the set is taken. A returned set adds 1 to delivered.
        delivered += next(pipe, 100, false).set != nullptr;
    }
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(vt_error_function(error), "vt_pipeline_wait_for_frames");
    EXPECT_EQ(vt_error_exception_type(error), VT_EXCEPTION_IO);
    EXPECT_NE(message().find("recording '" + rec.folder +
                             "': depth/1000.100.png: cannot be "
                             "decoded as PNG"),
              std::string::npos)
        << message();
    // Set 0 uses the intact depth file, so at most one set arrives before the failing one.
    EXPECT_LE(delivered, 1);  // the first set only
    // Once playing has failed, later waits return no set.
    vt_frame* again = vt_pipeline_wait_for_frames(pipe, 100, &error);
    EXPECT_EQ(again, nullptr);
    EXPECT_NE(error, nullptr);
    vt_delete_pipeline(pipe, &error);
    EXPECT_EQ(error, nullptr);
}

TEST_F(Replay, TimesListTheSetsAndTheirPace) {
    // Two sets, 300 ms apart, in lines that end with CR LF; the third colour
    // picture is not listed and does not play. No end line, and a bad line
    // and half a line after the sets: an interrupted recording, which plays
    // all the same and says so in the trace, and on standard error for the
    // whole line that it drops.
    std::ofstream(rec.folder + "/times.txt") << "0999.500 0\r\n1000.100 300000\r\nbad\r\n0999.9";
    sim::reset();  // the SDK's first start, so that the capture sees one
    testing::internal::CaptureStderr();
    use(scenario(rec.folder, "MJPG", "Y16", true));
    // The expected text is captured around use() alone, so the warning comes out while use()
    // resets the SDK with this scenario.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "simulated SDK: recording '" + rec.folder +
                  "' was interrupted; it plays the 2 sets before line 3 of times.txt and drops "
                  "the 2 lines from there on\n");
    // The same warning is the first line of the trace, worded as a comment line starting with "#".
    EXPECT_EQ(dir.trace().at(0), "# recording '" + rec.folder +
                                     "' was interrupted; it plays the 2 sets that times.txt lists, "
                                     "and not 2 lines after them");
    auto begun = std::chrono::steady_clock::now();
    vt_pipeline* pipe = started();
    // The five sets take 1.2 s; a replay that is much slower fails.
    for (int n = 0; n < 5; n++) {
        SCOPED_TRACE("frame set " + std::to_string(n));
        FrameSet s;
        // Polls with 100 ms waits until a set comes or the wait fails.
        harness::wait_until([&] { return (s = next(pipe, 100)).set != nullptr || error; }, 20);
        ASSERT_NE(s.set, nullptr) << message();
        // Never before its time: the sets are 300 ms apart, and the loop
        // starts again one mean interval after its last set.
        EXPECT_GE(std::chrono::steady_clock::now() - begun, n * std::chrono::milliseconds(300));
        ASSERT_NE(s.color, nullptr);
        ASSERT_NE(s.depth, nullptr);
        // Only 0999.500 and 1000.100 are listed, so colour alternates between color[0] and
        // color[2] (1000.100.jpg). The unlisted 0999.900.jpeg is never shown.
        EXPECT_TRUE(data_of(s.color) == rec.color[n % 2 == 0 ? 0 : 2]);
        expect_depth(s.depth, rec.depth[n % 2]);
        ASSERT_EQ(error, nullptr) << message();
    }
    vt_delete_pipeline(pipe, &error);
    EXPECT_EQ(error, nullptr);

    // Times that no camera made, all equal: they play at the profiles' 30 fps,
    // and the trace says so.
    std::ofstream(rec.folder + "/times.txt") << "0999.500 7\n1000.100 7\nend\n";
    use(scenario(rec.folder, "MJPG", "Y16", true));
    begun = std::chrono::steady_clock::now();
    // start rather than started is used here, so the loop below stops at the first error.
    pipe = start();
    for (int n = 0; n < 7 && error == nullptr; n++) {
        harness::wait_until([&] { return next(pipe, 100, false).set != nullptr || error; });
    }
    // Seven sets span at least 6 gaps of 33 ms each, 198 ms in all, even though the listed gap is
    // 0.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 6 * std::chrono::milliseconds(33));
    // The trace counts 1 gap, the single one between the two listed sets.
    EXPECT_EQ(dir.trace_count("# recording '" + rec.folder +
                              "': 1 of the gaps in times.txt are shorter "
                              "than the profiles' rate allows; they play "
                              "as 33.3 ms"),
              1);
    vt_delete_pipeline(pipe, &error);
    EXPECT_EQ(error, nullptr) << message();
}

struct BadRecording {
    const char* name;
    // spoil may change files under the recording and returns the source to put in the scenario.
    // The expected message is built from that source, not from the recording's folder.
    std::function<std::string(const Recording&)> spoil;  // gives the source to name
    const char* problem;                                 // after "recording '<folder>': "
    // false means creating a context or pipeline already fails. true means start succeeds and a
    // wait fails.
    bool when_played = false;  // a file of a later set: the wait for that set fails
};

// GoogleTest calls this to print a parameter, so failures show the case's name instead of raw
// bytes.
void PrintTo(const BadRecording& b, std::ostream* os) {
    *os << b.name;
}

class ReplayBadRecording : public Replay, public ::testing::WithParamInterface<BadRecording> {};

TEST_P(ReplayBadRecording, CallsFailNamingTheFileAndTheProblem) {
    std::string source = GetParam().spoil(rec);
    use(scenario(source));
    std::string expected = "recording '" + source + "': " + GetParam().problem;
    if (GetParam().when_played) {
        vt_pipeline* pipe = started();
        // Three waits of 1000 ms each cover sets 0, 1 and 2. Every when_played case breaks a file
        // that is read in one of them.
        for (int n = 0; n < 3 && error == nullptr; n++) next(pipe, 1000, false);
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(vt_error_function(error), "vt_pipeline_wait_for_frames");
        // Only the start of the message is compared, so text the SDK adds after the problem is
        // allowed.
        EXPECT_EQ(message().substr(0, expected.size()), expected);
        return;
    }
    // Problems found when the recording is opened fail context creation with a configuration
    // error. Pipeline creation fails the same way under its own function name.
    EXPECT_EQ(vt_create_context(&error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(vt_error_function(error), "vt_create_context");
    EXPECT_EQ(vt_error_exception_type(error), VT_EXCEPTION_CONFIGURATION);
    EXPECT_EQ(message().substr(0, expected.size()), expected);
    EXPECT_EQ(vt_create_pipeline(&error), nullptr);
    EXPECT_STREQ(vt_error_function(error), "vt_create_pipeline");
}

std::string spoil_png(const Recording& rec, int type) {
    // The picture has the recording's depth size, filled with 7. Only the type differs, so the
    // failure is about bit depth or channels and comes when set 1 is played.
    cv::Mat m(Recording::kDepthH, Recording::kDepthW, type, cv::Scalar::all(7));
    cv::imwrite(rec.depth_path(1), m);
    return rec.folder;
}

// A spoiler that puts this text in the recording's times.txt.
std::function<std::string(const Recording&)> times_txt(std::string text) {
    // The text is captured by value, so the spoiler still holds it when the test runs it later.
    return [text](const Recording& rec) {
        std::ofstream(rec.folder + "/times.txt") << text;
        return rec.folder;
    };
}

// The last argument names each case after its name field, so test names read, for example,
// Cases/ReplayBadRecording.CallsFailNamingTheFileAndTheProblem/MissingFolder.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayBadRecording,
    ::testing::Values(
        BadRecording{"MissingFolder", [](const Recording& r) { return r.folder + "/absent"; },
                     "cannot be opened: No such file or directory"},
        BadRecording{"FileForFolder", [](const Recording& r) { return r.color_path(0); },
                     "is not a folder"},
        BadRecording{"NoColorFolder",
                     [](const Recording& r) {
                         fs::remove_all(r.folder + "/color");
                         return r.folder;
                     },
                     "color/ cannot be read: No such file or directory"},
        BadRecording{"EmptyDepthFolder",
                     [](const Recording& r) {
                         // After this, depth/ holds only a times.txt and a folder named more.png,
                         // and neither counts as a PNG file.
                         fs::remove(r.depth_path(0));
                         fs::remove(r.depth_path(1));
                         std::ofstream(r.folder + "/depth/times.txt") << "0.5\n";
                         fs::create_directory(r.folder + "/depth/more.png");
                         return r.folder;
                     },
                     "depth/ holds no PNG (.png) files"},
        BadRecording{"UnreadableColorFile",
                     [](const Recording& r) {
                         // The link dangles. Its name, 0001.jpg, sorts before the other colour
                         // files, so it is read while the recording is opened.
                         fs::create_symlink(r.folder + "/gone.jpg", r.folder + "/color/0001.jpg");
                         return r.folder;
                     },
                     "color/0001.jpg: cannot be read: No such file or directory"},
        BadRecording{"FifoForDepthFile",
                     [](const Recording& r) {
                         // 0999.700 sorts between the two depth names, so the FIFO is the second
                         // depth file, reached when set 1 plays.
                         mkfifo((r.folder + "/depth/0999.700.png").c_str(), 0600);
                         return r.folder;
                     },
                     "depth/0999.700.png: is not a regular file", true},
        BadRecording{"ColorFileNotJpeg",
                     [](const Recording& r) {
                         std::ofstream(r.color_path(1)) << "not a picture at all";
                         return r.folder;
                     },
                     "color/0999.900.jpeg: not a JPEG picture", true},
        BadRecording{"EmptyColorFile",
                     [](const Recording& r) {
                         // Opening with trunc and closing at once leaves the third colour file
                         // empty.
                         std::ofstream(r.color_path(2), std::ios::trunc);
                         return r.folder;
                     },
                     "color/1000.100.jpg: not a JPEG picture", true},
        BadRecording{"DepthFileNotPng",
                     [](const Recording& r) {
                         // The first depth file gets JPEG bytes. It is read when the recording is
                         // opened, so this case fails at creation.
                         write_bytes(r.depth_path(0), read_bytes(r.color_path(0)));
                         return r.folder;
                     },
                     "depth/0999.500.png: cannot be decoded as PNG: Not a PNG file"},
        BadRecording{"EightBitDepth", [](const Recording& r) { return spoil_png(r, CV_8UC1); },
                     "depth/1000.100.png: 8-bit grey PNG, but depth needs 16-bit grey", true},
        BadRecording{"ColourDepth", [](const Recording& r) { return spoil_png(r, CV_16UC3); },
                     "depth/1000.100.png: 16-bit RGB PNG, but depth needs 16-bit grey", true},
        BadRecording{"ColorSizesDiffer",
                     [](const Recording& r) {
                         // Only the width differs, 32 against 64. The first file in name order
                         // sets the size the others must match.
                         write_bytes(r.color_path(2), jpeg_of(32, 48, 9));
                         return r.folder;
                     },
                     "color/1000.100.jpg: 32x48, but color/0999.500.jpg is 64x48", true},
        BadRecording{"TimesLineBadInACompleteRecording",
                     times_txt("0999.500 0\n1000.100 soon\nend\n"),
                     "times.txt: line 2: \"soon\" is not a whole number of microseconds"},
        BadRecording{"TimesGoBack", times_txt("0999.500 9\n1000.100 8\nend\n"),
                     "times.txt: line 2: the time 8 is earlier than the set before"},
        BadRecording{"TimesListNoSet", times_txt("0999.5"), "times.txt: lists no set"},
        BadRecording{"TimesListASetWithoutItsFiles", times_txt("0999.500 0\n0999.900 5\nend\n"),
                     "depth/0999.900.png: cannot be read: No such file or directory", true},
        BadRecording{"TimesAnHourApart", times_txt("0999.500 5\n1000.100 3600000006\nend\n"),
                     "times.txt: line 2: the time 3600000006 is more than an hour after the set "
                     "before"},
        BadRecording{"DepthSizesDiffer",
                     [](const Recording& r) {
                         // The Mat is 24 rows by 30 columns, so the first depth file is 30x24. The
                         // untouched 1000.100.png is the one reported.
                         cv::imwrite(r.depth_path(0), cv::Mat(24, 30, CV_16UC1, cv::Scalar(1)));
                         return r.folder;
                     },
                     "depth/1000.100.png: 32x24, but depth/0999.500.png is 30x24", true}),
    [](const ::testing::TestParamInfo<BadRecording>& info) { return info.param.name; });

// Uses no fixture. It runs the duoscope program with the simulator's environment for a recording
// whose colour folder holds no files.
TEST(DuoscopeReplay, ReportsABrokenRecordingAtItsFirstCall) {
    harness::Scratch dir;
    Recording rec(dir.path("rec"));
    for (size_t i = 0; i < rec.color_names.size(); i++) fs::remove(rec.color_path(i));
    std::string source = std::string(R"({"stream": {"source": ")") + rec.folder + R"("}})";
    // The program is expected to exit with status 1 and print the error from its first SDK call,
    // vt_create_pipeline, with the message and numeric type shown below.
    harness::Result broken = harness::run(harness::bin("duoscope"), dir.sim_env(source));
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out,
              "vt_error was raised when calling vt_create_pipeline():\n"
              "error message:    recording '" +
                  rec.folder +
                  "': color/ holds no JPEG (.jpg) files\n"
                  "error Type:    6\n");
}

}  // namespace
