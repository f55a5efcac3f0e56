// The scenario file: its JSON read within limits, checked key by key and
// turned into a Scenario.
#include "scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "files.h"
#include "recording_format.h"

namespace sim {

using nlohmann::json;

namespace {

// Formats and sensors by the names that the recording format gives them.
using vtrec::kFormats;
using vtrec::kSensors;
using vtrec::Named;

// Pattern names as the file spells them; parse_stream matches them exactly and refuses numbers for
// this table.
const Named kSetKinds[] = {{"both", (uint32_t)SetKind::both},
                           {"color_only", (uint32_t)SetKind::color_only},
                           {"depth_only", (uint32_t)SetKind::depth_only},
                           {"empty", (uint32_t)SetKind::empty},
                           {"bad_color", (uint32_t)SetKind::bad_color},
                           {"short_color", (uint32_t)SetKind::short_color},
                           {"truncated_depth", (uint32_t)SetKind::truncated_depth}};

// Every check ends here; the thrown text is the place, such as stream.pattern[2], then the
// problem.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw ScenarioError(where + ": " + what);
}

// Rejects any key outside the list, so a misspelt key fails instead of being ignored; a value that
// is not an object fails too.
void check_keys(const json& j, const std::string& where, std::initializer_list<const char*> keys) {
    if (!j.is_object()) fail(where, "must be an object");
    for (const auto& item : j.items()) {
        bool known = false;
        for (const char* key : keys) known = known || item.key() == key;
        if (!known) fail(where, "unknown key \"" + item.key() + "\"");
    }
}

int64_t get_int(const json& j, const std::string& where, int64_t lo, int64_t hi) {
    if (!j.is_number_integer()) fail(where, "must be a whole number");
    // An unsigned value above INT64_MAX becomes INT64_MAX, so it fails any range whose top is
    // lower. A number written with a point, such as 3.0, is not an integer in JSON and fails as
    // not whole.
    int64_t v = j.is_number_unsigned() && j.get<uint64_t>() > (uint64_t)INT64_MAX
                    ? INT64_MAX
                    : j.get<int64_t>();
    // A quality of 0, for example, reads "stream.color.quality: must be from 1 to 100".
    if (v < lo || v > hi) {
        fail(where, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return v;
}

std::string get_string(const json& j, const std::string& where) {
    if (!j.is_string()) fail(where, "must be a string");
    return j.get<std::string>();
}

bool get_bool(const json& j, const std::string& where) {
    if (!j.is_boolean()) fail(where, "must be true or false");
    return j.get<bool>();
}

void require_array(const json& j, const std::string& where) {
    if (!j.is_array()) fail(where, "must be a list");
}

// A code given by one of its names or as a number.
template <size_t N>
uint32_t get_code(const json& j, const std::string& where, const Named (&names)[N],
                  bool numbers_allowed) {
    if (j.is_string()) {
        for (const Named& n : names) {
            // Names match exactly, case included; a miss lists every known name in table order.
            if (j.get<std::string>() == n.name) return n.value;
        }
        std::string known;
        for (const Named& n : names) known += std::string(known.empty() ? "" : ", ") + n.name;
        fail(where, "unknown name \"" + j.get<std::string>() + "\" (known: " + known + ")");
    }
    // With numbers allowed, any value from 0 to UINT32_MAX passes, whether the table names it or
    // not.
    if (!numbers_allowed) fail(where, "must be a name");
    return (uint32_t)get_int(j, where, 0, UINT32_MAX);
}

Profile parse_profile(const json& p, const std::string& at) {
    check_keys(p, at, {"format", "width", "height", "fps"});
    // Unlike devices and streams, a profile has no defaults: all four keys are required.
    for (const char* key : {"format", "width", "height", "fps"}) {
        if (!p.contains(key)) fail(at, std::string("\"") + key + "\" is missing");
    }
    return {(vt_format)get_code(p["format"], at + ".format", kFormats, true),
            (uint32_t)get_int(p["width"], at + ".width", 1, 16384),
            (uint32_t)get_int(p["height"], at + ".height", 1, 16384),
            (uint32_t)get_int(p["fps"], at + ".fps", 1, 1000)};
}

std::vector<Profile> parse_profiles(const json& j, const std::string& where) {
    std::vector<Profile> profiles;
    require_array(j, where);
    for (size_t i = 0; i < j.size(); i++) {
        // Each entry's place, such as devices[0].profiles.depth[2], becomes part of its error
        // text.
        profiles.push_back(parse_profile(j[i], where + "[" + std::to_string(i) + "]"));
    }
    return profiles;
}

Device parse_device(const json& j, const std::string& where) {
    check_keys(
        j, where,
        {"name", "pid", "vid", "uid", "firmware_version", "serial_number", "sensors", "profiles"});
    // Keys left out keep the built-in device's values, but a given sensors or profiles list
    // replaces the default one whole, and an empty list leaves it empty.
    Device d = default_scenario().devices[0];
    if (j.contains("name")) d.name = get_string(j["name"], where + ".name");
    if (j.contains("pid")) d.pid = (int)get_int(j["pid"], where + ".pid", INT32_MIN, INT32_MAX);
    if (j.contains("vid")) d.vid = (int)get_int(j["vid"], where + ".vid", INT32_MIN, INT32_MAX);
    if (j.contains("uid")) d.uid = get_string(j["uid"], where + ".uid");
    if (j.contains("firmware_version")) {
        d.firmware_version = get_string(j["firmware_version"], where + ".firmware_version");
    }
    if (j.contains("serial_number")) {
        d.serial_number = get_string(j["serial_number"], where + ".serial_number");
    }
    if (j.contains("sensors")) {
        d.sensors.clear();
        const json& s = j["sensors"];
        require_array(s, where + ".sensors");
        for (size_t i = 0; i < s.size(); i++) {
            std::string at = where + ".sensors[" + std::to_string(i) + "]";
            d.sensors.push_back((vt_sensor_type)get_code(s[i], at, kSensors, true));
        }
    }
    if (j.contains("profiles")) {
        const json& p = j["profiles"];
        check_keys(p, where + ".profiles", {"depth", "color"});
        if (p.contains("depth")) {
            d.depth_profiles = parse_profiles(p["depth"], where + ".profiles.depth");
        }
        if (p.contains("color")) {
            d.color_profiles = parse_profiles(p["color"], where + ".profiles.color");
        }
    }
    return d;
}

Fault parse_fault(const json& j, const std::string& where) {
    check_keys(j, where, {"call", "nth", "message", "args", "type"});
    if (!j.contains("call")) fail(where, "\"call\" is missing");
    // A fault without nth fires on the first call; without type it carries VT_EXCEPTION_UNKNOWN.
    Fault f{get_string(j["call"], where + ".call"),
            1,
            "injected fault",
            false,
            "",
            VT_EXCEPTION_UNKNOWN};
    if (!is_sdk_function(f.call)) {
        fail(where + ".call", "\"" + f.call + "\" is not an SDK function with an error slot");
    }
    if (j.contains("nth")) f.nth = get_int(j["nth"], where + ".nth", 1, INT64_MAX);
    if (j.contains("message")) f.message = get_string(j["message"], where + ".message");
    if (j.contains("args")) {
        f.has_args = true;
        f.args = get_string(j["args"], where + ".args");
    }
    if (j.contains("type")) {
        // Any value from 0 to UINT32_MAX is taken as the exception type, whether or not the enum
        // names it.
        f.type = (vt_exception_type)get_int(j["type"], where + ".type", 0, UINT32_MAX);
    }
    return f;
}

JpegStyle parse_jpeg_style(const json& j, const std::string& where) {
    check_keys(j, where, {"subsampling", "huffman_tables", "padding", "quality"});
    JpegStyle style;
    if (j.contains("subsampling")) {
        std::string s = get_string(j["subsampling"], where + ".subsampling");
        if (s != "420" && s != "422" && s != "444") {
            fail(where + ".subsampling", "must be \"420\", \"422\" or \"444\"");
        }
        // stoi cannot fail here: the string is one of the three checked above.
        style.subsampling = std::stoi(s);
    }
    if (j.contains("huffman_tables")) {
        style.huffman_tables = get_bool(j["huffman_tables"], where + ".huffman_tables");
    }
    if (j.contains("padding")) {
        // padding, like frame_pool below, is bounded to 1 << 20, that is 1048576.
        style.padding = (uint32_t)get_int(j["padding"], where + ".padding", 0, 1 << 20);
    }
    if (j.contains("quality"))
        style.quality = (int)get_int(j["quality"], where + ".quality", 1, 100);
    return style;
}

StreamSettings parse_stream(const json& j, const std::string& where) {
    check_keys(j, where,
               {"realtime", "framesets", "pattern", "frame_pool", "source", "color", "recorded"});
    StreamSettings s;
    if (j.contains("realtime")) s.realtime = get_bool(j["realtime"], where + ".realtime");
    if (j.contains("framesets")) {
        // 0 keeps the stream endless, as in the default.
        s.framesets = get_int(j["framesets"], where + ".framesets", 0, INT64_MAX);
    }
    if (j.contains("pattern")) {
        const json& p = j["pattern"];
        require_array(p, where + ".pattern");
        // Sets cycle over the pattern, so it needs at least one entry.
        if (p.empty()) fail(where + ".pattern", "must not be empty");
        s.pattern.clear();
        for (size_t i = 0; i < p.size(); i++) {
            std::string at = where + ".pattern[" + std::to_string(i) + "]";
            s.pattern.push_back((SetKind)get_code(p[i], at, kSetKinds, false));
        }
    }
    if (j.contains("frame_pool")) {
        s.frame_pool = (uint32_t)get_int(j["frame_pool"], where + ".frame_pool", 0, 1 << 20);
    }
    if (j.contains("source")) {
        s.source = get_string(j["source"], where + ".source");
        // An empty string would mean the synthetic scene, so a given source must name a folder.
        if (s.source.empty()) fail(where + ".source", "must name a folder");
        if (s.source.find('\0') != std::string::npos) {
            fail(where + ".source", "must not hold a NUL character");
        }
    }
    if (j.contains("color")) s.color = parse_jpeg_style(j["color"], where + ".color");
    if (j.contains("recorded")) {
        const json& r = j["recorded"];
        std::string at = where + ".recorded";
        // source is read above whatever its place in the JSON, so this check sees it even when
        // "recorded" comes first in the file.
        if (s.source.empty()) fail(at, "needs \"source\", the folder that was recorded");
        check_keys(r, at, {"depth", "color"});
        for (const char* key : {"depth", "color"}) {
            if (!r.contains(key)) fail(at, std::string("\"") + key + "\" is missing");
        }
        s.has_recorded = true;
        // Both recorded profiles are checked against devices[0] later, in check_recorded, once the
        // devices are parsed.
        s.recorded_depth = parse_profile(r["depth"], at + ".depth");
        s.recorded_color = parse_profile(r["color"], at + ".color");
    }
    return s;
}

SceneSettings parse_scene(const json& j, const std::string& where) {
    check_keys(j, where, {"motion", "noise", "holes", "seed"});
    SceneSettings s;
    if (j.contains("motion")) s.motion = get_bool(j["motion"], where + ".motion");
    if (j.contains("noise")) s.noise = get_bool(j["noise"], where + ".noise");
    if (j.contains("holes")) s.holes = get_bool(j["holes"], where + ".holes");
    if (j.contains("seed")) {
        // Any whole number of JSON that fits 64 bits; negative ones by their bits.
        const json& seed = j["seed"];
        // JSON reads a number with a point or an exponent, and a whole one
        // beyond 64 bits, as a floating one: say which of them it is.
        if (seed.is_number_float()) {
            double v = seed.get<double>();
            if (v != std::floor(v)) fail(where + ".seed", "must be a whole number");
            // The bounds are -2^63 and 2^64, the span of the two readings a seed can take. A whole
            // float in range, such as 1e3, still fails below, asking for 1000 written plainly.
            if (v < -9223372036854775808.0 || v >= 18446744073709551616.0) {
                fail(where + ".seed",
                     "too large: must be from -9223372036854775808 to 18446744073709551615");
            }
            fail(where + ".seed", "must be written without a point or an exponent");
        }
        if (!seed.is_number_integer()) fail(where + ".seed", "must be a whole number");
        // A negative seed keeps its bits: -1 becomes 18446744073709551615.
        s.seed = seed.is_number_unsigned() ? seed.get<uint64_t>() : (uint64_t)seed.get<int64_t>();
    }
    return s;
}

// A recorded profile must be one that the camera offers, or nothing could
// ever play the recording.
void check_recorded(const Scenario& s) {
    // Only the first device is checked, and only after devices and stream are both parsed, so
    // their order in the file does not matter.
    if (!s.stream.has_recorded || s.devices.empty()) return;
    const Device& d = s.devices[0];
    auto check = [](const Profile& p, const std::vector<Profile>& list, const char* sensor) {
        if (std::find(list.begin(), list.end(), p) == list.end()) {
            fail(std::string("stream.recorded.") + sensor,
                 profile_text(p) + " is not in devices[0].profiles." + sensor);
        }
    };
    check(s.stream.recorded_depth, d.depth_profiles, "depth");
    check(s.stream.recorded_color, d.color_profiles, "color");
}

}  // namespace

Scenario parse_scenario(const std::string& text) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception& e) {
        // Invalid JSON is reported with the library's message appended.
        throw ScenarioError(std::string("not valid JSON: ") + e.what());
    }
    check_keys(j, "scenario", {"sdk_version", "devices", "faults", "stream", "scene"});
    // Each top-level key replaces its part of the defaults; devices replaces the whole list, while
    // faults are added to the default scenario's empty list.
    Scenario s = default_scenario();
    if (j.contains("sdk_version")) {
        const json& v = j["sdk_version"];
        require_array(v, "sdk_version");
        // sdk_version must have exactly three entries, each from 0 to INT32_MAX.
        if (v.size() != 3) fail("sdk_version", "must list major, minor and patch");
        for (int i = 0; i < 3; i++) {
            s.version[i] =
                (int)get_int(v[i], "sdk_version[" + std::to_string(i) + "]", 0, INT32_MAX);
        }
    }
    if (j.contains("devices")) {
        const json& d = j["devices"];
        require_array(d, "devices");
        // An empty devices list leaves the scenario with no device, and check_recorded then skips
        // its check.
        s.devices.clear();
        for (size_t i = 0; i < d.size(); i++) {
            s.devices.push_back(parse_device(d[i], "devices[" + std::to_string(i) + "]"));
        }
    }
    if (j.contains("faults")) {
        const json& f = j["faults"];
        require_array(f, "faults");
        for (size_t i = 0; i < f.size(); i++) {
            s.faults.push_back(parse_fault(f[i], "faults[" + std::to_string(i) + "]"));
        }
    }
    if (j.contains("stream")) s.stream = parse_stream(j["stream"], "stream");
    if (j.contains("scene")) s.scene = parse_scene(j["scene"], "scene");
    check_recorded(s);
    return s;
}

namespace {

// Counts the values of a JSON text, keys included, and keeps none of them;
// stops the parse at the first value over the limit.
struct ValueCounter : nlohmann::json_sax<json> {
    explicit ValueCounter(size_t limit) : limit(limit) {}
    // Returning false makes sax_parse stop at once. Closings are not counted: {"a":[1,2]} counts
    // the object, the key, the list and both numbers, five in all.
    bool count() { return ++values <= limit; }
    bool null() override { return count(); }
    bool boolean(bool) override { return count(); }
    bool number_integer(number_integer_t) override { return count(); }
    bool number_unsigned(number_unsigned_t) override { return count(); }
    bool number_float(number_float_t, const string_t&) override { return count(); }
    bool string(string_t&) override { return count(); }
    bool binary(binary_t&) override { return count(); }
    bool start_object(size_t) override { return count(); }
    bool key(string_t&) override { return count(); }
    bool end_object() override { return true; }
    bool start_array(size_t) override { return count(); }
    bool end_array() override { return true; }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;  // the parse proper says what is wrong
    }
    size_t limit;
    size_t values = 0;
};

}  // namespace

Scenario load_scenario() {
    const char* path = getenv("VANTRA_SIM_SCENARIO");
    // An unset or empty variable gives the defaults, with no error.
    if (path == nullptr || *path == '\0') return default_scenario();
    const std::string where = std::string("scenario file '") + path + "': ";
    // Far more than any camera needs, and little enough to hold in memory: the
    // parsed scenario takes up to 100 bytes for each value, and releasing it
    // needs memory too, where a failure would end the process.
    const uint64_t max_bytes = uint64_t{16} << 20;
    // At up to 100 bytes a value, 100000 values bound the parsed scenario to about 10 MB.
    const size_t max_values = 100000;
    try {
        vtrec::Bytes bytes = read_file(path, max_bytes);
        std::string text(bytes.begin(), bytes.end());
        // Swapping with an empty vector frees the buffer, which clear would not.
        vtrec::Bytes().swap(bytes);  // only the text is kept while it is parsed
        ValueCounter counter(max_values);
        // The counting pass builds nothing, so an oversized text fails before the full parse
        // allocates a value tree for it; its result is not used, as parse_scenario reports syntax
        // errors itself.
        json::sax_parse(text, &counter);
        // counter.values can exceed the limit by one at most, since the parse stops at the first
        // value over it.
        if (counter.values > max_values) {
            throw ScenarioError("holds more than " + std::to_string(max_values) + " values");
        }
        Scenario s = parse_scenario(text);
        // Resolved here because only load_scenario knows the file's path; parse_scenario alone
        // leaves a relative source as written.
        s.stream.source = resolve_source(path, s.stream.source);
        return s;
    } catch (const ScenarioError& e) {
        // Every failure, parse_scenario's located ones included, gets the file name put in front,
        // so a message reads as file, place, problem.
        throw ScenarioError(where + e.what());
    } catch (const vtrec::FileError& e) {
        // FileError and bad_alloc are turned into ScenarioError, the one type that Runtime::reset
        // catches.
        throw ScenarioError(where + e.what());
    } catch (const std::bad_alloc&) {
        throw ScenarioError(where + "there is not enough memory to read it");
    }
}

}  // namespace sim
