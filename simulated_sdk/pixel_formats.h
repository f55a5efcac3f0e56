// A picture's pixels in the bytes of a stream's format, and at the stream's
// size: the colour (8-bit RGB) or the depth (16-bit samples) of the built-in
// scene as a camera of that profile delivers it.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_source.h"
#include "scenario.h"

namespace sim {

// A picture of from_width x from_height pixels of the given channels at
// width x height, each pixel the nearest one of the picture; the picture
// itself when the sizes are equal.
std::vector<uint8_t> enlarge(std::vector<uint8_t> pixels, int channels, uint32_t from_width,
                             uint32_t from_height, uint32_t width, uint32_t height);
std::vector<uint16_t> enlarge(std::vector<uint16_t> pixels, int channels, uint32_t from_width,
                              uint32_t from_height, uint32_t width, uint32_t height);

// A colour picture in one format: MJPG is encoded (encode_jpeg), YUYV and
// YUY2 are 4:2:2, Y8 carries the green, a 16-bit format the green times 4.
Bytes color_in_format(vt_format format, const std::vector<uint8_t>& rgb, uint32_t width,
                      uint32_t height, const JpegStyle& style);

// Depth (or grey) samples in one format: the 16-bit formats, YUYV and YUY2
// among them, carry them as they are, Y8 and MJPG a quarter of them (at
// most 255).
Bytes depth_in_format(vt_format format, const std::vector<uint16_t>& grey, uint32_t width,
                      uint32_t height, const JpegStyle& style);

}  // namespace sim
