/*
 * Python objects here own SDK frame and frame-set handles and expose a frame's bytes through the
 * buffer protocol. OwnedFrame holds the handle together with a shared reference to the pipeline,
 * and it drops that reference only after the handle is released, so the SDK pipeline outlives its
 * frames. Frame counts its exported views: get_buffer raises the count, release_buffer lowers it,
 * and Frame::release refuses while it is above zero. The shape of the bytes is worked out once by
 * layout_of, from the SDK's format, size and data pointer, and is cached for every later view.
 * FrameSet turns its color and depth frames into new Frame objects that share the same pipeline.
 */
#include "frames.h"

#include <string>
#include <vector>

namespace vantra_py {

OwnedFrame::OwnedFrame(vt_frame* handle, std::shared_ptr<PipelineHandle> pipeline, const char* kind,
                       Release release, const char* release_name)
    : pipeline_(std::move(pipeline)),
      handle_(handle),
      kind_(kind),
      release_(release),
      release_name_(release_name) {}

// The handle is released here only when release() has not already given it back.
OwnedFrame::~OwnedFrame() {
    if (handle_ != nullptr) release_quietly(release_, handle_);
}

vt_frame* OwnedFrame::get(const char* function) const {
    if (handle_ == nullptr) raise_released(function, kind_);
    return handle_;
}

void OwnedFrame::release() {
    // The handle is cleared before the SDK call, so a release that raises still leaves the object
    // marked released, and the destructor does not release it a second time.
    vt_frame* handle = get(release_name_);
    handle_ = nullptr;
    call(release_, handle);
    pipeline_.reset();  // the pipeline may go before this object does
}

// Each format proposes a shape, which is kept only when itemsize times its dimensions equals size
// exactly. For Y16 at 640x480, 2*480*640 = 614400, so a size of 614400 gives uint16 (480, 640),
// and any other size falls back to uint8 (size,).
Layout layout_of(vt_format format, uint32_t width, uint32_t height, void* data, uint32_t size) {
    Layout l{data, 0, "B", 1, 1, {}, {}};
    std::vector<uint32_t> shape;
    switch (format) {
        case VT_FORMAT_Y16:
        case VT_FORMAT_Y12:
            l.format = "H";
            l.itemsize = 2;
            shape = {height, width};
            break;
        case VT_FORMAT_Y8:
            shape = {height, width};
            break;
        case VT_FORMAT_YUYV:
        case VT_FORMAT_YUY2:
            shape = {height, width, 2};
            break;
        default:  // MJPG, and codes of a newer SDK: the bytes as they are
            break;
    }
    // With no data pointer the view must be empty, so size is forced to 0; needed starts at
    // itemsize, at least 1, and cannot match, which gives (0,).
    if (data == nullptr) size = 0;
    // Each factor is below 2**32 and the product so far at most size, so
    // nothing overflows.
    uint64_t needed = (uint64_t)l.itemsize;
    for (uint32_t n : shape) {
        // A product already above size cannot match, so stopping early changes no result.
        if (needed > size) break;
        needed *= n;
    }
    if (shape.empty() || needed != size) {
        l.format = "B";
        l.itemsize = 1;
        shape = {size};
    }
    l.bytes = (Py_ssize_t)size;
    l.ndim = (int)shape.size();
    Py_ssize_t stride = l.itemsize;
    // Strides are built from the last axis outward, in bytes. YUYV at 640x480 gives shape (480,
    // 640, 2) and strides (1280, 2, 1).
    for (int i = l.ndim - 1; i >= 0; i--) {
        l.shape[i] = shape[i];
        l.strides[i] = stride;
        stride *= shape[i];
    }
    return l;
}

Frame::Frame(vt_frame* handle, std::shared_ptr<PipelineHandle> pipeline)
    : OwnedFrame(handle, std::move(pipeline), "frame", vt_delete_frame, "vt_delete_frame") {}

void Frame::release() {
    get("vt_delete_frame");
    // A live view points straight into the SDK's bytes, and releasing the frame now would free
    // them under it.
    if (views > 0) {
        std::string text = "the frame's data is still in use by " + std::to_string(views) +
                           " view(s) (arrays, memoryviews): delete or release them first";
        PyErr_SetString(PyExc_BufferError, text.c_str());
        throw py::error_already_set();
    }
    OwnedFrame::release();
}

const Layout& Frame::layout() {
    vt_frame* f = get("vt_frame_data");  // a released frame has no data to view
    // The cached Layout stays in place for the frame's life, and get_buffer hands out pointers
    // into its shape and strides arrays, so they must not move while views exist.
    if (!layout_) {
        vt_format format = call(vt_frame_format, f);
        uint32_t width = call(vt_frame_width, f);
        uint32_t height = call(vt_frame_height, f);
        void* data = call(vt_frame_data, f);
        uint32_t size = call(vt_frame_data_size, f);
        layout_ = layout_of(format, width, height, data, size);
    }
    return *layout_;
}

FrameSet::FrameSet(vt_frame* handle, std::shared_ptr<PipelineHandle> pipeline)
    : OwnedFrame(handle, std::move(pipeline), "frame set", vt_delete_frame_set,
                 "vt_delete_frame_set") {}

std::unique_ptr<Frame> FrameSet::frame(vt_frame* (*take)(vt_frame*, vt_error**),
                                       const char* function) {
    // A null result means the set has no frame of that kind and becomes None in Python; a frame
    // that is found shares the set's pipeline.
    vt_frame* frame = call(take, get(function));
    if (frame == nullptr) return nullptr;
    return std::make_unique<Frame>(frame, pipeline_);
}

namespace {

// The buffer protocol of vantra.Frame: a read-only view of the SDK's bytes.
// Each view holds a reference to the frame and is counted until it is given
// back, so that the frame is neither released nor freed under it.
int get_buffer(PyObject* self, Py_buffer* view, int flags) {
    // obj is cleared first because every error path must leave it null.
    view->obj = nullptr;
    try {
        Frame& frame = py::cast<Frame&>(py::handle(self));
        if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
            PyErr_SetString(PyExc_BufferError, "a frame's data is read-only");
            return -1;
        }
        const Layout& l = frame.layout();
        // Only multi-dimensional data is refused here, because a one-dimensional buffer is both C-
        // and Fortran-contiguous.
        if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && l.ndim > 1) {
            PyErr_SetString(PyExc_BufferError, "a frame's data is C-contiguous only");
            return -1;
        }
        // Without PyBUF_ND the consumer wants a flat buffer: ndim 1 with a null shape, read as len
        // / itemsize items.
        bool shaped = (flags & PyBUF_ND) == PyBUF_ND;
        view->buf = l.data;
        view->len = l.bytes;
        view->readonly = 1;
        view->itemsize = l.itemsize;
        view->format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? (char*)l.format : nullptr;
        view->ndim = shaped ? l.ndim : 1;
        view->shape = shaped ? (Py_ssize_t*)l.shape : nullptr;
        view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? (Py_ssize_t*)l.strides : nullptr;
        view->suboffsets = nullptr;
        view->internal = nullptr;
        // The new reference keeps the Python Frame alive until the view is given back, and the
        // count keeps release() from freeing the bytes meanwhile.
        view->obj = py::handle(self).inc_ref().ptr();
        frame.views++;
        return 0;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_BufferError, e.what());
    }
    return -1;
}

// Python drops the reference held in obj after this call.
void release_buffer(PyObject* self, Py_buffer*) {
    py::cast<Frame&>(py::handle(self)).views--;
}

}  // namespace

void bind_frames(py::module_& m) {
    py::class_<Frame> frame(m, "Frame", py::buffer_protocol());
    // The slots are overwritten with this file's functions, so views are counted and shaped by
    // Layout.
    PyBufferProcs* buffer = ((PyTypeObject*)frame.ptr())->tp_as_buffer;
    buffer->bf_getbuffer = get_buffer;
    buffer->bf_releasebuffer = release_buffer;
    frame
        .def_property_readonly(
            "type",
            [](Frame& f) {
                return enum_of("FrameType", call(vt_frame_get_type, f.get("vt_frame_get_type")));
            })
        .def_property_readonly("format",
                               [](Frame& f) {
                                   return enum_of("Format",
                                                  call(vt_frame_format, f.get("vt_frame_format")));
                               })
        .def_property_readonly(
            "width", [](Frame& f) { return call(vt_frame_width, f.get("vt_frame_width")); })
        .def_property_readonly(
            "height", [](Frame& f) { return call(vt_frame_height, f.get("vt_frame_height")); })
        .def_property_readonly("data", [](py::object self) {
            // The bytes, flat: a view of the frame's own shaped view.
            py::object shaped =
                py::reinterpret_steal<py::object>(PyMemoryView_FromObject(self.ptr()));
            if (!shaped) throw py::error_already_set();
            // The cast view holds the same export of the frame, so the frame stays unreleasable
            // while the returned bytes view is alive.
            return shaped.attr("cast")("B");
        });
    bind_release(frame);

    py::class_<FrameSet> set(m, "FrameSet");
    set.def_property_readonly("color_frame",
                              [](FrameSet& s) {
                                  return s.frame(vt_frame_set_color_frame,
                                                 "vt_frame_set_color_frame");
                              })
        .def_property_readonly("depth_frame", [](FrameSet& s) {
            return s.frame(vt_frame_set_depth_frame, "vt_frame_set_depth_frame");
        });
    bind_release(set);
}

}  // namespace vantra_py
