// The pipelines of gstreamer/README.md, run on the simulated camera as a user
// runs them, their results checked with GStreamer's own elements, ffmpeg and
// OpenCV against the frames that the SDK itself delivers. A build with
// AddressSanitizer runs the pipelines that hold vantrasrc in this process
// (gst-launch-1.0 cannot load a plugin built with it); the others always run
// as gst-launch-1.0.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "harness.h"
#include "sdk_sets.h"
#include "xserver.h"

namespace {

using Env = std::map<std::string, std::string>;

constexpr int kSets = 8;

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> list;
    for (std::string word; in >> word;) list.push_back(word);
    return list;
}

// Runs the pipeline text until EOS or an error, as gst-launch-1.0 -e does.
harness::Result launch(const std::string& text, const Env& env, double timeout = 120) {
#ifndef PIPELINES_IN_PROCESS
    std::vector<std::string> command{"gst-launch-1.0", "-e"};
    for (const std::string& w : words(text)) command.push_back(w);
    return harness::run(command, env, timeout);
#else
    for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
    gst_init(nullptr, nullptr);
    harness::Result result;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(text.c_str(), &error);
    if (error != nullptr) {
        result.err = error->message;
        g_error_free(error);
        if (pipeline != nullptr) gst_object_unref(pipeline);
        return result;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, (GstClockTime)(timeout * GST_SECOND),
                                   (GstMessageType)(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    result.timed_out = message == nullptr;
    if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) result.status = 0;
    if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        result.err = std::string(error->message) + "\n" + (debug ? debug : "");
        g_error_free(error);
        g_free(debug);
    }
    if (message != nullptr) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return result;
#endif
}

// The environment of a gst-launch-1.0 that runs no vantrasrc: in a build with
// AddressSanitizer it must not load the plugin.
Env plain_env(Env env) {
#ifdef PIPELINES_IN_PROCESS
    env["GST_PLUGIN_PATH"] = "";
    env["GST_REGISTRY"] = std::string(getenv("GST_REGISTRY")) + ".plain";
#endif
    return env;
}

std::string joined(const std::vector<SdkSet>& sets, std::string SdkSet::*field) {
    std::string all;
    for (const SdkSet& s : sets) all += s.*field;
    return all;
}

cv::Mat decode(const std::string& jpeg) {
    return cv::imdecode(cv::Mat(1, (int)jpeg.size(), CV_8U, (void*)jpeg.data()), cv::IMREAD_COLOR);
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A port on 127.0.0.1 that no socket of this kind holds now.
int free_port(int type) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(fd, (sockaddr*)&a, size);
    getsockname(fd, (sockaddr*)&a, &size);
    close(fd);
    return ntohs(a.sin_port);
}

// Whether a UDP socket is bound to the port, or a TCP one listens on it.
bool bound(const char* table, int port) {
    std::ifstream in(std::string("/proc/net/") + table);
    char hex[8];
    snprintf(hex, sizeof hex, ":%04X", port);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f = words(line);
        if (f.size() > 3 && f[1].size() > 5 && f[1].substr(f[1].size() - 5) == hex &&
            (table[0] == 'u' || f[3] == "0A"))
            return true;
    }
    return false;
}

// How many files the numbered name makes, from 0 on, before the first missing.
int numbered(const harness::Scratch& dir, const std::string& prefix, const std::string& suffix) {
    int count = 0;
    while (access(dir.path(prefix + std::to_string(count) + suffix).c_str(), F_OK) == 0) count++;
    return count;
}

}  // namespace

TEST(Pipelines, ShowTwoWindowsAndSideBySide) {
    harness::XServer x;
    harness::Scratch dir;
    Env env = dir.sim_env(kOneProfileCamera);
    env["DISPLAY"] = x.display();
    const std::string n = " num-buffers=" + std::to_string(kSets);
    const std::string sides =
        "cam.color ! queue ! jpegdec ! videoconvert ! videoscale ! "
        "video/x-raw,width=640,height=480 ! mix.sink_0 "
        "cam.depth ! queue ! videoconvert ! video/x-raw,format=GRAY8 ! videoscale ! "
        "video/x-raw,width=640,height=480 ! mix.sink_1";
    for (const std::string& text :
         {"vantrasrc name=cam" + n +
              " cam.color ! queue ! jpegdec ! videoconvert ! autovideosink " +
              "cam.depth ! queue ! videoconvert ! autovideosink",
          "vantrasrc name=cam" + n + " compositor name=mix sink_1::xpos=640 ! videoconvert ! " +
              "autovideosink " + sides}) {
        harness::Result r = launch(text, env);
        EXPECT_EQ(r.status, 0) << text << "\n" << r.err;
    }
}

TEST(Pipelines, RecordToMatroskaKeepsTheFrames) {
    harness::Scratch dir;
    std::vector<SdkSet> sdk = sdk_sets(dir, kOneProfileCamera, kSets);
    const std::string file = dir.path("camera.mkv");
    // Before GStreamer 1.20 Matroska takes no FFV1: the samples' bytes as twice as wide grey.
    guint major, minor, micro, nano;
    gst_version(&major, &minor, &micro, &nano);
    const bool ffv1 = major > 1 || minor >= 20;
    harness::Result r =
        launch("vantrasrc name=cam num-buffers=" + std::to_string(kSets) +
                   " cam.color ! queue ! matroskamux name=mux ! filesink location=" + file +
                   " cam.depth ! queue ! " +
                   (ffv1 ? "avenc_ffv1" : "capssetter caps=video/x-raw,format=GRAY8,width=1280") +
                   " ! mux.",
               dir.sim_env(kOneProfileCamera));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string color = dir.path("color.mjpeg"), depth = dir.path("depth.raw");
    harness::Result ff = harness::run(
        {"ffmpeg", "-v", "error", "-i", file, "-map", "0:v:0", "-c", "copy", "-f", "mjpeg", color},
        {});
    ASSERT_EQ(ff.status, 0) << ff.err;
    // Every frame as it is: -fps_mode from ffmpeg 5.1 on, -vsync before it.
    for (const char* every : {"-fps_mode", "-vsync"}) {
        ff = harness::run(
            {"ffmpeg", "-v", "error", "-y", "-i", file, "-map", "0:v:1", every, "passthrough", "-f",
             "rawvideo", "-pix_fmt", ffv1 ? "gray16le" : "gray", depth},
            {});
        if (ff.status == 0) break;
    }
    ASSERT_EQ(ff.status, 0) << ff.err;
    EXPECT_TRUE(harness::read_file(color) == joined(sdk, &SdkSet::color));
    EXPECT_TRUE(harness::read_file(depth) == joined(sdk, &SdkSet::depth));
}

TEST(Pipelines, StreamToAnotherMachine) {
    harness::Scratch dir;
    std::vector<SdkSet> sdk = sdk_sets(dir, kOneProfileCamera, kSets);
    const int rtp = free_port(SOCK_DGRAM), tcp = free_port(SOCK_STREAM);
    harness::Process receiver(
        "gst-launch-1.0", plain_env({}), harness::Process::Output::file,
        words("-e udpsrc port=" + std::to_string(rtp) +
              " buffer-size=4194304 ! application/x-rtp,media=video,encoding-name=JPEG,"
              "clock-rate=90000,payload=26 ! rtpjitterbuffer ! rtpjpegdepay ! "
              "multifilesink location=" +
              dir.path("color-%d.jpg") +
              " tcpserversrc host=127.0.0.1 port=" + std::to_string(tcp) +
              " ! application/x-rtp-stream,media=application,clock-rate=90000,encoding-name=X-GST"
              " ! rtpstreamdepay ! rtpgstdepay ! avdec_ffv1 ! multifilesink location=" +
              dir.path("depth-%d.raw")));
    ASSERT_TRUE(harness::wait_until([&] { return bound("udp", rtp) && bound("tcp", tcp); }));
    harness::Result sender = launch(
        "vantrasrc name=cam num-buffers=" + std::to_string(kSets) +
            " cam.color ! queue ! rtpjpegpay ! udpsink host=127.0.0.1 port=" + std::to_string(rtp) +
            " cam.depth ! queue ! avenc_ffv1 ! rtpgstpay ! rtpstreampay ! "
            "tcpclientsink host=127.0.0.1 port=" +
            std::to_string(tcp),
        dir.sim_env(kOneProfileCamera));
    ASSERT_EQ(sender.status, 0) << sender.err;
    // Depth comes over TCP, every set of it in order.
    const std::string last = dir.path("depth-" + std::to_string(kSets - 1) + ".raw");
    ASSERT_TRUE(harness::wait_until(
        [&] { return harness::read_file(last).size() == sdk.back().depth.size(); }));
    kill(receiver.pid(), SIGINT);
    ASSERT_EQ(receiver.wait(60).status, 0);
    for (int i = 0; i < kSets; i++) {
        EXPECT_TRUE(harness::read_file(dir.path("depth-" + std::to_string(i) + ".raw")) ==
                    sdk[i].depth)
            << "depth " << i;
    }
    // Colour over UDP may lose a frame; those that came are the SDK's, in order.
    const int received = numbered(dir, "color-", ".jpg");
    size_t next = 0;
    for (int i = 0; i < received; i++, next++) {
        cv::Mat got = cv::imread(dir.path("color-" + std::to_string(i) + ".jpg"));
        while (next < sdk.size() && !same(got, decode(sdk[next].color))) next++;
        ASSERT_LT(next, sdk.size()) << "colour frame " << i << " is none of the SDK's";
    }
    EXPECT_GT(received, 0);
    std::cout << "colour frames received: " << received << " of " << kSets << "\n";
}

TEST(Pipelines, OpenCvReadsTheColour) {
    harness::Scratch dir;
    std::vector<SdkSet> sdk = sdk_sets(dir, kOneProfileCamera, 3);
    for (const auto& e : dir.sim_env(kOneProfileCamera))
        setenv(e.first.c_str(), e.second.c_str(), 1);
    // OpenCV 4.6 waits for ever on a pipeline whose source it could not make.
    gst_init(nullptr, nullptr);
    GstElementFactory* factory = gst_element_factory_find("vantrasrc");
    ASSERT_NE(factory, nullptr) << "no vantrasrc in GST_PLUGIN_PATH";
    gst_object_unref(factory);
    cv::VideoCapture camera("vantrasrc ! jpegdec ! videoconvert ! appsink", cv::CAP_GSTREAMER);
    ASSERT_TRUE(camera.isOpened());
    for (const SdkSet& set : sdk) {
        cv::Mat frame, expected = decode(set.color);
        ASSERT_TRUE(camera.read(frame));
        ASSERT_EQ(frame.size(), expected.size());
        // GStreamer and libjpeg turn YCbCr into BGR with slightly different rounding
        // (about 37 dB apart; the next frame is under 20 dB from this one).
        EXPECT_GT(cv::PSNR(frame, expected), 30);
    }
}
