# The examples run as a person runs them, by Debian's Python, beside the C++
# programs that they copy: Camprobe's report and ESC wait on a
# pseudo-terminal, Duoscope's window on the X server of DISPLAY, and the
# recorder's arrays read back.
import json
import os
import select
import signal
import subprocess
import sys
import termios

import numpy as np
import pytest

import vantra
from conftest import BIN, start, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(os.path.dirname(HERE), "examples")
PROMPT = b"Press ESC to exit! \r\n"


def example(name):
    return [sys.executable if sys.executable.startswith("/usr/bin/") else "/usr/bin/python3",
            os.path.join(EXAMPLES, name)]


def scenario_env(tmp_path, scenario, **extra):
    (tmp_path / "scenario.json").write_text(json.dumps(scenario))
    return dict(os.environ, VANTRA_SIM_SCENARIO=str(tmp_path / "scenario.json"),
                VANTRA_SIM_TRACE=str(tmp_path / "trace.txt"),
                VANTRA_SIM_STATS=str(tmp_path / "stats.json"), **extra)


def on_terminal(program, env, end):
    """The program on a new pseudo-terminal: once it waits for a key in raw
    mode, end(process, master) types keys or sends a signal. Returns its
    status, its output and the terminal's attributes during the wait (None
    without one); the terminal must be as before at the end."""
    master, terminal = os.openpty()
    before = termios.tcgetattr(terminal)
    process = subprocess.Popen(program, stdin=terminal, stdout=terminal, stderr=terminal,
                               env=env, start_new_session=True)
    output, raw = b"", None

    def read(until):
        nonlocal output
        wait_until(lambda: until() or select.select([master], [], [], 0.05)[0])
        while select.select([master], [], [], 0)[0]:
            output += os.read(master, 4096)

    while not output.endswith(PROMPT) and process.poll() is None:
        read(lambda: process.poll() is not None)
    if process.poll() is None:
        wait_until(lambda: not termios.tcgetattr(master)[3] & (termios.ICANON | termios.ECHO))
        raw = termios.tcgetattr(master)
        end(process, master)
    status = process.wait(60)
    read(lambda: True)
    after = termios.tcgetattr(master)
    os.close(master)
    os.close(terminal)
    assert after == before, "the terminal was left changed"
    return status, output, raw


CAMERAS = {  # a scenario, its status after ESC, the end of its report
    "camera": ({"sdk_version": [2, 7, 13], "devices": [
        {"name": "Caméra 3", "pid": 4660, "vid": 11205, "uid": "usb-3-2",
         "sensors": ["imu", 7, "depth", "unknown", "color", "ir"]}]}, 0,
        b"\tIMU sensor\r\n\tDepth sensor\r\n\tColor sensor\r\n\tIR sensor\r\n" + PROMPT),
    "none": ({"devices": []}, 255, b"SDK version: 1.0.0\r\nDevice not found!\r\n"),
    "failure": ({"faults": [{"call": "vt_device_get_sensor_list", "nth": 1, "message": "gone"}]},
                1, b"Sensor types: \r\nvt_error was raised when calling "
                   b"vt_device_get_sensor_list(device):\r\nerror message:    gone\r\n"
                   b"error Type:    0\r\n"),
}


@pytest.mark.parametrize("camera", CAMERAS)
@pytest.mark.parametrize("ending", ["keys", "sigterm"])
def test_camprobe_py_as_camprobe_on_a_terminal(tmp_path, camera, ending):
    scenario, status, report_end = CAMERAS[camera]
    env = scenario_env(tmp_path, scenario, LC_ALL="C")

    def end(process, master):
        if ending == "keys":
            os.write(master, b"x\x03\r\x1b")  # ESC ends it, after keys that do not
        else:
            process.send_signal(signal.SIGTERM)

    runs = [on_terminal(p, env, end) for p in ([str(BIN / "camprobe")], example("camprobe.py"))]
    assert runs[0] == runs[1]
    assert runs[0][1].endswith(report_end)
    assert runs[0][0] == (-signal.SIGTERM if status == 0 and ending == "sigterm" else status)
    assert (runs[0][2] is not None) == (status == 0)  # it waited in raw mode


def test_camprobe_py_without_a_terminal(tmp_path):
    env = scenario_env(tmp_path, {})
    runs = [subprocess.run(p, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=60)
            for p in ([str(BIN / "camprobe")], example("camprobe.py"))]
    assert [(r.returncode, r.stdout, r.stderr) for r in runs] == [(0, runs[0].stdout, b"")] * 2
    with open("/dev/full", "w") as disk_full:
        full = subprocess.run(example("camprobe.py"), stdin=subprocess.DEVNULL, env=env,
                              stdout=disk_full, stderr=subprocess.PIPE, timeout=60)
    assert (full.returncode, full.stderr) == (
        1, b"camprobe: the report could not be written: No space left on device\n")


def on_display():
    if not os.environ.get("DISPLAY"):
        if os.environ.get("VANTRA_TEST_DISPLAY_REQUIRED"):
            pytest.fail("no DISPLAY for the window tests")
        pytest.skip("no DISPLAY")


def window_pixels(program, env, trace):
    """The program's window once it has shown 10 frame sets, as raw RGB bytes;
    then ESC pressed in it. Returns the pixels and the program's end."""
    process = subprocess.Popen(program, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    window = []

    def shown():
        assert process.poll() is None, process.communicate()
        window[:] = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Duoscope$"],
                                   capture_output=True, text=True).stdout.split()
        return window and trace.exists() and trace.read_text().count("vt_frame_data(") >= 20

    wait_until(shown)
    pixels = subprocess.run(["import", "-window", window[0], "-depth", "8", "rgb:-"],
                            capture_output=True, check=True).stdout
    subprocess.run(["xdotool", "windowfocus", "--sync", window[0], "key", "Escape"])
    out, err = process.communicate(timeout=60)
    return pixels, (process.returncode, out, err)


def test_duoscope_py_shows_duoscopes_picture_and_ends_on_escape(tmp_path):
    on_display()
    env = scenario_env(tmp_path, {"scene": {"motion": False, "noise": False}})
    trace = tmp_path / "trace.txt"
    runs = []
    for program in ([str(BIN / "duoscope")], example("duoscope.py")):
        trace.unlink(missing_ok=True)
        runs.append(window_pixels(program, env, trace))
        stats = json.loads((tmp_path / "stats.json").read_text())
        assert (stats["leaked_framesets"], stats["leaked_frames"]) == (0, 0)
        assert trace.read_text().splitlines()[-1] == "vt_delete_pipeline(pipeline)"
    assert runs[1] == runs[0]
    picture = np.frombuffer(runs[0][0], np.uint8).reshape(480, 1280, 3)
    assert runs[0][1] == (0, b"", b"")
    assert len(np.unique(picture[:, :640].reshape(-1, 3), axis=0)) > 1000  # the scene in colour
    assert (picture[:, 640:, 0] == picture[:, 640:, 2]).all() and picture[:, 640:].max() > 200


def test_duoscope_py_without_a_display(tmp_path):
    env = scenario_env(tmp_path, {}, DISPLAY=":65000")
    runs = [subprocess.run(p, env=env, capture_output=True, timeout=60)
            for p in ([str(BIN / "duoscope")], example("duoscope.py"))]
    assert [(r.returncode, r.stdout, r.stderr) for r in runs] == [
        (1, b"", b'Duoscope needs a graphical display, and none answers at DISPLAY=":65000".\n')] * 2


def test_record_arrays_saves_the_sdks_whole_sets(tmp_path, simulated_camera):
    scenario = {"devices": [{"profiles": {
        "depth": [{"format": "Y16", "width": 64, "height": 48, "fps": 15}],
        "color": [{"format": "MJPG", "width": 64, "height": 48, "fps": 30},
                  {"format": "YUYV", "width": 32, "height": 24, "fps": 30}]}}],
        "stream": {"realtime": False, "pattern": ["both", "depth_only", "truncated_depth"]}}
    env = scenario_env(tmp_path, scenario)
    result = subprocess.run(example("record_arrays.py") + ["2", str(tmp_path / "sets")], env=env,
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (
        0, "2 frame sets saved in %s\n" % (tmp_path / "sets"), "")
    saved = np.load(tmp_path / "sets")
    simulated_camera(scenario)
    with vantra.Pipeline() as pipeline:
        start(pipeline, depth=0, color=1)
        sets = [pipeline.wait_for_frames(1000) for _ in range(4)]
        assert np.array_equal(saved["depth"], [np.asarray(sets[i].depth_frame) for i in (0, 3)])
        assert np.array_equal(saved["color"], [np.asarray(sets[i].color_frame) for i in (0, 3)])
    assert saved["color"].shape == (2, 24, 32, 2) and saved["depth"].dtype == np.uint16
    assert not np.array_equal(saved["depth"][0], saved["depth"][1])  # two sets, not one twice
    for bad in (["0", "x.npz"], ["2"], ["2", str(tmp_path)]):
        result = subprocess.run(example("record_arrays.py") + bad, env=env, capture_output=True)
        assert result.returncode == 1
        assert result.stderr.startswith((b"usage: record_arrays.py N FILE.npz", b"record_arrays.py: "))
