/*
 * Builds the table of SDK function names from functions.def, answers name lookups for faults and
 * sensors, resolves a recording folder against the scenario file, and supplies the built-in
 * scenario that parsing starts from.
 */
#include "scenario.h"

#include <filesystem>

#include "recording_format.h"

namespace sim {

namespace {

struct SdkFunction {
    const char* name;
    bool error_slot;
};

// Each VT_FUNCTION(name, error_slot) line of functions.def becomes one entry.
const SdkFunction kSdkFunctions[] = {
#define VT_FUNCTION(name, error_slot) {#name, error_slot},
#include "functions.def"
};

// Formats and sensors by the names that the recording format gives them.
using vtrec::kFormats;
using vtrec::kSensors;
using vtrec::Named;

}  // namespace

bool is_sdk_function(const std::string& name) {
    for (const SdkFunction& f : kSdkFunctions) {
        // Only functions with an error slot qualify, so parse_fault refuses any other name.
        if (f.error_slot && name == f.name) return true;
    }
    return false;
}

const char* sensor_name(vt_sensor_type type) {
    for (const Named& n : kSensors) {
        if (n.value == type) return n.name;
    }
    return "unknown";
}

std::string profile_text(const Profile& profile) {
    return vtrec::profile_text(profile.format, profile.width, profile.height, profile.fps);
}

std::string resolve_source(const std::string& scenario_path, const std::string& source) {
    std::filesystem::path p(source);
    if (source.empty() || p.is_absolute()) return source;
    // With scenario "/a/b/s.json" and source "rec" this gives "/a/b/rec"; a scenario path with no
    // folder leaves "rec" relative to the working directory.
    return (std::filesystem::path(scenario_path).parent_path() / p).string();
}

Scenario default_scenario() {
    // Used when no scenario is set or it fails to load; its first device is also the base that
    // parse_device fills in.
    Scenario s;
    Device d;
    d.name = "Vantra DC-1 Simulated Depth Camera";
    d.pid = 4096;
    d.vid = 65534;
    d.uid = "sim-usb-1-1";
    d.firmware_version = "1.0.0-sim";
    d.serial_number = "SIM00000001";
    d.sensors = {VT_SENSOR_COLOR, VT_SENSOR_DEPTH, VT_SENSOR_IR, VT_SENSOR_IMU};
    // Entry 0 of each list does not match a viewer's usual choice, so that a
    // selection rule that takes the first entry by mistake shows up.
    d.depth_profiles = {{VT_FORMAT_Y16, 640, 480, 15},  {VT_FORMAT_YUYV, 640, 480, 15},
                        {VT_FORMAT_Y8, 640, 480, 30},   {VT_FORMAT_Y16, 320, 240, 15},
                        {VT_FORMAT_Y16, 640, 480, 30},  {VT_FORMAT_YUYV, 640, 480, 30},
                        {VT_FORMAT_Y16, 1280, 800, 30}, {VT_FORMAT_Y16, 320, 240, 30}};
    d.color_profiles = {{VT_FORMAT_YUYV, 1280, 720, 30},  {VT_FORMAT_MJPG, 1280, 720, 15},
                        {VT_FORMAT_MJPG, 1280, 720, 60},  {VT_FORMAT_MJPG, 1280, 720, 30},
                        {VT_FORMAT_MJPG, 1920, 1080, 30}, {VT_FORMAT_YUYV, 640, 480, 60},
                        {VT_FORMAT_MJPG, 640, 480, 30}};
    s.devices.push_back(d);
    return s;
}

}  // namespace sim
