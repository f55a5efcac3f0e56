/*
 * Serves one sensor's frames of the scene loop as encoded bytes. Each frame is rendered on demand
 * at a reduced layer size, enlarged to the profile's size and encoded in its format. Frames are
 * kept in loop_ while the kept_ total stays within kKeptBytes. Past that, only the latest frame
 * that did not fit is held, in ahead_. A mutex serializes `frame()`, which also guards the lazy
 * creation of the layer in `make()`.
 */
#include "scene_source.h"

#include <algorithm>

#include "pixel_formats.h"
#include "scene_render.h"

namespace sim {

static_assert(SceneSource::kLoopLength == scene::kLoopLength, "the ball's loop is the source's");

SceneSource::SceneSource(vt_sensor_type sensor, const Profile& profile, const JpegStyle& style,
                         const SceneSettings& scene)
    : sensor_(sensor),
      profile_(profile),
      style_(style),
      scene_(scene),
      layer_width_(profile.width),
      layer_height_(profile.height) {
    // A picture larger than kLayerPixels is made at 1/k of its sides.
    for (uint32_t k = 2; (size_t)layer_width_ * layer_height_ > kLayerPixels; k++) {
        layer_width_ = (profile.width + k - 1) / k;
        layer_height_ = (profile.height + k - 1) / k;
    }
    // Colour changes with the ball only; depth with its noise too, and a
    // loop of noise alone is as long as the frames that are kept.
    bool color = sensor == VT_SENSOR_COLOR;
    // With motion the loop is 60 frames; still colour needs one. Still depth with noise gets as
    // many full-size 2-byte-per-pixel frames as fit beside the layer, from 1 to 60.
    size_t length = scene.motion ? kLoopLength : 1;
    if (!color && !scene.motion && scene.noise) {
        size_t layer = scene::layer_bytes(layer_width_, layer_height_, color);
        size_t frame = (size_t)profile.width * profile.height * 2;
        length = std::clamp<size_t>(layer < kKeptBytes ? (kKeptBytes - layer) / frame : 0, 1,
                                    kLoopLength);
    }
    loop_.resize(length);
}

std::shared_ptr<const Bytes> SceneSource::frame(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any index wraps into the loop, so a caller may count frames without bound.
    index %= loop_.size();
    if (loop_[index]) return loop_[index];
    if (ahead_ && ahead_index_ == index) return ahead_;
    std::shared_ptr<const Bytes> made = make(index);
    // kept_ already includes the layer's bytes, added in `make()`.
    if (kept_ + made->size() <= kKeptBytes) {
        loop_[index] = made;
        kept_ += made->size();
    } else {
        // Over budget, only this one frame is held, so asking again for the same index reuses it.
        ahead_ = made;
        ahead_index_ = index;
    }
    return made;
}

std::shared_ptr<const Bytes> SceneSource::make(size_t index) {
    // Frames are rendered at layer size, and `enlarge` scales them up to the profile's size.
    scene::View view{layer_width_, layer_height_};
    bool color = sensor_ == VT_SENSOR_COLOR;
    if (!layer_) {
        layer_ = scene::make_layer(view, color);
        // The layer is charged against the same byte budget as the kept frames.
        kept_ += scene::layer_bytes(view.w, view.h, color);
    }
    uint32_t width = profile_.width, height = profile_.height;
    if (color) {
        std::vector<uint8_t> rgb = scene::color_frame(view, *layer_, index, scene_.motion);
        return std::make_shared<Bytes>(color_in_format(
            profile_.format, enlarge(std::move(rgb), 3, view.w, view.h, width, height), width,
            height, style_));
    }
    std::vector<uint16_t> mm = scene::depth_frame(view, *layer_, index, scene_);
    return std::make_shared<Bytes>(
        depth_in_format(profile_.format, enlarge(std::move(mm), 1, view.w, view.h, width, height),
                        width, height, style_));
}

}  // namespace sim
