# A capture thread and a processing thread, as in Duoscope: the waits let
# the other thread run, and a stop from it ends a wait at once.
import queue
import threading

import numpy as np

import vantra
from conftest import start, wait_until


def test_capture_and_processing_threads(simulated_camera):
    camera = simulated_camera({"stream": {"framesets": 10}})
    sets, ended = queue.Queue(), []
    wait_line = "vt_pipeline_wait_for_frames(pipeline, 600000)"
    with vantra.Pipeline() as pipeline:
        start(pipeline, depth=4, color=3)

        def capture():
            while (frames := pipeline.wait_for_frames(600000)) is not None:
                sets.put(frames)
            ended.append(True)

        thread = threading.Thread(target=capture)
        thread.start()
        shapes = []
        for _ in range(10):
            with sets.get(timeout=60) as frames:
                shapes.append(np.asarray(frames.depth_frame).shape)
        # The camera has no eleventh set: the capture thread waits for it.
        wait_until(lambda: camera.trace().count(wait_line) == 11)
        pipeline.stop()
        thread.join(timeout=60)
        assert ended == [True]
    assert shapes == [(480, 640)] * 10
