// The preview window's pictures without the window: camera frames turned into
// 8-bit BGR images, and images arranged into one picture of a given size.
// Nothing here needs a display; Window shows what these functions make.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "vantra_sdk.h"

// How imagesToPicture arranges its images within the width x height area. An
// empty list gives no picture, whatever the arrangement, and so does a value
// that names none.
enum RenderType : uint32_t {
    // The first image alone, scaled to the whole width x height; the others
    // are ignored.
    RENDER_SINGLE = 0,
    // All images side by side, first on the left, each scaled to
    // width / n x height / n (n images).
    RENDER_ONE_ROW = 1,
    // All images stacked, first on top, each scaled to width / n x height / n.
    RENDER_ONE_COLOUMN = 2,
    // A near-square grid filled row by row: cols = ceil(sqrt(n)),
    // rows = ceil(n / cols), each cell width / cols x height / rows; cells
    // without an image stay black.
    RENDER_GRID = 3,
    // All images scaled to width x height and blended over one another with
    // equal weights.
    RENDER_OVERLAY = 4,
};

// Whether a frame of this type and format is decoded as MJPEG colour.
bool becomesColour(vt_frame_type type, vt_format format);
// Whether a frame of this type and format holds 16-bit samples shown as grey:
// depth or infrared in YUYV, YUY2 or Y16. On purpose without Y12: a recording
// holds Y12 as 16-bit samples too (recording/recording_format.h), but the
// window shows only these three as grey.
bool becomesGrey(vt_frame_type type, vt_format format);

// The picture that size bytes of MJPEG describe, 8-bit BGR; an empty image
// when they do not decode or OpenCV refuses the picture they describe.
cv::Mat decodeColour(const void* bytes, int size);
// width x height 16-bit samples (native byte order, row by row) as grey,
// v * 0.25 limited to 255, in three 8-bit channels.
cv::Mat samplesToGrey(const void* samples, int width, int height);

// One 8-bit, three-channel image per converted frame, in frame order. A null
// frame or one with fewer than 1024 bytes ends the list. A colour frame gives
// decodeColour of its bytes (an empty image when they do not decode), a grey
// one samplesToGrey of its width x height samples. Any other frame, and one
// whose bytes cannot back its view, gives no image. The frame accessors'
// failures are not examined: they show in the values read. The frames' bytes
// are wrapped, not copied; every image made owns its pixels.
std::vector<cv::Mat> framesToImages(const std::vector<vt_frame*>& frames);

// The images arranged by type within width x height, as one picture of the
// first image's type; its size is the cells' (RENDER_ONE_ROW of n images:
// n * (width / n) x height / n). An empty picture when there are no images or
// type names no arrangement. Throws cv::Exception when the picture cannot be
// made: an image it places is empty, the images differ in type, or a cell has
// no area.
cv::Mat imagesToPicture(const std::vector<cv::Mat>& images, RenderType type, int width, int height);
