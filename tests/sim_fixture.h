// A test that calls the simulated SDK in-process: each test gets a scratch
// folder for the SDK's trace and stats, and the SDK starts afresh with the
// scenario the test gives; pipelines started on entries of the profile lists,
// and frame sets and frames that are released when they go.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "vantra_sim.h"

// A frame set or a frame, released with Release when it goes; a release that
// fails fails the test.
template <void (*Release)(vt_frame*, vt_error**)>
class Held {
  public:
    Held() = default;
    explicit Held(vt_frame* handle) : handle_(handle) {}
    Held(Held&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Held& operator=(Held&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Held() {
        vt_error* error = nullptr;
        if (handle_ != nullptr) Release(handle_, &error);
        EXPECT_EQ(error, nullptr) << vt_error_function(error) << ": " << vt_error_message(error);
    }
    operator vt_frame*() const { return handle_; }

  private:
    vt_frame* handle_ = nullptr;
};

using Frame = Held<vt_delete_frame>;

// A frame set and, when taken, its colour and depth frames (null when it has
// none of that kind).
struct FrameSet {
    Held<vt_delete_frame_set> set;
    Frame color, depth;
};

class SimTest : public ::testing::Test {
  protected:
    // The scenario as JSON text; "" keeps the defaults.
    void use(const std::string& scenario) {
        unsetenv("VANTRA_SIM_SCENARIO");
        for (const auto& e : dir.sim_env(scenario)) setenv(e.first.c_str(), e.second.c_str(), 1);
        sim::reset();
    }
    void TearDown() override {
        unsetenv("VANTRA_SIM_SCENARIO");
        unsetenv("VANTRA_SIM_TRACE");
        unsetenv("VANTRA_SIM_STATS");
        sim::reset();
    }

    std::vector<vt_stream_profile*> profiles(vt_pipeline* pipe, vt_sensor_type sensor) {
        uint32_t count = 0;
        vt_stream_profile** list = vt_pipeline_get_stream_profiles(pipe, sensor, &count, &error);
        EXPECT_EQ(error, nullptr);
        return std::vector<vt_stream_profile*>(list, list + count);
    }
    // A pipeline started with these entries of the depth and colour lists;
    // error says whether it started.
    vt_pipeline* start(size_t depth = 0, size_t color = 0) {
        vt_pipeline* pipe = vt_create_pipeline(&error);
        if (pipe == nullptr) return nullptr;
        vt_config* config = vt_create_config(&error);
        vt_config_enable_stream(config, profiles(pipe, VT_SENSOR_DEPTH).at(depth), &error);
        vt_config_enable_stream(config, profiles(pipe, VT_SENSOR_COLOR).at(color), &error);
        vt_pipeline_start_with_config(pipe, config, &error);
        return pipe;
    }
    // The same, for a test that needs it started.
    vt_pipeline* started(size_t depth = 0, size_t color = 0) {
        vt_pipeline* pipe = start(depth, color);
        EXPECT_EQ(error, nullptr) << message();
        return pipe;
    }
    // The pipeline's next set, its frames taken when frames is true; a null
    // set when none came within the timeout or the wait failed.
    FrameSet next(vt_pipeline* pipe, uint32_t timeout_ms = 1000, bool frames = true) {
        FrameSet s;
        s.set = Held<vt_delete_frame_set>(vt_pipeline_wait_for_frames(pipe, timeout_ms, &error));
        if (s.set != nullptr && frames) {
            s.color = Frame(vt_frame_set_color_frame(s.set, &error));
            s.depth = Frame(vt_frame_set_depth_frame(s.set, &error));
        }
        return s;
    }
    std::vector<uint8_t> data_of(vt_frame* frame) {
        const uint8_t* data = (const uint8_t*)vt_frame_data(frame, &error);
        return std::vector<uint8_t>(data, data + vt_frame_data_size(frame, &error));
    }
    std::string message() const { return error != nullptr ? vt_error_message(error) : ""; }

    harness::Scratch dir;
    vt_error* error = nullptr;
};
