#!/usr/bin/python3
# Duoscope in Python: shows the colour and the depth stream of the first
# camera side by side in one window, until ESC or the window's close button.
#
# Three threads share the globals below. The capture thread waits for frame
# sets and posts them into a one-place slot; a set that comes while the slot
# is full is dropped at once. The processing thread shows the posted set and
# empties the slot; while no whole set comes, it still lets the window poll
# its keys. The main thread sets everything up, waits for the window to
# close, and shuts down in order.
import ctypes
import os
import sys
import threading
import time

import cv2
import numpy

import vantra

WINDOW_NAME = "Duoscope"
WINDOW_WIDTH, WINDOW_HEIGHT = 1280, 960
ESC = 27
# The window polls its keys only while it is given something to show. When
# nothing has been drawn for this long, it is given nothing to show: so ESC
# still ends the viewer while the camera sends no whole set. The first time,
# the camera gets longer to send a whole set.
KEY_POLL_INTERVAL = 0.1
FIRST_KEY_POLL = 0.5

pipeline = None
frame_set_for_render = None  # the one-place slot
frame_set_ready = False
thread_exit = False
frame_set_lock = threading.Lock()
frame_set_posted = threading.Condition(frame_set_lock)
window_closed = False
window_shown = False  # a picture has been shown in the window
report_lock = threading.Lock()


def fail(error):
    """Prints an SDK failure's three-line report and ends the process at once
    with status 1; a second thread that fails meanwhile waits for the end."""
    with report_lock:
        print(error, flush=True)
        os._exit(1)


def frame_to_image(frame):
    """A frame as an 8-bit, three-channel image; None for a frame that gives
    no image; a colour frame that does not decode gives an empty one."""
    data = frame.data
    if frame.type == vantra.FrameType.COLOR and frame.format == vantra.Format.MJPG:
        try:
            image = cv2.imdecode(numpy.frombuffer(data, numpy.uint8), cv2.IMREAD_COLOR)
        except cv2.error:
            image = None  # a header that claims more than OpenCV will decode
        return image if image is not None else numpy.empty((0, 0, 3), numpy.uint8)
    if (frame.type in (vantra.FrameType.DEPTH, vantra.FrameType.IR) and
            frame.format in (vantra.Format.YUYV, vantra.Format.YUY2, vantra.Format.Y16)):
        width, height = frame.width, frame.height
        if width == 0 or height == 0 or width * height * 2 > len(data):
            return None
        samples = numpy.frombuffer(data, numpy.uint16, width * height).reshape(height, width)
        grey = cv2.convertScaleAbs(samples, alpha=0.25)  # v * 0.25, limited to 255
        return cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR)
    return None


def frames_to_images(frames):
    """One image per frame, in order; a missing frame, or one of fewer than
    1024 bytes, ends the list."""
    images = []
    for frame in frames:
        if frame is None or len(frame.data) < 1024:
            break
        image = frame_to_image(frame)
        if image is not None:
            images.append(image)
    return images


def show(images):
    """The images side by side, each scaled to the window's size divided by
    their number, in the window; a failure is written on standard error."""
    global window_shown
    if not images:
        return
    try:
        n = len(images)
        cells = [cv2.resize(image, (WINDOW_WIDTH // n, WINDOW_HEIGHT // n),
                            interpolation=cv2.INTER_LINEAR) for image in images]
        picture = cv2.hconcat(cells) if n > 1 else cells[0]
        cv2.namedWindow(WINDOW_NAME, cv2.WINDOW_AUTOSIZE | cv2.WINDOW_GUI_NORMAL)
        cv2.imshow(WINDOW_NAME, picture)
        window_shown = True
    except cv2.error as error:
        print(error, file=sys.stderr)


def on_screen():
    """Whether the window is still on screen (its close button takes it away)."""
    try:
        return (cv2.getWindowProperty(WINDOW_NAME, cv2.WND_PROP_VISIBLE) != 0 and
                cv2.getWindowProperty(WINDOW_NAME, cv2.WND_PROP_AUTOSIZE) >= 0)
    except cv2.error:
        return False


def render(frames):
    """Polls the keyboard for 10 ms; ESC or the close button closes the window
    for good. While open, shows the frames; until a picture has been shown,
    a plain black one, so that the window is there to be closed."""
    global window_closed
    if cv2.waitKey(10) == ESC:
        window_closed = True
    if not window_closed and window_shown and not on_screen():
        window_closed = True
    if window_closed:
        cv2.destroyAllWindows()
        return
    show(frames_to_images(frames))
    if not window_shown:
        show([numpy.zeros((WINDOW_HEIGHT, WINDOW_WIDTH, 3), numpy.uint8)])


def frame_set_grab():
    global frame_set_for_render, frame_set_ready
    try:
        while not thread_exit:
            frame_set = pipeline.wait_for_frames(100)
            if frame_set is None:
                continue
            if frame_set_ready:
                frame_set.release()  # the previous set is still being shown: drop this one
                continue
            with frame_set_lock:
                frame_set_for_render = frame_set
                frame_set_ready = True
                frame_set_posted.notify_all()
    except vantra.Error as error:
        fail(error)


def frame_set_proc():
    global frame_set_for_render, frame_set_ready
    try:
        next_poll = time.monotonic() + FIRST_KEY_POLL
        while not thread_exit:
            with frame_set_lock:
                frame_set_posted.wait_for(lambda: frame_set_ready or thread_exit,
                                          next_poll - time.monotonic())
                if thread_exit:
                    break  # a set still in the slot is released by the main thread
                if frame_set_ready:
                    color_frame = frame_set_for_render.color_frame
                    depth_frame = frame_set_for_render.depth_frame
                    if color_frame is not None and depth_frame is not None:
                        render([color_frame, depth_frame])
                        next_poll = time.monotonic() + KEY_POLL_INTERVAL
                    frame_set_for_render.release()
                    frame_set_for_render = None
                    for frame in (color_frame, depth_frame):
                        if frame is not None:
                            frame.release()
                    frame_set_ready = False
            if time.monotonic() >= next_poll:
                render([])
                next_poll = time.monotonic() + KEY_POLL_INTERVAL
    except vantra.Error as error:
        fail(error)


def choose_profile(profiles, formats):
    """The first profile of one of these formats at 30 fps, else the first."""
    for profile in profiles:
        if profile.format in formats and profile.fps == 30:
            return profile
    return profiles[0]


def display_answers():
    """Whether the X server of DISPLAY answers, asked as the window toolkit
    will ask it, which aborts the whole process when none does."""
    xcb = ctypes.CDLL("libxcb.so.1")
    xcb.xcb_connect.restype = ctypes.c_void_p
    xcb.xcb_connection_has_error.argtypes = [ctypes.c_void_p]
    xcb.xcb_disconnect.argtypes = [ctypes.c_void_p]
    connection = xcb.xcb_connect(None, None)
    answers = xcb.xcb_connection_has_error(connection) == 0
    xcb.xcb_disconnect(connection)
    return answers


def main():
    global pipeline, thread_exit, frame_set_for_render
    if not display_answers():
        sys.stderr.write('Duoscope needs a graphical display, and none answers at DISPLAY="%s".\n'
                         % os.environ.get("DISPLAY", ""))
        return 1

    pipeline = vantra.Pipeline()
    config = vantra.Config()
    # Depth: YUYV or Y16 at 30 fps. Colour: MJPEG at 30 fps.
    profiles = pipeline.stream_profiles(vantra.SensorType.DEPTH)
    if not profiles:
        print("No depth stream profile found!")
        return 1
    config.enable_stream(choose_profile(profiles, (vantra.Format.YUYV, vantra.Format.Y16)))
    profiles = pipeline.stream_profiles(vantra.SensorType.COLOR)
    if not profiles:
        print("No color stream profile found!")
        return 1
    config.enable_stream(choose_profile(profiles, (vantra.Format.MJPG,)))
    pipeline.disable_frame_sync()
    pipeline.start(config)

    threads = [threading.Thread(target=frame_set_grab, name="duo-capture"),
               threading.Thread(target=frame_set_proc, name="duo-process")]
    for thread in threads:
        thread.start()

    # The processing thread closes the window when it sees ESC.
    while not window_closed:
        time.sleep(0.01)

    with frame_set_lock:
        thread_exit = True
        frame_set_posted.notify_all()
    for thread in threads:
        thread.join()

    pipeline.stop()
    if frame_set_for_render is not None:
        frame_set_for_render.release()
        frame_set_for_render = None
    pipeline.release()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except vantra.Error as error:
        fail(error)
