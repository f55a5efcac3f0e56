// Frame sets and frames as Python objects. Each owns its SDK handle and
// releases it at release(), at the end of a with block, or when the object
// goes; a released one raises vantra.Error. A frame exports its data through
// the buffer protocol, shaped by its format, and is not released while a
// view of it (a memoryview, a NumPy array) is alive.
#pragma once

#include <memory>
#include <optional>

#include "pipeline_handle.h"
#include "sdk_call.h"

namespace vantra_py {

// A frame or frame set handle owned by its Python object.
class OwnedFrame {
  public:
    using Release = void (*)(vt_frame*, vt_error**);
    OwnedFrame(vt_frame* handle, std::shared_ptr<PipelineHandle> pipeline, const char* kind,
               Release release, const char* release_name);
    ~OwnedFrame();
    OwnedFrame(const OwnedFrame&) = delete;
    OwnedFrame& operator=(const OwnedFrame&) = delete;

    // The handle for a call of the named SDK function; raises once released.
    vt_frame* get(const char* function) const;
    bool released() const { return handle_ == nullptr; }
    void release();

  protected:
    std::shared_ptr<PipelineHandle> pipeline_;  // destroyed after the handle is released

  private:
    vt_frame* handle_;
    const char* kind_;
    Release release_;
    const char* release_name_;
};

// How a frame's bytes are shaped for the buffer protocol.
struct Layout {
    void* data;
    Py_ssize_t bytes;
    const char* format;  // struct module code: "H" or "B"
    Py_ssize_t itemsize;
    int ndim;
    Py_ssize_t shape[3];
    Py_ssize_t strides[3];
};

// Y16 and Y12: uint16 (height, width); Y8: uint8 (height, width); YUYV and
// YUY2: uint8 (height, width, 2); any other format, or a size that does not
// match the shape: uint8 (size,). No data pointer: uint8 (0,).
Layout layout_of(vt_format format, uint32_t width, uint32_t height, void* data, uint32_t size);

class Frame : public OwnedFrame {
  public:
    Frame(vt_frame* handle, std::shared_ptr<PipelineHandle> pipeline);
    // Refuses (BufferError) while views are alive.
    void release();
    // The data's layout, fetched from the SDK at the first view.
    const Layout& layout();
    int views = 0;  // buffers exported and not yet given back

  private:
    std::optional<Layout> layout_;
};

class FrameSet : public OwnedFrame {
  public:
    FrameSet(vt_frame* handle, std::shared_ptr<PipelineHandle> pipeline);
    // The set's frame that the getter takes (a handle of its own), or null.
    std::unique_ptr<Frame> frame(vt_frame* (*take)(vt_frame*, vt_error**), const char* function);
};

void bind_frames(py::module_& m);

}  // namespace vantra_py
