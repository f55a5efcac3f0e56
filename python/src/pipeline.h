// Pipelines, their stream profiles and configs as Python objects. The
// pipeline releases the GIL while it starts, stops and waits, so that a
// capture thread and a processing thread run side by side.
#pragma once

#include <memory>

#include "pipeline_handle.h"
#include "sdk_call.h"

namespace vantra_py {

// An entry of a pipeline's profile list, owned by the pipeline: it serves
// until the pipeline is released.
class StreamProfile {
  public:
    StreamProfile(vt_stream_profile* profile, std::weak_ptr<PipelineHandle> pipeline)
        : profile_(profile), pipeline_(std::move(pipeline)) {}
    vt_stream_profile* get(const char* function) const;

  private:
    vt_stream_profile* profile_;
    std::weak_ptr<PipelineHandle> pipeline_;
};

// Configs are never released (nor are contexts and devices).
class Config {
  public:
    Config() : config_(call(vt_create_config)) {}
    void enable_stream(const StreamProfile& profile) {
        call(vt_config_enable_stream, config_, profile.get("vt_config_enable_stream"));
    }
    vt_config* get() const { return config_; }

  private:
    vt_config* config_;
};

class Pipeline {
  public:
    Pipeline();
    ~Pipeline();  // stops a started pipeline; the SDK's goes with its last frame
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    py::list stream_profiles(py::handle sensor_type);
    void disable_frame_sync();
    void start(const Config& config);
    py::object wait_for_frames(py::handle timeout_ms);
    void stop();
    // Stops the pipeline when started and deletes it, at once or, while
    // frame sets or frames of it are alive, when the last of them goes.
    void release();
    bool released() const { return !handle_; }

  private:
    // The shared pipeline for a call of the named SDK function; raises once released.
    const std::shared_ptr<PipelineHandle>& handle(const char* function) const;

    std::shared_ptr<PipelineHandle> handle_;  // null once released
    bool started_ = false;
};

void bind_pipeline(py::module_& m);

}  // namespace vantra_py
