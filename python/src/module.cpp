// The compiled part of the vantra package (vantra._vantra): the SDK's C
// interface, one Python name for each call. The package's __init__.py adds
// the enumerations and vantra.Error, which this part raises.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "frames.h"
#include "pipeline.h"
#include "sdk_call.h"

namespace vantra_py {
namespace {

// The texts and numbers of a device, each read from the SDK when asked for.
class DeviceInfo {
  public:
    // Only the raw info handle is kept, and each property calls the SDK again, so no value is
    // cached.
    explicit DeviceInfo(vt_device_info* info) : info_(info) {}
    py::object text(const char* (*getter)(vt_device_info*, vt_error**)) const {
        // text_of turns a null string into None and keeps bytes that are not valid UTF-8 rather
        // than failing.
        return text_of(call(getter, info_));
    }
    int number(int (*getter)(vt_device_info*, vt_error**)) const { return call(getter, info_); }

  private:
    vt_device_info* info_;
};

class Device {
  public:
    explicit Device(vt_device* device) : device_(device) {}
    // Each access of Device.info asks the SDK for the info handle anew.
    DeviceInfo info() const { return DeviceInfo(call(vt_device_get_device_info, device_)); }
    py::list sensors() const {
        vt_sensor_list* list = call(vt_device_get_sensor_list, device_);
        int count = call(vt_sensor_list_get_sensor_count, list);
        py::list sensors;
        // Sensor types that vantra.SensorType does not list come back as plain ints.
        for (int i = 0; i < count; i++) {
            sensors.append(
                enum_of("SensorType", call(vt_sensor_list_get_sensor_type, list, (uint32_t)i)));
        }
        return sensors;
    }

  private:
    vt_device* device_;
};

class Context {
  public:
    Context() : context_(call(vt_create_context)) {}
    std::vector<Device> query_devices() const {
        vt_device_list* list = call(vt_query_device_list, context_);
        int count = call(vt_device_list_device_count, list);
        std::vector<Device> devices;
        // A count of zero or below gives an empty list; the indices run from 0 to count - 1.
        for (int i = 0; i < count; i++)
            devices.emplace_back(call(vt_get_device, list, (uint32_t)i));
        return devices;
    }

  private:
    vt_context* context_;
};

}  // namespace
}  // namespace vantra_py

// The enumerations and vantra.Error are not bound here; enum_of and raise_error look them up in
// the vantra package each time they run.
PYBIND11_MODULE(_vantra, m) {
    using namespace vantra_py;
    m.def("version", [] {
        int major = vt_get_major_version();  // in this order, as the trace shows them
        int minor = vt_get_minor_version();
        int patch = vt_get_patch_version();
        return py::make_tuple(major, minor, patch);
    });

    // query_devices returns Devices by value, so each Python Device carries its own copy of the
    // raw handle.
    py::class_<Context>(m, "Context")
        .def(py::init<>())
        .def("query_devices", &Context::query_devices);
    py::class_<Device>(m, "Device")
        .def_property_readonly("info", &Device::info)
        .def_property_readonly("sensors", &Device::sensors);
    py::class_<DeviceInfo>(m, "DeviceInfo")
        .def_property_readonly("name",
                               [](const DeviceInfo& i) { return i.text(vt_device_info_name); })
        .def_property_readonly("pid",
                               [](const DeviceInfo& i) { return i.number(vt_device_info_pid); })
        .def_property_readonly("vid",
                               [](const DeviceInfo& i) { return i.number(vt_device_info_vid); })
        .def_property_readonly("uid",
                               [](const DeviceInfo& i) { return i.text(vt_device_info_uid); })
        .def_property_readonly(
            "firmware_version",
            [](const DeviceInfo& i) { return i.text(vt_device_info_firmware_version); })
        .def_property_readonly("serial_number", [](const DeviceInfo& i) {
            return i.text(vt_device_info_serial_number);
        });

    bind_pipeline(m);
    bind_frames(m);
}
