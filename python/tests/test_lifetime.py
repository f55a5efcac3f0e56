# What keeps frames alive, what releases them, and that nothing is used once
# released: views block a release, arrays outlive their pipeline, the SDK's
# statistics count every frame released, and held frames starve the camera.
import numpy as np
import pytest

import vantra
from conftest import ON_DEMAND, start, wait_until


def released_everything(stats):
    return (stats["framesets_released"] == stats["framesets_delivered"] and
            stats["frames_released"] == stats["frames_extracted"] and
            stats["leaked_framesets"] == stats["leaked_frames"] == 0)


def test_views_hold_a_frame_and_block_its_release(simulated_camera):
    camera = simulated_camera(ON_DEMAND)
    with vantra.Pipeline() as pipeline:
        start(pipeline, depth=4, color=3)
        with pipeline.wait_for_frames(1000) as frames:
            frame = frames.depth_frame
            view, array = frame.data, np.asarray(frame)
        with pytest.raises(vantra.Error):
            frames.color_frame
        with pytest.raises(BufferError):
            frame.release()
        view.release()
        with pytest.raises(BufferError):  # the array still
            frame.release()
        del array
        with frame:
            assert frame.width == 640
        for use in (lambda: frame.height, lambda: np.asarray(frame), frame.release, frames.release):
            with pytest.raises(vantra.Error) as error:
                use()
            assert error.value.exception_type is vantra.ExceptionType.INVALID_HANDLE
    with pytest.raises(vantra.Error):
        pipeline.stop()
    assert camera.trace().count("vt_delete_frame(frame)") == 1
    assert released_everything(camera.stats())


def test_arrays_outlive_their_pipeline(simulated_camera):
    camera = simulated_camera(ON_DEMAND)
    with vantra.Pipeline() as pipeline:
        start(pipeline, depth=4)
        arrays = [np.asarray(pipeline.wait_for_frames(1000).depth_frame) for _ in range(3)]
        profile = pipeline.stream_profiles(vantra.SensorType.DEPTH)[0]
    with pytest.raises(vantra.Error):
        profile.width
    # The SDK's pipeline waits for the last of its frames.
    assert camera.stats() == {} and "vt_delete_pipeline(pipeline)" not in camera.trace()
    assert [a.shape for a in arrays] == [(480, 640)] * 3 and all(a.any() for a in arrays)
    del arrays
    assert camera.trace()[-3:] == ["vt_delete_frame(frame)"] * 2 + ["vt_delete_pipeline(pipeline)"]
    assert released_everything(camera.stats()) and camera.stats()["frames_released"] == 3


# Two sets' frames fill a pool of 4; the camera drops the next set until they go.
@pytest.mark.parametrize("realtime", [False, True])
def test_held_frames_starve_the_camera(simulated_camera, realtime):
    camera = simulated_camera({"stream": {"realtime": realtime, "frame_pool": 4}})
    with vantra.Pipeline() as pipeline:
        start(pipeline, depth=4, color=3)

        def arrays():
            frames = pipeline.wait_for_frames(10000)
            return [np.asarray(frames.depth_frame), np.asarray(frames.color_frame)]

        def starved():  # no set while the pool is full, until a drop shows
            assert pipeline.wait_for_frames(100) is None
            return camera.trace()[-1].startswith("# frame pool of 4 frames is full: ")

        kept = arrays() + arrays()
        wait_until(starved)
        del kept[:2]
        assert len(arrays()) == 2
        del kept
    assert camera.stats()["framesets_dropped"] >= 1
