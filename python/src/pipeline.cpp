/*
 * This file puts the Python Pipeline, StreamProfile and Config on top of a shared PipelineHandle.
 * The Pipeline holds one strong reference, each frame set from wait_for_frames holds another, and
 * profiles hold only weak ones. As a result, profiles fail once the pipeline is released, while
 * frames keep the SDK pipeline alive. release() marks the handle, stops a started pipeline, and
 * deletes it at once only when nothing else shares it; otherwise the last holder's PipelineHandle
 * destructor deletes it.
 */
#include "pipeline.h"

#include <utility>

#include "frames.h"

namespace vantra_py {

vt_stream_profile* StreamProfile::get(const char* function) const {
    std::shared_ptr<PipelineHandle> pipeline = pipeline_.lock();
    // A failed lock means every holder has gone, and released covers the case where frames still
    // hold the handle after Python released the pipeline.
    if (!pipeline || pipeline->released) {
        raise_error(function, "profile", "the profile's pipeline has been released",
                    VT_EXCEPTION_INVALID_HANDLE);
    }
    return profile_;
}

Pipeline::Pipeline() : handle_(std::make_shared<PipelineHandle>(call(vt_create_pipeline))) {}

Pipeline::~Pipeline() {
    // After release() handle_ is null, so nothing is stopped here a second time.
    if (handle_ && started_) release_quietly(vt_pipeline_stop, handle_->pipeline);
}

const std::shared_ptr<PipelineHandle>& Pipeline::handle(const char* function) const {
    if (!handle_) raise_released(function, "pipeline");
    return handle_;
}

py::list Pipeline::stream_profiles(py::handle sensor_type) {
    // The type is checked before the handle, so a bad sensor_type raises TypeError or ValueError
    // even on a released pipeline.
    auto type = (vt_sensor_type)to_u32(sensor_type, "sensor_type");
    const auto& pipeline = handle("vt_pipeline_get_stream_profiles");
    uint32_t count = 0;
    vt_stream_profile** list =
        call(vt_pipeline_get_stream_profiles, pipeline->pipeline, type, &count);
    py::list profiles;
    // A null list is treated as empty whatever count says.
    for (uint32_t i = 0; list != nullptr && i < count; i++) {
        profiles.append(StreamProfile(list[i], pipeline));
    }
    return profiles;
}

void Pipeline::disable_frame_sync() {
    call(vt_pipeline_disable_frame_sync, handle("vt_pipeline_disable_frame_sync")->pipeline);
}

void Pipeline::start(const Config& config) {
    vt_pipeline* pipeline = handle("vt_pipeline_start_with_config")->pipeline;
    call<Gil::release>(vt_pipeline_start_with_config, pipeline, config.get());
    // started_ is set only after the call returns, so a start that throws leaves the destructor
    // with nothing to stop.
    started_ = true;
}

py::object Pipeline::wait_for_frames(py::handle timeout_ms) {
    uint32_t timeout = to_u32(timeout_ms, "timeout_ms");
    // A copy: a release from another thread during the wait leaves the
    // SDK's pipeline to this call, which deletes it when it is the last.
    std::shared_ptr<PipelineHandle> pipeline = handle("vt_pipeline_wait_for_frames");
    vt_frame* set = call<Gil::release>(vt_pipeline_wait_for_frames, pipeline->pipeline, timeout);
    // A null set from the SDK becomes None.
    if (set == nullptr) return py::none();
    return py::cast(std::make_unique<FrameSet>(set, pipeline));
}

void Pipeline::stop() {
    call<Gil::release>(vt_pipeline_stop, handle("vt_pipeline_stop")->pipeline);
    started_ = false;
}

void Pipeline::release() {
    std::shared_ptr<PipelineHandle> pipeline = handle("vt_delete_pipeline");
    // handle_ is cleared and released is set before any SDK call, so even when the stop raises,
    // the pipeline counts as released and its profiles refuse further use.
    handle_.reset();
    pipeline->released = true;
    // When the stop fails, the error is raised and the pipeline is deleted
    // all the same, with the last of its frames.
    if (std::exchange(started_, false)) call<Gil::release>(vt_pipeline_stop, pipeline->pipeline);
    // A count of 1 means only this local copy is left, with no frame or waiting call holding it.
    // The field is nulled by the exchange before the delete, so PipelineHandle's destructor does
    // not delete it again.
    if (pipeline.use_count() == 1) {
        call<Gil::release>(vt_delete_pipeline, std::exchange(pipeline->pipeline, nullptr));
    }
}

void bind_pipeline(py::module_& m) {
    py::class_<StreamProfile>(m, "StreamProfile")
        .def_property_readonly(
            "format",
            [](const StreamProfile& p) {
                return enum_of("Format",
                               call(vt_stream_profile_format, p.get("vt_stream_profile_format")));
            })
        .def_property_readonly("width",
                               [](const StreamProfile& p) {
                                   return call(vt_stream_profile_width,
                                               p.get("vt_stream_profile_width"));
                               })
        .def_property_readonly("height",
                               [](const StreamProfile& p) {
                                   return call(vt_stream_profile_height,
                                               p.get("vt_stream_profile_height"));
                               })
        .def_property_readonly("fps", [](const StreamProfile& p) {
            return call(vt_stream_profile_fps, p.get("vt_stream_profile_fps"));
        });

    py::class_<Config>(m, "Config")
        .def(py::init<>())
        .def("enable_stream", &Config::enable_stream, py::arg("profile"));

    py::class_<Pipeline> pipeline(m, "Pipeline");
    pipeline.def(py::init<>())
        .def("stream_profiles", &Pipeline::stream_profiles, py::arg("sensor_type"))
        .def("disable_frame_sync", &Pipeline::disable_frame_sync)
        .def("start", &Pipeline::start, py::arg("config"))
        .def("wait_for_frames", &Pipeline::wait_for_frames, py::arg("timeout_ms"))
        .def("stop", &Pipeline::stop);
    bind_release(pipeline);
}

}  // namespace vantra_py
