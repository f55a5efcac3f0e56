// The SDK's pipeline on the first camera, shared by the element and by every
// buffer that holds one of its frames: the pipeline is deleted when the last
// of them lets it go, so a buffer that outlives the element's stop (in a queue,
// in an application) still holds a valid frame.
#pragma once

#include <gst/gst.h>

#include <memory>

#include "vantra_sdk.h"

class CameraPipeline {
  public:
    explicit CameraPipeline(vt_pipeline* pipeline) : pipeline_(pipeline) {}
    ~CameraPipeline();  // deletes the pipeline; a failure is logged
    CameraPipeline(const CameraPipeline&) = delete;
    CameraPipeline& operator=(const CameraPipeline&) = delete;

    vt_pipeline* get() const { return pipeline_; }

  private:
    vt_pipeline* pipeline_;
};

using CameraRef = std::shared_ptr<CameraPipeline>;

// A buffer of the frame's size bytes at data, which it holds without a copy:
// the frame is released, and the pipeline let go, when the buffer is freed.
// The buffer takes the frame over.
GstBuffer* frame_buffer(const CameraRef& camera, vt_frame* frame, void* data, gsize size);

// Releases a frame that goes into no buffer; a failure is logged.
void release_frame(vt_frame* frame);
