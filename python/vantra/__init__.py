"""The Vantra Camera SDK (libVantraSDK.so.1.0) in Python.

One Python name for each call of the C interface (camera_sdk/vantra_sdk.h);
python/README.md describes it. The enumerations and the error class are
here, the rest is the compiled part, vantra._vantra.
"""

import enum


class SensorType(enum.IntEnum):
    UNKNOWN = 0
    IR = 1
    COLOR = 2
    DEPTH = 3
    IMU = 4


class FrameType(enum.IntEnum):
    VIDEO = 0
    IR = 1
    COLOR = 2
    DEPTH = 3


class Format(enum.IntEnum):
    YUYV = 0
    YUY2 = 1
    MJPG = 5
    Y16 = 8
    Y8 = 9
    Y12 = 12


class ExceptionType(enum.IntEnum):
    UNKNOWN = 0
    INVALID_ARGUMENT = 1
    INVALID_HANDLE = 2
    INVALID_STATE = 3
    NO_DEVICE = 4
    IO = 5
    CONFIGURATION = 6


class Error(Exception):
    """A failed SDK call: the function, its arguments as the SDK shows them,
    the SDK's message and its exception type. str() is the report that the
    samples print, without its last line end."""

    def __init__(self, function, arguments, message, exception_type):
        super().__init__(function, arguments, message, exception_type)
        self.function = function
        self.arguments = arguments
        self.message = message
        self.exception_type = exception_type

    def __str__(self):
        return ("vt_error was raised when calling %s(%s):\n"
                "error message:    %s\n"
                "error Type:    %d" % (self.function, self.arguments, self.message,
                                       self.exception_type))


from ._vantra import (Config, Context, Device, DeviceInfo, Frame, FrameSet,  # noqa: E402
                      Pipeline, StreamProfile, version)


def _frame_array(frame, dtype=None, copy=None):
    # NumPy turns an object whose buffer it cannot get into an array of that
    # object; it asks here then, and a released frame raises vantra.Error.
    import numpy
    return numpy.asarray(memoryview(frame), dtype=dtype)


Frame.__array__ = _frame_array

__all__ = ["Config", "Context", "Device", "DeviceInfo", "Error", "ExceptionType", "Format",
           "Frame", "FrameSet", "FrameType", "Pipeline", "SensorType", "StreamProfile",
           "version"]
