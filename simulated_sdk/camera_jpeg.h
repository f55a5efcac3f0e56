// JPEG pictures coded as a USB camera codes its MJPEG frames (see JpegStyle).
#pragma once

#include <cstdint>

#include "frame_source.h"
#include "scenario.h"

namespace sim {

// Encodes a picture of 8-bit RGB pixels as a baseline JPEG in the style of a
// USB camera's MJPEG frame (see JpegStyle); throws std::runtime_error when
// the encoder fails.
Bytes encode_jpeg(const uint8_t* rgb, uint32_t width, uint32_t height, const JpegStyle& style);

}  // namespace sim
