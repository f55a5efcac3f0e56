/*
 * SDK errors and values become Python objects here. An SDK error becomes a vantra.Error built from
 * its function, arguments, message and ExceptionType, set as the pending Python error and thrown
 * as error_already_set. An error that cannot be raised is written as an unraisable RuntimeError
 * instead. enum_of and text_of convert codes and C strings, and to_u32 checks integers passed in
 * from Python.
 */
#include "sdk_call.h"

#include <cstring>
#include <string>

namespace vantra_py {

void raise_error(const char* function, const char* arguments, const char* message,
                 uint32_t exception_type) {
    py::object error_class = py::module_::import("vantra").attr("Error");
    py::object error = error_class(text_of(function), text_of(arguments), text_of(message),
                                   enum_of("ExceptionType", exception_type));
    PyErr_SetObject(error_class.ptr(), error.ptr());
    throw py::error_already_set();
}

void raise_released(const char* function, const char* kind) {
    std::string message = std::string("the ") + kind + " has been released";
    raise_error(function, kind, message.c_str(), VT_EXCEPTION_INVALID_HANDLE);
}

void check(vt_error* error) {
    if (error == nullptr) return;
    raise_error(vt_error_function(error), vt_error_args(error), vt_error_message(error),
                vt_error_exception_type(error));
}

void report_unraisable(vt_error* error) {
    if (error == nullptr) return;
    py::error_scope keep;  // an exception on its way stays as it is
    std::string text = std::string(vt_error_function(error)) + "(" + vt_error_args(error) +
                       ") failed: " + vt_error_message(error);
    PyErr_SetString(PyExc_RuntimeError, text.c_str());
    // This prints and clears the RuntimeError; the exception saved by keep comes back when keep
    // leaves scope.
    PyErr_WriteUnraisable(nullptr);
}

py::object enum_of(const char* enum_name, uint32_t code) {
    py::object enumeration = py::module_::import("vantra").attr(enum_name);
    try {
        return enumeration(code);
    } catch (py::error_already_set& e) {
        // A code that is not a member of the enumeration comes back as a plain int; any other
        // error propagates.
        if (!e.matches(PyExc_ValueError)) throw;
        return py::int_(code);
    }
}

py::object text_of(const char* text) {
    if (text == nullptr) return py::none();
    // With surrogateescape, bytes that are not valid UTF-8 become lone surrogates instead of
    // raising.
    PyObject* decoded = PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "surrogateescape");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(decoded);
}

uint32_t to_u32(py::handle value, const char* name) {
    // Any object with __index__ passes, bool included.
    if (!PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an integer, not " +
                             Py_TYPE(value.ptr())->tp_name);
    }
    py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // Values past long long set overflow rather than an error, so 2**70, like -1 or 2**32, ends in
    // ValueError.
    if (overflow != 0 || n < 0 || n > (long long)UINT32_MAX) {
        throw py::value_error(std::string(name) + " must be from 0 to 4294967295, not " +
                              std::string(py::str(number)));
    }
    return (uint32_t)n;
}

}  // namespace vantra_py
