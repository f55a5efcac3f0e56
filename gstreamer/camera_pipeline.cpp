/*
 * Wraps SDK frames in GStreamer buffers without copying them. Each buffer carries a HeldFrame with
 * its frame and a shared reference to the pipeline. When the buffer is freed, release_held_frame
 * deletes the frame and then drops the reference, so the pipeline outlives every frame taken from
 * it.
 */
#include "camera_pipeline.h"

GST_DEBUG_CATEGORY_EXTERN(vantrasrc_debug);
#define GST_CAT_DEFAULT vantrasrc_debug

namespace {

// Failures are only logged as warnings, because the callers here are a destructor and a buffer
// free callback, and neither can return an error.
void log_failure(const vt_error* error) {
    GST_WARNING("%s(%s) failed: %s (type %d)", vt_error_function(error), vt_error_args(error),
                vt_error_message(error), (int)vt_error_exception_type(error));
}

struct HeldFrame {
    CameraRef camera;
    vt_frame* frame;
};

void release_held_frame(gpointer data) {
    auto* held = static_cast<HeldFrame*>(data);
    // The frame is deleted while the held CameraRef still keeps its pipeline alive, so this order
    // must stay.
    release_frame(held->frame);
    delete held;  // and with it, perhaps, the pipeline
}

}  // namespace

CameraPipeline::~CameraPipeline() {
    vt_error* error = nullptr;
    vt_delete_pipeline(pipeline_, &error);
    if (error != nullptr) log_failure(error);
}

void release_frame(vt_frame* frame) {
    vt_error* error = nullptr;
    vt_delete_frame(frame, &error);
    if (error != nullptr) log_failure(error);
}

GstBuffer* frame_buffer(const CameraRef& camera, vt_frame* frame, void* data, gsize size) {
    // The whole block, offset 0 to size, becomes the buffer's memory, and it is marked read-only
    // because the bytes stay the SDK frame's own.
    return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, data, size, 0, size,
                                       new HeldFrame{camera, frame}, release_held_frame);
}
