"""The simulated camera in pytest tests.

A test module or conftest.py that does

    from vantra.testing import simulated_camera

gets the fixture simulated_camera: called with a scenario (a dict, or the
path of a scenario file; none for the default camera), it makes the SDK in
this process that camera for the rest of the test, and returns a
SimulatedCamera whose trace() and stats() read what the SDK wrote. It needs
the simulated SDK, which takes a changed environment at its next context
once no pipeline, frame set or frame is alive (simulated_sdk/README.md).
"""

import gc
import itertools
import json
import os

import pytest

import vantra


class SimulatedCamera:
    def __init__(self, folder):
        self.trace_path = folder / "trace.txt"
        self.stats_path = folder / "stats.json"

    def trace(self):
        """The SDK's call lines so far, the switch's vt_create_context() first."""
        return self.trace_path.read_text().splitlines()

    def stats(self):
        """The statistics as the SDK wrote them at the last pipeline's deletion
        (which waits for the pipeline's last frame set and frame); {} before."""
        if not self.stats_path.exists():
            return {}
        return json.loads(self.stats_path.read_text())


@pytest.fixture
def simulated_camera(tmp_path, monkeypatch):
    numbers = itertools.count(1)

    def use(scenario=None):
        folder = tmp_path / ("camera-%d" % next(numbers))
        folder.mkdir()
        if isinstance(scenario, dict):
            path = folder / "scenario.json"
            path.write_text(json.dumps(scenario))
        else:
            path = "" if scenario is None else os.fspath(scenario)
        camera = SimulatedCamera(folder)
        monkeypatch.setenv("VANTRA_SIM_SCENARIO", str(path))
        monkeypatch.setenv("VANTRA_SIM_TRACE", str(camera.trace_path))
        monkeypatch.setenv("VANTRA_SIM_STATS", str(camera.stats_path))
        gc.collect()  # pipelines and frames that only garbage still holds
        try:
            vantra.Context()
        except vantra.Error:
            pass  # a scenario that the SDK refuses fails every call: the test sees it
        if not camera.trace_path.exists():
            raise RuntimeError("the SDK did not take the new camera: a pipeline, frame set or "
                               "frame of an earlier one is still alive (or the SDK is not the "
                               "simulated one)")
        return camera

    return use
