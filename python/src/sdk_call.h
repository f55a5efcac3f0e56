// The SDK's C calls as Python sees them: an error slot that a call sets
// raises vantra.Error, codes come back as the package's IntEnums, and
// Python numbers are checked before they become the C types.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <type_traits>

#include "vantra_sdk.h"

namespace vantra_py {

namespace py = pybind11;

// Raises vantra.Error with these attributes (exception_type as
// vantra.ExceptionType when it names one).
[[noreturn]] void raise_error(const char* function, const char* arguments, const char* message,
                              uint32_t exception_type);
// Raises vantra.Error for an object that Python has released: what the SDK
// says of a released handle, without passing the handle to it.
[[noreturn]] void raise_released(const char* function, const char* kind);
// Raises vantra.Error when the slot holds an error.
void check(vt_error* error);
// For a release in a destructor, which cannot raise: the error, if any, goes
// to sys.unraisablehook as Python does with errors in __del__.
void report_unraisable(vt_error* error);

enum class Gil { keep, release };

// Calls an SDK function with the arguments and an error slot; a set slot
// raises vantra.Error. With Gil::release, Python's other threads run while
// the call blocks.
template <Gil gil = Gil::keep, class R, class... P, class... A>
R call(R (*function)(P...), A... args) {
    vt_error* error = nullptr;
    std::optional<py::gil_scoped_release> unlocked;
    if (gil == Gil::release) unlocked.emplace();
    if constexpr (std::is_void_v<R>) {
        function(args..., &error);
        unlocked.reset();
        check(error);
    } else {
        R result = function(args..., &error);
        unlocked.reset();
        check(error);
        return result;
    }
}

template <class H>
void release_quietly(void (*release)(H*, vt_error**), H* handle) {
    vt_error* error = nullptr;
    release(handle, &error);
    report_unraisable(error);
}

// vantra.<enum_name>(code), or the plain int when the enumeration has no such
// member (a code of a newer SDK).
py::object enum_of(const char* enum_name, uint32_t code);

// A C text as str; bytes that are not UTF-8 are kept as surrogate escapes,
// and a null text is None.
py::object text_of(const char* text);

// An integer argument (int, an IntEnum, anything with __index__) as uint32_t:
// TypeError for another type, ValueError outside 0 to 2**32 - 1.
uint32_t to_u32(py::handle value, const char* name);

// Binds T's release(), and a with block that releases the object at its end
// unless the block did.
template <class T>
void bind_release(py::class_<T>& c) {
    c.def("release", &T::release)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](T& t, py::args) {
            if (!t.released()) t.release();
        });
}

}  // namespace vantra_py
