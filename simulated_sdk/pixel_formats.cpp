/*
 * Turns the built-in scene's pictures into a stream's bytes. enlarge() scales 8- or 16-bit pixels
 * by nearest neighbour. color_in_format and depth_in_format then write RGB or 16-bit samples in
 * the stream's format, with MJPG going through encode_jpeg. Both converters read width * height
 * pixels, so a picture must already be at the stream's size.
 */
#include "pixel_formats.h"

#include <algorithm>
#include <cstring>

#include "camera_jpeg.h"

namespace sim {

namespace {

template <typename T>
std::vector<T> nearest(std::vector<T>& pixels, int channels, uint32_t from_width,
                       uint32_t from_height, uint32_t width, uint32_t height) {
    // With equal sizes the caller's vector is moved out without a copy; enlarge takes it by value,
    // so nothing the caller holds is emptied.
    if (from_width == width && from_height == height) return std::move(pixels);
    std::vector<uint32_t> from_x(width);
    // Each target column's source column is worked out once for all rows, in 64 bits so that x *
    // from_width cannot overflow; for example, 640 columns enlarged to 1280 give from_x[5] = 5 *
    // 640 / 1280 = 2.
    for (uint32_t x = 0; x < width; x++) from_x[x] = (uint32_t)((uint64_t)x * from_width / width);
    std::vector<T> out((size_t)width * height * channels);
    for (uint32_t y = 0; y < height; y++) {
        const T* row =
            &pixels[(size_t)((uint64_t)y * from_height / height) * from_width * channels];
        T* to = &out[(size_t)y * width * channels];
        for (uint32_t x = 0; x < width; x++) {
            for (int k = 0; k < channels; k++) to[x * channels + k] = row[from_x[x] * channels + k];
        }
    }
    return out;
}

// The samples are copied byte for byte, so they land in the host's byte order.
Bytes grey16(const std::vector<uint16_t>& v) {
    Bytes out(v.size() * 2);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

}  // namespace

std::vector<uint8_t> enlarge(std::vector<uint8_t> pixels, int channels, uint32_t from_width,
                             uint32_t from_height, uint32_t width, uint32_t height) {
    return nearest(pixels, channels, from_width, from_height, width, height);
}

std::vector<uint16_t> enlarge(std::vector<uint16_t> pixels, int channels, uint32_t from_width,
                              uint32_t from_height, uint32_t width, uint32_t height) {
    return nearest(pixels, channels, from_width, from_height, width, height);
}

Bytes color_in_format(vt_format format, const std::vector<uint8_t>& rgb, uint32_t width,
                      uint32_t height, const JpegStyle& style) {
    switch (format) {
        case VT_FORMAT_MJPG:
            return encode_jpeg(rgb.data(), width, height, style);
        case VT_FORMAT_YUYV:
        case VT_FORMAT_YUY2: {
            // 4:2:2, a pair of pixels to four bytes Y0 U Y1 V.
            Bytes out((size_t)width * height * 2);
            // Each step writes two pixels; when the pixel count is odd, the last pixel's two bytes
            // stay zero.
            for (size_t i = 0; i + 1 < (size_t)width * height; i += 2) {
                const uint8_t* p = &rgb[i * 3];
                auto luma = [](const uint8_t* q) {
                    // Integer luma in the 16 to 235 range; white (255, 255, 255) gives ((220 * 255
                    // + 128) >> 8) + 16 = 235.
                    return (uint8_t)(((66 * q[0] + 129 * q[1] + 25 * q[2] + 128) >> 8) + 16);
                };
                out[i * 2] = luma(p);
                // U is taken from the first pixel of the pair only; for white the weights sum to
                // zero, so U is 128.
                out[i * 2 + 1] =
                    (uint8_t)(((-38 * p[0] - 74 * p[1] + 112 * p[2] + 128) >> 8) + 128);
                out[i * 2 + 2] = luma(p + 3);
                // V also comes from the pair's first pixel alone.
                out[i * 2 + 3] = (uint8_t)(((112 * p[0] - 94 * p[1] - 18 * p[2] + 128) >> 8) + 128);
            }
            return out;
        }
        case VT_FORMAT_Y8: {
            Bytes out((size_t)width * height);
            for (size_t i = 0; i < out.size(); i++) out[i] = rgb[i * 3 + 1];
            return out;
        }
        default: {
            std::vector<uint16_t> g(rgb.size() / 3);
            // Multiplying by 4 spreads 0 to 255 over 0 to 1020, so green 255 becomes 1020.
            for (size_t i = 0; i < g.size(); i++) g[i] = (uint16_t)(rgb[i * 3 + 1] * 4);
            return grey16(g);
        }
    }
}

Bytes depth_in_format(vt_format format, const std::vector<uint16_t>& grey, uint32_t width,
                      uint32_t height, const JpegStyle& style) {
    switch (format) {
        case VT_FORMAT_MJPG: {
            std::vector<uint8_t> shown(grey.size() * 3);
            for (size_t i = 0; i < grey.size(); i++) {
                // A quarter of each sample, capped at 255, is written to all three channels as
                // grey; 800 gives 200, and 1500 gives 375, which is capped to 255.
                shown[3 * i] = shown[3 * i + 1] = shown[3 * i + 2] =
                    (uint8_t)std::min(255, grey[i] / 4);
            }
            return encode_jpeg(shown.data(), width, height, style);
        }
        case VT_FORMAT_Y8: {
            Bytes out((size_t)width * height);
            for (size_t i = 0; i < out.size(); i++) out[i] = (uint8_t)std::min(255, grey[i] / 4);
            return out;
        }
        default:  // the 16-bit formats, YUYV and YUY2 among them
            // YUYV and YUY2 carry the raw 16-bit samples, two bytes a pixel, the same size as
            // their 4:2:2 colour frames.
            return grey16(grey);
    }
}

}  // namespace sim
