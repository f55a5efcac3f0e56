#include "picture.h"

#include <climits>
#include <exception>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Whether a rows x cols view of sampleSize-byte samples can be made over a
// frame's bytes: they are there, the view is not empty, its sides fit an int
// and it reads no more than dataSize bytes.
bool viewFits(const void* data, uint32_t dataSize, uint32_t rows, uint32_t cols,
              uint32_t sampleSize) {
    if (data == nullptr || rows == 0 || cols == 0 || rows > INT_MAX || cols > INT_MAX) {
        return false;
    }
    return uint64_t(rows) * cols * sampleSize <= dataSize;
}

}  // namespace

bool becomesColour(vt_frame_type type, vt_format format) {
    return type == VT_FRAME_COLOR && format == VT_FORMAT_MJPG;
}

bool becomesGrey(vt_frame_type type, vt_format format) {
    bool sixteenBit =
        format == VT_FORMAT_YUYV || format == VT_FORMAT_YUY2 || format == VT_FORMAT_Y16;
    return (type == VT_FRAME_DEPTH || type == VT_FRAME_IR) && sixteenBit;
}

cv::Mat decodeColour(const void* bytes, int size) {
    cv::Mat colorMat;
    try {
        cv::Mat rawMat(1, size, CV_8UC1, const_cast<void*>(bytes));  // read only
        colorMat = cv::imdecode(rawMat, cv::IMREAD_COLOR);
    } catch (const std::exception&) {
        // OpenCV throws instead of returning nothing for a header that
        // claims more pixels than it decodes, or when it cannot get the
        // memory for them: a picture that does not decode, too.
    }
    return colorMat;
}

cv::Mat samplesToGrey(const void* samples, int width, int height) {
    cv::Mat rawMat(height, width, CV_16UC1, const_cast<void*>(samples));  // read only
    cv::Mat cvtMat;
    cv::convertScaleAbs(rawMat, cvtMat, 0.25, 0);
    cv::Mat greyMat;
    cv::cvtColor(cvtMat, greyMat, cv::COLOR_GRAY2BGR, 0);
    return greyMat;
}

std::vector<cv::Mat> framesToImages(const std::vector<vt_frame*>& frames) {
    std::vector<cv::Mat> mats;
    vt_error* error = nullptr;  // failures show in the values read; never examined
    for (vt_frame* frame : frames) {
        if (frame == nullptr) break;
        if (vt_frame_data_size(frame, &error) < 1024) break;

        void* data = vt_frame_data(frame, &error);
        uint32_t dataSize = vt_frame_data_size(frame, &error);
        vt_frame_type type = vt_frame_get_type(frame, &error);
        vt_format format = vt_frame_format(frame, &error);
        uint32_t width = vt_frame_width(frame, &error);
        uint32_t height = vt_frame_height(frame, &error);

        if (becomesColour(type, format)) {
            if (!viewFits(data, dataSize, 1, dataSize, 1)) continue;
            mats.push_back(decodeColour(data, int(dataSize)));
        } else if (becomesGrey(type, format)) {
            if (!viewFits(data, dataSize, height, width, 2)) continue;
            mats.push_back(samplesToGrey(data, int(width), int(height)));
        }
    }
    return mats;
}

cv::Mat imagesToPicture(const std::vector<cv::Mat>& images, RenderType type, int width,
                        int height) {
    if (images.empty()) return cv::Mat();
    int n = int(images.size());
    cv::Mat outMat;
    switch (type) {
        case RENDER_SINGLE:
            cv::resize(images[0], outMat, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
            break;
        case RENDER_ONE_ROW:
        case RENDER_ONE_COLOUMN:
            for (const cv::Mat& mat : images) {
                cv::Mat resizeMat;  // new each time: the first one becomes outMat
                cv::resize(mat, resizeMat, cv::Size(width / n, height / n), 0, 0, cv::INTER_LINEAR);
                if (outMat.dims == 0) {
                    outMat = resizeMat;
                } else if (type == RENDER_ONE_ROW) {
                    cv::hconcat(outMat, resizeMat, outMat);
                } else {
                    cv::vconcat(outMat, resizeMat, outMat);
                }
            }
            break;
        case RENDER_GRID: {
            int cols = 1;
            while (cols * cols < n) cols++;
            int rows = (n + cols - 1) / cols;
            cv::Size cell(width / cols, height / rows);
            outMat = cv::Mat::zeros(cell.height * rows, cell.width * cols, images[0].type());
            for (int i = 0; i < n; i++) {
                cv::Mat resizeMat;
                cv::resize(images[i], resizeMat, cell, 0, 0, cv::INTER_LINEAR);
                CV_Assert(resizeMat.type() == outMat.type());
                cv::Point corner(i % cols * cell.width, i / cols * cell.height);
                resizeMat.copyTo(outMat(cv::Rect(corner, cell)));
            }
            break;
        }
        case RENDER_OVERLAY: {
            cv::Mat sum = cv::Mat::zeros(height, width, CV_MAKETYPE(CV_32F, images[0].channels()));
            for (const cv::Mat& mat : images) {
                cv::Mat resizeMat;
                cv::resize(mat, resizeMat, sum.size(), 0, 0, cv::INTER_LINEAR);
                CV_Assert(resizeMat.type() == images[0].type());
                cv::accumulate(resizeMat, sum);
            }
            sum.convertTo(outMat, images[0].type(), 1.0 / n);
            break;
        }
        default:  // not an arrangement: no picture
            return cv::Mat();
    }
    return outMat;
}
