// The SDK's pipeline, shared by the Python pipeline and by every frame set
// and frame taken from it, and deleted when the last of them has gone: a
// frame never outlives its pipeline in the SDK, whatever an SDK does with
// such frames, and the pipeline's statistics count every frame released.
#pragma once

#include "sdk_call.h"

namespace vantra_py {

struct PipelineHandle {
    explicit PipelineHandle(vt_pipeline* handle) : pipeline(handle) {}
    ~PipelineHandle() {
        if (pipeline != nullptr) release_quietly(vt_delete_pipeline, pipeline);
    }
    PipelineHandle(const PipelineHandle&) = delete;
    PipelineHandle& operator=(const PipelineHandle&) = delete;

    vt_pipeline* pipeline;  // null once deleted
    bool released = false;  // Python has released the pipeline: its profiles are gone
};

}  // namespace vantra_py
