# Shared by the tests of the vantra package: the simulated camera's fixture,
# the built programs, and pipelines started on entries of the profile lists.
import os
import pathlib
import subprocess
import time

import vantra
from vantra.testing import simulated_camera  # noqa: F401

BIN = pathlib.Path(os.environ.get("VANTRA_BIN_DIR") or
                   pathlib.Path(vantra.__file__).parents[2] / "bin")
EXAMPLES = pathlib.Path(__file__).parents[2] / "simulated_sdk" / "examples"
ON_DEMAND = {"stream": {"realtime": False}}


def camprobe():
    """Camprobe's run on the camera that the environment names, without a terminal."""
    return subprocess.run([str(BIN / "camprobe")], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)


def start(pipeline, depth=None, color=None):
    """Starts the pipeline on these entries of its depth and colour lists."""
    config = vantra.Config()
    for sensor, index in ((vantra.SensorType.DEPTH, depth), (vantra.SensorType.COLOR, color)):
        if index is not None:
            config.enable_stream(pipeline.stream_profiles(sensor)[index])
    pipeline.start(config)


def wait_until(holds, timeout=60):
    """Polls for an event; the timeout only bounds a test that fails."""
    deadline = time.monotonic() + timeout
    while not holds():
        assert time.monotonic() < deadline, "the event did not come"
        time.sleep(0.01)
