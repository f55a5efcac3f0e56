#include "camera_jpeg.h"

#include <turbojpeg.h>

#include <iterator>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

// A JPEG file as a USB camera sends it: the JFIF segment becomes an AVI1 one,
// the Huffman tables are left out when the style says so (the encoder uses
// the standard ones, which a decoder assumes when a frame has none), and zero
// bytes follow the end-of-image marker.
Bytes camera_style(const unsigned char* jpeg, size_t size, const JpegStyle& style) {
    static const uint8_t kAvi1[] = {0xff, 0xe0, 0x00, 0x10, 'A', 'V', 'I', '1', 0,
                                    0,    0,    0,    0,    0,   0,   0,   0,   0};
    Bytes out(jpeg, jpeg + 2);  // SOI
    size_t at = 2;
    // Segments up to the start of scan each carry their length after the marker.
    while (at + 4 <= size && jpeg[at] == 0xff && jpeg[at + 1] != 0xda) {
        size_t end = at + 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
        if (end > size) break;
        if (jpeg[at + 1] == 0xe0) {
            out.insert(out.end(), std::begin(kAvi1), std::end(kAvi1));
        } else if (jpeg[at + 1] != 0xc4 || style.huffman_tables) {
            out.insert(out.end(), jpeg + at, jpeg + end);
        }
        at = end;
    }
    out.insert(out.end(), jpeg + at, jpeg + size);
    out.resize(out.size() + style.padding, 0);
    return out;
}

}  // namespace

Bytes encode_jpeg(const uint8_t* rgb, uint32_t width, uint32_t height, const JpegStyle& style) {
    tjhandle tj = tjInitCompress();
    if (tj == nullptr) throw std::runtime_error("cannot start the JPEG encoder");
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int subsampling = style.subsampling == 420   ? TJSAMP_420
                      : style.subsampling == 444 ? TJSAMP_444
                                                 : TJSAMP_422;
    int rc = tjCompress2(tj, rgb, (int)width, 0, (int)height, TJPF_RGB, &jpeg, &size, subsampling,
                         style.quality, TJFLAG_FASTDCT);
    std::string why = rc == 0 ? "" : tjGetErrorStr2(tj);
    Bytes out;
    if (rc == 0) out = camera_style(jpeg, size, style);
    tjFree(jpeg);
    tjDestroy(tj);
    if (rc != 0) throw std::runtime_error("JPEG encoding failed: " + why);
    return out;
}

}  // namespace sim
