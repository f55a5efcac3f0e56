// vantrasrc: a live source of the first camera's colour and depth frames.
//
// NULL -> READY opens the camera (an SDK pipeline) and reads its profiles,
// which the pads then offer. READY -> PAUSED picks a profile for each linked
// pad from what downstream accepts, starts the SDK pipeline with those streams
// and a streaming thread (a GstTask); the thread pushes only in PLAYING. Each
// frame set becomes one buffer on each linked pad, all stamped with the
// running time at which the set arrived; the frames' bytes go downstream
// without a copy. The stream ends with EOS on each linked pad after
// num-buffers sets, at an EOS sent to the element, or once downstream of every
// linked pad is at its end. SDK failures go to the bus as element errors,
// never ending the process.
#include "vantrasrc.h"

#include <gst/base/gstflowcombiner.h>
#include <gst/video/video.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "camera_pipeline.h"
#include "profile_choice.h"
#include "stream_caps.h"

GST_DEBUG_CATEGORY_EXTERN(vantrasrc_debug);
#define GST_CAT_DEFAULT vantrasrc_debug

namespace {

// How long a wait for a set may block the thread's stop, and how long without
// a set makes a stall.
constexpr uint32_t kWaitMs = 100;
constexpr gint64 kStallUs = G_USEC_PER_SEC;

struct Pad {
    Pad(PadKind kind, const char* name, const char* stream, vt_sensor_type sensor,
        std::vector<vt_format> preferred_formats)
        : kind(kind),
          name(name),
          stream(stream),
          sensor(sensor),
          preferred_formats(std::move(preferred_formats)) {}

    PadKind kind;
    const char* name;    // the pad's name
    const char* stream;  // in messages
    vt_sensor_type sensor;
    std::vector<vt_format> preferred_formats;  // Duoscope's rule

    GstPad* pad = nullptr;
    std::vector<StreamProfile> profiles;  // from NULL -> READY on
    int preferred = -1;
    // From READY -> PAUSED on, when the pad is linked.
    bool enabled = false;
    int chosen = -1;
    GstCaps* caps = nullptr;
    GstVideoInfo info{};  // raw video only
    gsize packed = 0;     // a raw frame's bytes; 0 for JPEG
    bool padded = false;  // GStreamer's rows are wider than the camera's
};

enum { PROP_0, PROP_NUM_BUFFERS, PROP_DROPPED_SETS };

}  // namespace

struct _GstVantraSrc {
    GstElement parent;
    // All C++ state, made in init and destroyed in finalize.
    struct State* state;
};

struct State {
    Pad pads[2] = {
        {PadKind::color, "color", "colour", VT_SENSOR_COLOR, {VT_FORMAT_MJPG}},
        {PadKind::depth, "depth", "depth", VT_SENSOR_DEPTH, {VT_FORMAT_YUYV, VT_FORMAT_Y16}},
    };
    CameraRef camera;
    vt_config* config = nullptr;  // the SDK never releases configs: reused while it fits
    int config_profiles[2] = {-1, -1};
    GstClockTime duration = GST_CLOCK_TIME_NONE;  // of one set

    GstTask* task = nullptr;
    GRecMutex task_lock;
    GstFlowCombiner* flows = nullptr;
    std::mutex lock;  // playing, flushing and eos_requested
    std::condition_variable changed;
    bool playing = false;
    bool flushing = true;        // no stream: before READY -> PAUSED and from PAUSED -> READY on
    bool eos_requested = false;  // by an EOS event sent to the element

    // Properties, under the object lock.
    gint num_buffers = -1;
    guint64 dropped_sets = 0;

    // The streaming thread's own.
    bool events_sent = false;
    gint64 sets_pushed = 0;
    gint64 last_set_us = 0;
    bool stalled = false;
};

G_DEFINE_TYPE(GstVantraSrc, gst_vantra_src, GST_TYPE_ELEMENT)

namespace {

// Posts an error or warning message with the SDK failure's three fields (the
// call with its arguments, the message, the type) in its text, its debug text
// and a "vantra-sdk-error" structure of details; text replaces the main text
// when given.
void post_sdk_failure(GstVantraSrc* self, GstMessageType type, const vt_error* error, GQuark domain,
                      gint code, const char* text = nullptr) {
    const char* function = vt_error_function(error);
    const char* args = vt_error_args(error);
    const char* message = vt_error_message(error);
    int kind = (int)vt_error_exception_type(error);
    gchar* main_text =
        text != nullptr ? g_strdup(text) : g_strdup_printf("%s failed: %s", function, message);
    gchar* debug = g_strdup_printf(
        "vt_error was raised when calling %s(%s):\nerror message:    %s\nerror Type:    %d",
        function, args, message, kind);
    GstStructure* details = gst_structure_new(
        "vantra-sdk-error", "function", G_TYPE_STRING, function, "args", G_TYPE_STRING, args,
        "message", G_TYPE_STRING, message, "type", G_TYPE_INT, kind, nullptr);
    gst_element_message_full_with_details(GST_ELEMENT(self), type, domain, code, main_text, debug,
                                          __FILE__, GST_FUNCTION, __LINE__, details);
}

void post_sdk_error(GstVantraSrc* self, const vt_error* error, gint code,
                    const char* text = nullptr) {
    post_sdk_failure(self, GST_MESSAGE_ERROR, error, GST_RESOURCE_ERROR, code, text);
}

// Reads the sensor's profiles into the pad; false after posting the failure.
bool read_profiles(GstVantraSrc* self, Pad& p) {
    vt_error* error = nullptr;
    uint32_t count = 0;
    vt_pipeline* pipeline = self->state->camera->get();
    vt_stream_profile** list = vt_pipeline_get_stream_profiles(pipeline, p.sensor, &count, &error);
    std::vector<StreamProfile> profiles;
    for (uint32_t i = 0; error == nullptr && list != nullptr && i < count; i++) {
        StreamProfile s;
        s.handle = list[i];
        s.format = vt_stream_profile_format(s.handle, &error);
        if (error == nullptr) s.width = vt_stream_profile_width(s.handle, &error);
        if (error == nullptr) s.height = vt_stream_profile_height(s.handle, &error);
        if (error == nullptr) s.fps = vt_stream_profile_fps(s.handle, &error);
        profiles.push_back(s);
    }
    int preferred = -1;
    if (error == nullptr && list != nullptr && count > 0) {
        vt_stream_profile* choice = find_profile(list, count, p.preferred_formats, &error);
        preferred = (int)(std::find(list, list + count, choice) - list);
    }
    if (error != nullptr) {
        post_sdk_error(self, error, GST_RESOURCE_ERROR_OPEN_READ);
        return false;
    }
    GST_OBJECT_LOCK(self);
    p.profiles = std::move(profiles);
    p.preferred = preferred;
    GST_OBJECT_UNLOCK(self);
    return true;
}

// NULL -> READY: the camera and its profiles.
bool open_camera(GstVantraSrc* self) {
    State* s = self->state;
    vt_error* error = nullptr;
    vt_pipeline* pipeline = vt_create_pipeline(&error);
    if (error != nullptr) {
        bool none = vt_error_exception_type(error) == VT_EXCEPTION_NO_DEVICE;
        post_sdk_error(self, error,
                       none ? GST_RESOURCE_ERROR_NOT_FOUND : GST_RESOURCE_ERROR_OPEN_READ,
                       none ? "Device not found" : nullptr);
        return false;
    }
    CameraRef camera = std::make_shared<CameraPipeline>(pipeline);
    GST_OBJECT_LOCK(self);
    s->camera = std::move(camera);
    GST_OBJECT_UNLOCK(self);
    s->config = nullptr;
    return read_profiles(self, s->pads[0]) && read_profiles(self, s->pads[1]);
}

// READY -> NULL. Buffers still downstream keep the SDK's pipeline until they go.
void close_camera(GstVantraSrc* self) {
    State* s = self->state;
    GST_OBJECT_LOCK(self);
    for (Pad& p : s->pads) {
        p.profiles.clear();
        p.preferred = -1;
    }
    CameraRef camera = std::move(s->camera);
    GST_OBJECT_UNLOCK(self);
    s->config = nullptr;
    camera.reset();
}

// Picks the linked pad's profile from what downstream accepts; false after
// posting a negotiation error that names what the camera offers.
bool negotiate(GstVantraSrc* self, Pad& p) {
    GstCaps* templ = gst_pad_get_pad_template_caps(p.pad);
    GstCaps* downstream = gst_pad_peer_query_caps(p.pad, templ);
    gst_caps_unref(templ);
    int chosen = pick_profile(p.profiles, p.kind, p.preferred, downstream);
    if (chosen < 0) {
        std::string offered = offered_text(p.profiles, p.kind);
        gchar* accepted = gst_caps_to_string(downstream);
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("The camera offers no %s stream that downstream accepts; it offers %s",
                           p.stream, offered.c_str()),
                          ("Downstream of the %s pad accepts %s", p.name, accepted));
        g_free(accepted);
        gst_caps_unref(downstream);
        return false;
    }
    gst_caps_unref(downstream);
    GST_OBJECT_LOCK(self);
    p.chosen = chosen;
    p.caps = profile_caps(p.profiles[chosen], p.kind);
    GST_OBJECT_UNLOCK(self);
    p.packed = packed_frame_size(p.caps);
    p.padded = p.packed != 0 && gst_video_info_from_caps(&p.info, p.caps) &&
               GST_VIDEO_INFO_SIZE(&p.info) != p.packed;
    GST_INFO_OBJECT(self, "%s pad: %" GST_PTR_FORMAT, p.name, (gpointer)p.caps);
    return true;
}

void loop(gpointer data);

// READY -> PAUSED: the linked pads' profiles, the SDK pipeline started with
// them, and the streaming thread waiting for PLAYING.
bool start_streaming(GstVantraSrc* self) {
    State* s = self->state;
    bool any = false;
    for (Pad& p : s->pads) {
        p.enabled = gst_pad_is_linked(p.pad);
        any = any || p.enabled;
        if (p.enabled && !negotiate(self, p)) return false;
    }
    if (!any) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("Neither the color nor the depth pad is linked"), (nullptr));
        return false;
    }
    vt_error* error = nullptr;
    int wanted[2] = {s->pads[0].enabled ? s->pads[0].chosen : -1,
                     s->pads[1].enabled ? s->pads[1].chosen : -1};
    if (s->config == nullptr || !std::equal(wanted, wanted + 2, s->config_profiles)) {
        s->config = vt_create_config(&error);
        for (Pad& p : s->pads) {
            if (error == nullptr && p.enabled) {
                vt_config_enable_stream(s->config, p.profiles[p.chosen].handle, &error);
            }
        }
        if (error != nullptr) {
            s->config = nullptr;
            post_sdk_error(self, error, GST_RESOURCE_ERROR_SETTINGS);
            return false;
        }
        std::copy(wanted, wanted + 2, s->config_profiles);
    }
    vt_pipeline_start_with_config(s->camera->get(), s->config, &error);
    if (error != nullptr) {
        post_sdk_error(self, error, GST_RESOURCE_ERROR_OPEN_READ);
        return false;
    }
    uint32_t fps = 0;
    for (Pad& p : s->pads) {
        if (p.enabled)
            fps = fps == 0 ? p.profiles[p.chosen].fps : std::min(fps, p.profiles[p.chosen].fps);
    }
    GST_OBJECT_LOCK(self);
    s->duration = gst_util_uint64_scale_int(GST_SECOND, 1, (int)fps);
    GST_OBJECT_UNLOCK(self);

    // Only the linked pads' flows count: an unlinked pad never pushes, and
    // would keep its initial OK against the others' EOS or NOT_LINKED.
    gst_flow_combiner_clear(s->flows);
    for (Pad& p : s->pads) {
        if (p.enabled) gst_flow_combiner_add_pad(s->flows, p.pad);
    }
    gst_flow_combiner_reset(s->flows);
    s->events_sent = false;
    s->sets_pushed = 0;
    s->last_set_us = g_get_monotonic_time();
    s->stalled = false;
    {
        std::lock_guard<std::mutex> lk(s->lock);
        s->flushing = false;
        s->eos_requested = false;
    }
    return gst_task_start(s->task);
}

// PAUSED -> READY: the thread ended, the SDK pipeline stopped.
void stop_streaming(GstVantraSrc* self) {
    State* s = self->state;
    {
        std::lock_guard<std::mutex> lk(s->lock);
        s->flushing = true;
    }
    s->changed.notify_all();
    gst_task_stop(s->task);
    gst_task_join(s->task);
    if (s->camera != nullptr && s->duration != GST_CLOCK_TIME_NONE) {
        vt_error* error = nullptr;
        vt_pipeline_stop(s->camera->get(), &error);
        if (error != nullptr) post_sdk_error(self, error, GST_RESOURCE_ERROR_CLOSE);
    }
    GST_OBJECT_LOCK(self);
    for (Pad& p : s->pads) {
        p.enabled = false;
        p.chosen = -1;
        if (p.caps != nullptr) gst_caps_unref(p.caps);
        p.caps = nullptr;
    }
    s->duration = GST_CLOCK_TIME_NONE;
    GST_OBJECT_UNLOCK(self);
}

// Pauses the streaming thread from within, unless a stop has begun: a pause
// after gst_task_stop would undo the stop and leave its join waiting.
void pause_task(State* s) {
    std::lock_guard<std::mutex> lk(s->lock);
    if (!s->flushing) gst_task_pause(s->task);
}

void send_stream_events(GstVantraSrc* self) {
    State* s = self->state;
    guint group = gst_util_group_id_next();
    for (Pad& p : s->pads) {
        if (!p.enabled) continue;
        gchar* id = gst_pad_create_stream_id(p.pad, GST_ELEMENT(self), p.name);
        GstEvent* start = gst_event_new_stream_start(id);
        g_free(id);
        gst_event_set_group_id(start, group);
        gst_pad_push_event(p.pad, start);
        gst_pad_push_event(p.pad, gst_event_new_caps(p.caps));
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(p.pad, gst_event_new_segment(&segment));
    }
    s->events_sent = true;
}

void push_eos(GstVantraSrc* self) {
    for (Pad& p : self->state->pads) {
        if (p.enabled) gst_pad_push_event(p.pad, gst_event_new_eos());
    }
}

// The running time now, or none without a clock.
GstClockTime running_time(GstVantraSrc* self) {
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (clock == nullptr) return GST_CLOCK_TIME_NONE;
    GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
    return now > base ? now - base : 0;
}

// The frame's buffer for the pad, or null when the frame does not fit the
// pad's caps (its format, size or bytes); the frame is taken over either way.
GstBuffer* frame_to_buffer(GstVantraSrc* self, Pad& p, vt_frame* frame, vt_error** error) {
    const StreamProfile& profile = p.profiles[p.chosen];
    vt_format format = vt_frame_format(frame, error);
    uint32_t width = *error == nullptr ? vt_frame_width(frame, error) : 0;
    uint32_t height = *error == nullptr ? vt_frame_height(frame, error) : 0;
    void* data = *error == nullptr ? vt_frame_data(frame, error) : nullptr;
    gsize size = *error == nullptr ? vt_frame_data_size(frame, error) : 0;
    bool fits = *error == nullptr && format == profile.format && width == profile.width &&
                height == profile.height && data != nullptr && size > 0 && size >= p.packed;
    if (!fits) {
        GST_DEBUG_OBJECT(
            self, "%s frame %ux%u of %" G_GSIZE_FORMAT " bytes does not fit %" GST_PTR_FORMAT,
            p.name, width, height, size, (gpointer)p.caps);
        release_frame(frame);
        return nullptr;
    }
    if (!p.padded)
        return frame_buffer(self->state->camera, frame, data, p.packed ? p.packed : size);
    // GStreamer's rows of this width end on a 4-byte boundary, the camera's do not.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&p.info), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    gsize row = p.packed / height;
    gsize stride = GST_VIDEO_INFO_PLANE_STRIDE(&p.info, 0);
    for (uint32_t y = 0; y < height; y++) {
        memcpy(map.data + y * stride, static_cast<const uint8_t*>(data) + y * row, row);
        memset(map.data + y * stride + row, 0, stride - row);  // no stale bytes downstream
    }
    gst_buffer_unmap(buffer, &map);
    release_frame(frame);
    return buffer;
}

// Ends the thread's work after a failed push as a source does: downstream's
// EOS or a flush pause it; any other failure is an error, and EOS follows.
void pause_on_flow(GstVantraSrc* self, GstFlowReturn flow) {
    GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(flow));
    if (flow == GST_FLOW_EOS) {
        push_eos(self);
    } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
        GST_ELEMENT_FLOW_ERROR(self, flow);
        push_eos(self);
    }
    pause_task(self->state);
}

// An SDK failure while streaming: the error on the bus, then EOS, and the
// thread pauses.
void end_on_sdk_error(GstVantraSrc* self, const vt_error* error) {
    post_sdk_error(self, error, GST_RESOURCE_ERROR_READ);
    push_eos(self);
    pause_task(self->state);
}

void check_stall(GstVantraSrc* self, bool came, gint64 now) {
    State* s = self->state;
    if (came) {
        if (s->stalled) {
            GST_ELEMENT_WARNING(self, RESOURCE, READ,
                                ("Frame sets come from the camera again, after %.1f s without one",
                                 (now - s->last_set_us) / 1e6),
                                (nullptr));
        }
        s->stalled = false;
        s->last_set_us = now;
    } else if (!s->stalled && now - s->last_set_us >= kStallUs) {
        s->stalled = true;
        GST_ELEMENT_WARNING(self, RESOURCE, READ,
                            ("No frame set has come from the camera for 1 s; still waiting"),
                            (nullptr));
    }
}

void loop(gpointer data) {
    auto* self = static_cast<GstVantraSrc*>(data);
    State* s = self->state;
    bool eos = false;
    {
        std::unique_lock<std::mutex> lk(s->lock);
        s->changed.wait(lk, [s] { return s->playing || s->flushing || s->eos_requested; });
        if (s->flushing) return;
        eos = s->eos_requested;
    }
    if (!s->events_sent) send_stream_events(self);
    GST_OBJECT_LOCK(self);
    gint limit = s->num_buffers;
    GST_OBJECT_UNLOCK(self);
    // The application's EOS, or num-buffers sets pushed (num-buffers may be 0).
    if (eos || (limit >= 0 && s->sets_pushed >= limit)) {
        pause_on_flow(self, GST_FLOW_EOS);
        return;
    }

    vt_error* error = nullptr;
    vt_frame* set = vt_pipeline_wait_for_frames(s->camera->get(), kWaitMs, &error);
    GstClockTime arrival = running_time(self);
    if (error != nullptr) {
        end_on_sdk_error(self, error);
        return;
    }
    check_stall(self, set != nullptr, g_get_monotonic_time());
    if (set == nullptr) return;

    // The frames of the linked streams; the set itself is not needed further.
    vt_frame* frames[2] = {nullptr, nullptr};
    for (int i = 0; i < 2 && error == nullptr; i++) {
        if (!s->pads[i].enabled) continue;
        frames[i] =
            i == 0 ? vt_frame_set_color_frame(set, &error) : vt_frame_set_depth_frame(set, &error);
    }
    vt_error* release_error = nullptr;
    vt_delete_frame_set(set, &release_error);
    if (error == nullptr) error = release_error;
    GstBuffer* buffers[2] = {nullptr, nullptr};
    bool whole = true;
    for (int i = 0; i < 2; i++) {
        if (!s->pads[i].enabled) continue;
        if (frames[i] == nullptr) {
            whole = false;
        } else if (error != nullptr) {
            release_frame(frames[i]);
        } else {
            buffers[i] = frame_to_buffer(self, s->pads[i], frames[i], &error);
            whole = whole && buffers[i] != nullptr;
        }
    }
    if (error != nullptr || !whole) {
        for (GstBuffer* b : buffers) {
            if (b != nullptr) gst_buffer_unref(b);
        }
        if (error != nullptr) {
            end_on_sdk_error(self, error);
            return;
        }
        GST_OBJECT_LOCK(self);
        s->dropped_sets++;
        GST_OBJECT_UNLOCK(self);
        GST_DEBUG_OBJECT(self, "dropped a frame set without all of its linked streams' frames");
        return;
    }

    GstFlowReturn flow = GST_FLOW_OK;
    for (int i = 0; i < 2; i++) {
        if (buffers[i] == nullptr) continue;
        GST_BUFFER_PTS(buffers[i]) = arrival;
        GST_BUFFER_DURATION(buffers[i]) = s->duration;
        GST_BUFFER_OFFSET(buffers[i]) = (guint64)s->sets_pushed;
        GST_BUFFER_OFFSET_END(buffers[i]) = (guint64)s->sets_pushed + 1;
        if (s->sets_pushed == 0) GST_BUFFER_FLAG_SET(buffers[i], GST_BUFFER_FLAG_DISCONT);
        GstFlowReturn pushed = gst_pad_push(s->pads[i].pad, buffers[i]);
        flow = gst_flow_combiner_update_pad_flow(s->flows, s->pads[i].pad, pushed);
    }
    s->sets_pushed++;
    if (flow == GST_FLOW_OK && limit >= 0 && s->sets_pushed >= limit) flow = GST_FLOW_EOS;
    if (flow != GST_FLOW_OK) pause_on_flow(self, flow);
}

gboolean pad_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    auto* self = GST_VANTRA_SRC(parent);
    State* s = self->state;
    Pad& p = pad == s->pads[0].pad ? s->pads[0] : s->pads[1];
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_CAPS: {
            GstCaps* filter = nullptr;
            gst_query_parse_caps(query, &filter);
            GST_OBJECT_LOCK(self);
            GstCaps* caps = p.caps != nullptr      ? gst_caps_ref(p.caps)
                            : s->camera != nullptr ? offered_caps(p.profiles, p.kind)
                                                   : gst_pad_get_pad_template_caps(pad);
            GST_OBJECT_UNLOCK(self);
            if (filter != nullptr) {
                GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
                gst_caps_unref(caps);
                caps = both;
            }
            gst_query_set_caps_result(query, caps);
            gst_caps_unref(caps);
            return TRUE;
        }
        case GST_QUERY_LATENCY: {
            GST_OBJECT_LOCK(self);
            GstClockTime duration = s->duration;
            GST_OBJECT_UNLOCK(self);
            if (duration == GST_CLOCK_TIME_NONE) return FALSE;
            // A set is stamped when it arrives, one set's time after its
            // exposure began.
            gst_query_set_latency(query, TRUE, duration, duration);
            return TRUE;
        }
        case GST_QUERY_SCHEDULING:
            gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEQUENTIAL, 1, -1, 0);
            gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
            return TRUE;
        default:
            return gst_pad_query_default(pad, parent, query);
    }
}

void set_playing(State* s, bool playing) {
    {
        std::lock_guard<std::mutex> lk(s->lock);
        s->playing = playing;
    }
    s->changed.notify_all();
}

}  // namespace

static GstStateChangeReturn gst_vantra_src_change_state(GstElement* element,
                                                        GstStateChange transition) {
    auto* self = GST_VANTRA_SRC(element);
    State* s = self->state;
    switch (transition) {
        case GST_STATE_CHANGE_NULL_TO_READY:
            if (!open_camera(self)) {
                close_camera(self);
                return GST_STATE_CHANGE_FAILURE;
            }
            break;
        case GST_STATE_CHANGE_PAUSED_TO_PLAYING:
            set_playing(s, true);
            break;
        case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
            set_playing(s, false);
            break;
        case GST_STATE_CHANGE_PAUSED_TO_READY:
            stop_streaming(self);
            break;
        default:
            break;
    }
    GstStateChangeReturn ret =
        GST_ELEMENT_CLASS(gst_vantra_src_parent_class)->change_state(element, transition);
    if (ret == GST_STATE_CHANGE_FAILURE) return ret;
    switch (transition) {
        case GST_STATE_CHANGE_READY_TO_PAUSED:
            if (!start_streaming(self)) {
                stop_streaming(self);
                return GST_STATE_CHANGE_FAILURE;
            }
            return GST_STATE_CHANGE_NO_PREROLL;
        case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
            return GST_STATE_CHANGE_NO_PREROLL;
        case GST_STATE_CHANGE_READY_TO_NULL:
            close_camera(self);
            break;
        default:
            break;
    }
    return ret;
}

// EOS sent to the element (by the application, or by a pipeline that was sent
// it, as gst-launch-1.0 -e does) ends the stream of each linked pad from the
// streaming thread; false when the element is not streaming.
static gboolean gst_vantra_src_send_event(GstElement* element, GstEvent* event) {
    if (GST_EVENT_TYPE(event) != GST_EVENT_EOS) {
        return GST_ELEMENT_CLASS(gst_vantra_src_parent_class)->send_event(element, event);
    }
    State* s = GST_VANTRA_SRC(element)->state;
    bool accepted;
    {
        std::lock_guard<std::mutex> lk(s->lock);
        accepted = !s->flushing;
        if (accepted) s->eos_requested = true;
    }
    s->changed.notify_all();
    gst_event_unref(event);
    return accepted;
}

static void gst_vantra_src_set_property(GObject* object, guint id, const GValue* value,
                                        GParamSpec* spec) {
    auto* self = GST_VANTRA_SRC(object);
    if (id != PROP_NUM_BUFFERS) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    GST_OBJECT_LOCK(self);
    self->state->num_buffers = g_value_get_int(value);
    GST_OBJECT_UNLOCK(self);
}

static void gst_vantra_src_get_property(GObject* object, guint id, GValue* value,
                                        GParamSpec* spec) {
    auto* self = GST_VANTRA_SRC(object);
    GST_OBJECT_LOCK(self);
    if (id == PROP_NUM_BUFFERS) {
        g_value_set_int(value, self->state->num_buffers);
    } else if (id == PROP_DROPPED_SETS) {
        g_value_set_uint64(value, self->state->dropped_sets);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_vantra_src_init(GstVantraSrc* self) {
    State* s = self->state = new State();
    GstElementClass* klass = GST_ELEMENT_GET_CLASS(self);
    s->flows = gst_flow_combiner_new();
    for (Pad& p : s->pads) {
        p.pad =
            gst_pad_new_from_template(gst_element_class_get_pad_template(klass, p.name), p.name);
        gst_pad_set_query_function(p.pad, pad_query);
        gst_pad_use_fixed_caps(p.pad);
        gst_element_add_pad(GST_ELEMENT(self), p.pad);
    }
    g_rec_mutex_init(&s->task_lock);
    s->task = gst_task_new(loop, self, nullptr);
    gst_object_set_name(GST_OBJECT(s->task), "vantrasrc:task");
    gst_task_set_lock(s->task, &s->task_lock);
    GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}

static void gst_vantra_src_finalize(GObject* object) {
    auto* self = GST_VANTRA_SRC(object);
    State* s = self->state;
    gst_object_unref(s->task);
    g_rec_mutex_clear(&s->task_lock);
    gst_flow_combiner_free(s->flows);
    delete s;
    G_OBJECT_CLASS(gst_vantra_src_parent_class)->finalize(object);
}

static void gst_vantra_src_class_init(GstVantraSrcClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    object_class->set_property = gst_vantra_src_set_property;
    object_class->get_property = gst_vantra_src_get_property;
    object_class->finalize = gst_vantra_src_finalize;
    element_class->change_state = gst_vantra_src_change_state;
    element_class->send_event = gst_vantra_src_send_event;

    g_object_class_install_property(
        object_class, PROP_NUM_BUFFERS,
        g_param_spec_int("num-buffers", "num-buffers",
                         "Frame sets to push before EOS (-1 = no end)", -1, G_MAXINT, -1,
                         (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object_class, PROP_DROPPED_SETS,
        g_param_spec_uint64("dropped-sets", "Dropped sets",
                            "Frame sets dropped because a linked stream's frame was missing or "
                            "did not fit the negotiated caps",
                            0, G_MAXUINT64, 0,
                            (GParamFlags)(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    for (PadKind kind : {PadKind::color, PadKind::depth}) {
        GstCaps* caps = pad_template_caps(kind);
        gst_element_class_add_pad_template(
            element_class, gst_pad_template_new(kind == PadKind::color ? "color" : "depth",
                                                GST_PAD_SRC, GST_PAD_ALWAYS, caps));
        gst_caps_unref(caps);
    }
    gst_element_class_set_static_metadata(
        element_class, "Vantra camera source", "Source/Video",
        "The colour and depth streams of the first camera that the Vantra Camera SDK lists, "
        "as a live source",
        "Vantra samples <samples@vantra.invalid>");
}
