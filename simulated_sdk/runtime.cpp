/*
 * Keeps the one Runtime of the process. reset rereads the three environment variables, stops and
 * drops every handle, and loads the scenario, falling back to the defaults and keeping the error
 * text. It then opens a recording when stream.source names one, and opens the trace file. Objects
 * are filed under synthetic ids whose bits hold a marker, a serial and the kind, so find and
 * describe tell live, released, foreign and wrong-kind handles apart by lookup and bit tests
 * alone. count_call drives fault injection from per-function call counts.
 */
#include "runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "files.h"

namespace sim {

namespace {

// Names kinds in trace lines and error texts; a value outside the enum, as one decoded from a
// foreign handle's bits can be, gives "unknown".
const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::context:
            return "context";
        case Kind::device_list:
            return "device_list";
        case Kind::device:
            return "device";
        case Kind::device_info:
            return "device_info";
        case Kind::sensor_list:
            return "sensor_list";
        case Kind::pipeline:
            return "pipeline";
        case Kind::config:
            return "config";
        case Kind::profile:
            return "profile";
        case Kind::frameset:
            return "frameset";
        case Kind::frame:
            return "frame";
    }
    return "unknown";
}

// The variables that steer the SDK, unset ones as empty.
std::array<std::string, 3> read_environment() {
    // The positions are fixed: reset takes the trace path from index 1 and the statistics path
    // from index 2. An unset variable and an empty one read the same.
    std::array<std::string, 3> values;
    const char* names[] = {"VANTRA_SIM_SCENARIO", "VANTRA_SIM_TRACE", "VANTRA_SIM_STATS"};
    for (size_t i = 0; i < values.size(); i++) {
        const char* value = getenv(names[i]);
        values[i] = value != nullptr ? value : "";
    }
    return values;
}

}  // namespace

Runtime& Runtime::get() {
    // Never destroyed: a producer thread may still run while the process exits.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

Runtime::Runtime() {
    reset();
}

void Runtime::reload_if_environment_changed() {
    // One live pipeline, frame set or frame is enough to keep the old state, so the environment is
    // compared again at the next call.
    if (read_environment() == environment_) return;
    for (const auto& entry : handles_) {
        Kind kind = entry.second->kind;
        if (kind == Kind::pipeline || kind == Kind::frameset || kind == Kind::frame) return;
    }
    reset();
}

void Runtime::reset() {
    environment_ = read_environment();
    // Streams are stopped before handles_ is cleared, which destroys the pipeline objects.
    for (auto& entry : handles_) {
        if (auto* p = dynamic_cast<PipelineObj*>(entry.second.get()); p && p->stream) {
            p->stream->stop();
        }
    }
    handles_.clear();
    ids_.clear();
    calls_.clear();
    stats = Stats();
    config_error.clear();
    recording.reset();
    if (trace_fd_ >= 0) close(trace_fd_);
    trace_fd_ = -1;

    // A bad scenario file still leaves the default scenario in place, with config_error holding
    // its text for every call to report.
    try {
        scenario = load_scenario();
    } catch (const ScenarioError& e) {
        scenario = default_scenario();
        config_error = e.what();
    }
    stats.frame_pool = scenario.stream.frame_pool > 0;
    // No recording is opened when the scenario already failed, and a failing trace file below sets
    // config_error only if it is still empty, so the first problem is the one reported.
    if (config_error.empty() && !scenario.stream.source.empty()) {
        // Unless the scenario names the profiles it was recorded with, the
        // profiles take the recording's sizes.
        try {
            auto r = std::make_shared<const Recording>(open_recording(scenario.stream.source));
            for (Device& d : scenario.devices) {
                if (scenario.stream.has_recorded) continue;
                d.color_profiles =
                    recorded_profiles(d.color_profiles, r->color->width(), r->color->height());
                d.depth_profiles =
                    recorded_profiles(d.depth_profiles, r->depth->width(), r->depth->height());
            }
            recording = std::move(r);
        } catch (const RecordingError& e) {
            config_error = e.what();
        } catch (const std::bad_alloc&) {
            config_error =
                "recording '" + scenario.stream.source + "': there is not enough memory to read it";
        }
    }
    trace_path_ = environment_[1];
    trace_lines_lost_ = false;
    if (!trace_path_.empty()) {
        trace_fd_ = open_output_file(trace_path_, O_WRONLY | O_CREAT | O_APPEND);
        if (trace_fd_ < 0 && config_error.empty()) {
            config_error =
                "trace file '" + trace_path_ + "': " + output_failure(trace_path_, errno);
        }
    }
    // An interrupted recording plays all the same; the trace says so, and
    // standard error too when whole lines of its list are dropped.
    if (recording && !recording->note.empty()) trace("# " + recording->note);
    if (recording && !recording->warning.empty()) warn(recording->warning);
    stats_path_ = environment_[2];
}

void Runtime::trace(const std::string& line) {
    if (trace_fd_ < 0) return;
    // One write per line, straight to the file: the trace stays whole when the
    // process ends without flushing anything.
    std::string text = line + "\n";
    ssize_t written = ::write(trace_fd_, text.data(), text.size());
    // trace_lines_lost_ keeps the EAGAIN warning to one per reset; the line that failed is not
    // written again.
    if (written < 0 && errno == EAGAIN && !trace_lines_lost_) {
        trace_lines_lost_ = true;
        warn("trace file '" + trace_path_ + "': " + output_failure(trace_path_, errno) +
             "; lines are left out of the trace");
    }
}

std::string Runtime::describe(const void* handle) const {
    if (handle == nullptr) return "null";
    uintptr_t id = (uintptr_t)handle;
    auto it = handles_.find(id);
    if (it != handles_.end()) {
        if (auto* p = dynamic_cast<const ProfileObj*>(it->second.get())) return p->label;
        return kind_name(it->second->kind);
    }
    // A handle no longer in handles_ but carrying the marker byte and nonzero lower bits still
    // names its kind from bits 4 to 7, as a released handle does.
    if ((id & ~((uintptr_t)0xff << 56)) != 0 && (id >> 56) == (kMarker >> 56)) {
        return kind_name((Kind)((id >> 4) & 0xf));
    }
    return "unknown";
}

const Fault* Runtime::count_call(const std::string& function) {
    // Counts run from the last reset, which clears calls_. With a fault of nth 3 for a function,
    // its third call returns that fault and every other call null; the first matching entry in
    // scenario.faults wins.
    int64_t n = ++calls_[function];
    for (const Fault& f : scenario.faults) {
        if (f.call == function && f.nth == n) return &f;
    }
    return nullptr;
}

Object* Runtime::find(const void* handle, Kind expected, std::string& why) const {
    std::string want = kind_name(expected);
    if (handle == nullptr) {
        why = "the " + want + " handle is null";
        return nullptr;
    }
    uintptr_t id = (uintptr_t)handle;
    auto it = handles_.find(id);
    if (it != handles_.end()) {
        if (it->second->kind == expected) return it->second.get();
        why = "expected a " + want + " handle, got a " + kind_name(it->second->kind) + " handle";
        return nullptr;
    }
    // Bits as add() lays them out: marker in 56 to 63, serial in 8 to 55, kind in 4 to 7, and 0 to
    // 3 zero; serial 3 sets bits 8 and 9.
    uint64_t serial = (id >> 8) & 0xffffffffffffULL;
    Kind kind = (Kind)((id >> 4) & 0xf);
    // serial < next_serial_ rejects serials not yet given out; next_serial_ survives reset, so
    // handles from before a reset count as released.
    bool ours = (id >> 56) == (kMarker >> 56) && (id & 0xf) == 0 && serial != 0 &&
                serial < next_serial_ && kind >= Kind::context && kind <= Kind::frame;
    if (ours) {
        why = "the " + std::string(kind_name(kind)) + " handle has already been released";
    } else {
        why = "the " + want + " handle is not one that this SDK gave out";
    }
    return nullptr;
}

void Runtime::remove(const Object* object) {
    // An object not in ids_ is ignored. Erasing from handles_ destroys the object, so the caller
    // must not use it afterwards.
    auto it = ids_.find(object);
    if (it == ids_.end()) return;
    handles_.erase(it->second);
    ids_.erase(it);
}

vt_frame* Runtime::add_frame(std::shared_ptr<FrameData> data) {
    auto frame = std::make_unique<FrameObj>();
    frame->data = std::move(data);
    stats.frames_extracted++;
    stats.frames_alive++;
    return handle_of<vt_frame>(add(std::move(frame)));
}

void Runtime::write_stats() const {
    if (stats_path_.empty()) return;
    int fd = open_output_file(stats_path_, O_WRONLY | O_CREAT | O_TRUNC);
    bool written = fd >= 0 && write_all(fd, stats.json());
    // errno is taken before close, which could change it, so the warning names the open or write
    // failure.
    int failure = errno;
    if (fd >= 0) close(fd);
    if (!written) {
        warn("statistics file '" + stats_path_ + "': " + output_failure(stats_path_, failure) +
             "; the statistics are not written");
    }
}

vt_error* Runtime::new_error(vt_error error) {
    // errors_ owns each error for the runtime's life, which is what lets is_error recognise a
    // pointer the SDK gave out.
    auto owned = std::make_unique<vt_error>(std::move(error));
    vt_error* raw = owned.get();
    errors_[raw] = std::move(owned);
    return raw;
}

}  // namespace sim
