// The preview window: shows camera frames, made into one picture by
// picture.h, in an OpenCV window and polls that window's keyboard.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "picture.h"
#include "vantra_sdk.h"

class Window {
  public:
    // Makes no OpenCV call: the window appears with the first call of render.
    Window(std::string name, int width, int height);
    // Leaves an OpenCV window that is on screen alone.
    ~Window();

    // Polls the keyboard for 10 ms; ESC, or the window manager's close button,
    // closes the window for good. While open, converts the frames and shows
    // them arranged by renderType; once closed, destroys all OpenCV windows
    // instead. The frames stay the caller's. Frames that give no picture (an
    // empty list, say) show nothing, except before any picture has been
    // shown: then the call shows a plain black picture of width x height, so
    // that the window is there to be closed.
    void render(std::vector<vt_frame*> frames, RenderType renderType);
    // The key code of the latest poll, -1 when it saw no key.
    int getKey() const;
    // True while the window is open. Safe to call from any thread.
    explicit operator bool() const;

  private:
    // framesToImages (picture.h) of the frames.
    std::vector<cv::Mat> processFrames(std::vector<vt_frame*> frames);
    // Shows imagesToPicture of the images in the window's size; one that
    // fails writes its message on standard error and leaves the picture shown.
    void renderMats(std::vector<cv::Mat> mats, RenderType renderType);

    std::string _name;
    int _width;
    int _height;
    std::atomic<bool> _windowClose;
    int _key;
    bool _shown;  // a picture has been shown under _name
};
