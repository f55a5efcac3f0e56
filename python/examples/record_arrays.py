#!/usr/bin/python3
# Records N frame sets of the first camera into NumPy arrays and saves them
# in one .npz file: "depth", N x height x width 16-bit samples (Y16), and
# "color", N x height x width x 2 bytes (YUYV). Sets lacking a frame are
# skipped, and so are truncated frames. Read it back with numpy.load(FILE)["depth"].
#   record_arrays.py N FILE.npz
import sys

import numpy

import vantra


def choose_profile(profiles, format):
    """The first profile of this format at 30 fps, else the first of this format."""
    chosen = [p for p in profiles if p.format == format]
    for profile in chosen:
        if profile.fps == 30:
            return profile
    return chosen[0] if chosen else None


def record(count, path):
    with vantra.Pipeline() as pipeline:
        config = vantra.Config()
        for sensor, format in ((vantra.SensorType.DEPTH, vantra.Format.Y16),
                               (vantra.SensorType.COLOR, vantra.Format.YUYV)):
            profile = choose_profile(pipeline.stream_profiles(sensor), format)
            if profile is None:
                print("No %s stream profile in %s found!" % (sensor.name.lower(), format.name))
                return 1
            config.enable_stream(profile)
        pipeline.start(config)

        depth, color = [], []
        while len(depth) < count:
            frame_set = pipeline.wait_for_frames(1000)
            if frame_set is None:
                print("No frame set came within a second!")
                return 1
            with frame_set:
                depth_frame, color_frame = frame_set.depth_frame, frame_set.color_frame
                if depth_frame is None or color_frame is None:
                    continue
                # Copies: each frame is released when its name is given the next.
                depth_array, color_array = numpy.array(depth_frame), numpy.array(color_frame)
            if depth_array.ndim == 2 and color_array.ndim == 3:  # not a truncated frame
                depth.append(depth_array)
                color.append(color_array)
    with open(path, "wb") as file:
        numpy.savez(file, depth=numpy.stack(depth), color=numpy.stack(color))
    print("%d frame sets saved in %s" % (count, path))
    return 0


if len(sys.argv) != 3 or not sys.argv[1].isdigit() or int(sys.argv[1]) == 0:
    sys.exit("usage: record_arrays.py N FILE.npz  (N: how many frame sets, 1 or more)")
try:
    sys.exit(record(int(sys.argv[1]), sys.argv[2]))
except vantra.Error as error:
    print(error)
    sys.exit(1)
except OSError as error:
    sys.exit("record_arrays.py: %s: %s" % (sys.argv[2], error.strerror))
