#include "window.h"

#include <exception>
#include <iostream>
#include <utility>

#include <opencv2/highgui.hpp>

namespace {

const int kEscKey = 27;

// Whether the OpenCV window is still on screen; the window manager's close
// button takes it away. OpenCV's Qt back end tells by the window's
// visibility, and throws when the window was its last one; its GTK back end
// (OpenCV 4.5) knows no visibility (-1) but no longer finds the closed
// window, whose other properties then read -1.
bool onScreen(const std::string& name) {
    try {
        return cv::getWindowProperty(name, cv::WND_PROP_VISIBLE) != 0 &&
               cv::getWindowProperty(name, cv::WND_PROP_AUTOSIZE) >= 0;
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace

Window::Window(std::string name, int width, int height)
    : _name(std::move(name)),
      _width(width),
      _height(height),
      _windowClose(false),
      _key(-1),
      _shown(false) {}

Window::~Window() {}

int Window::getKey() const {
    return _key;
}

Window::operator bool() const {
    return !_windowClose;
}

void Window::render(std::vector<vt_frame*> frames, RenderType renderType) {
    _key = cv::waitKey(10);
    if (_key == kEscKey) _windowClose = true;
    if (!_windowClose && _shown && !onScreen(_name)) _windowClose = true;  // the close button
    if (_windowClose) {
        cv::destroyAllWindows();
        return;
    }
    std::vector<cv::Mat> mats = processFrames(std::move(frames));
    renderMats(std::move(mats), renderType);
    // Until a picture has been shown, a call that shows none puts up a plain
    // black one of the window's size: the window is there, to take ESC or
    // its close button, whatever the frames are.
    if (!_shown) renderMats({cv::Mat::zeros(_height, _width, CV_8UC3)}, RENDER_SINGLE);
}

std::vector<cv::Mat> Window::processFrames(std::vector<vt_frame*> frames) {
    return framesToImages(frames);
}

void Window::renderMats(std::vector<cv::Mat> mats, RenderType renderType) {
    try {
        cv::Mat picture = imagesToPicture(mats, renderType, _width, _height);
        if (picture.empty()) return;  // nothing to show
        // A plain window, without the toolbar and status bar: their widgets keep
        // timers on this thread, and destroying them at the process's exit,
        // from another thread, made the toolkit complain on standard error.
        cv::namedWindow(_name, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
        cv::imshow(_name, picture);
        _shown = true;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
}
