// Where a stream's frames come from: the built-in scene (scene_source.h) or
// a recording (recording.h), looped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// The frames of one stream, looped: frame n of the stream is frame(n % length()).
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    virtual size_t length() const = 0;
    // The bytes of one frame of the loop; throws std::runtime_error when they
    // cannot be had.
    virtual std::shared_ptr<const Bytes> frame(size_t index) = 0;
    // Gets the frame ready before it is asked for, where that costs time.
    virtual void prepare(size_t /*index*/) {}
};

}  // namespace sim
