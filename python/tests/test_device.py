# The device interface against Camprobe's report of the same camera, and the
# SDK's errors as vantra.Error, word for word as the samples report them.
import pytest

import vantra
from conftest import EXAMPLES, ON_DEMAND, camprobe, start

SENSOR_LINES = {vantra.SensorType.COLOR: "\tColor sensor", vantra.SensorType.DEPTH: "\tDepth sensor",
                vantra.SensorType.IR: "\tIR sensor", vantra.SensorType.IMU: "\tIMU sensor"}


# Each test has a camera of its own: the default one, a file, a dict.
@pytest.mark.parametrize("scenario", [None, EXAMPLES / "bench-camera.json",
                                      {"sdk_version": [3, 0, 7],
                                       "devices": [{"name": "Ünïcode", "sensors": ["imu", 0, 9]}]}])
def test_report_matches_camprobe(simulated_camera, scenario):
    simulated_camera(scenario)
    device = vantra.Context().query_devices()[0]
    info = device.info
    report = ["SDK version: %d.%d.%d" % vantra.version(), "Device name: " + info.name,
              "Device pid: %d vid: %d uid: %s" % (info.pid, info.vid, info.uid),
              "Firmware version: " + info.firmware_version,
              "Serial number: " + info.serial_number, "Sensor types: "]
    report += [SENSOR_LINES[s] for s in device.sensors if s in SENSOR_LINES]
    assert camprobe().stdout.splitlines() == report + ["Press ESC to exit! "]
    if isinstance(scenario, dict):
        assert device.sensors == [vantra.SensorType.IMU, vantra.SensorType.UNKNOWN, 9]


def test_no_camera(simulated_camera):
    simulated_camera(EXAMPLES / "no-camera.json")
    assert vantra.Context().query_devices() == []
    with pytest.raises(vantra.Error) as error:
        vantra.Pipeline()
    assert error.value.exception_type is vantra.ExceptionType.NO_DEVICE


# A fault in a call that Camprobe makes too: the same report.
@pytest.mark.parametrize("call, python", [
    ("vt_query_device_list", lambda: vantra.Context().query_devices()),
    ("vt_device_info_name", lambda: vantra.Context().query_devices()[0].info.name),
    ("vt_device_info_vid", lambda: vantra.Context().query_devices()[0].info.vid),
    ("vt_sensor_list_get_sensor_type", lambda: vantra.Context().query_devices()[0].sensors),
])
def test_fault_reports_as_camprobe_does(simulated_camera, call, python):
    fault = {"call": call, "message": "the camera went away", "type": 4}
    simulated_camera({"faults": [fault]})
    with pytest.raises(vantra.Error) as error:
        python()
    e = error.value
    assert (e.function, e.message, e.exception_type) == (call, fault["message"],
                                                         vantra.ExceptionType.NO_DEVICE)
    probe = camprobe()
    assert probe.returncode == 1
    assert probe.stdout.endswith("\n" + str(e) + "\n")


def test_pipeline_errors_and_bad_arguments(simulated_camera):
    simulated_camera(dict(ON_DEMAND, faults=[{"call": "vt_pipeline_start_with_config",
                                               "message": "camera busy", "args": "p, c",
                                               "type": 3}]))
    with vantra.Pipeline() as pipeline:
        with pytest.raises(vantra.Error) as error:
            start(pipeline, depth=0)
        assert str(error.value) == ("vt_error was raised when calling "
                                    "vt_pipeline_start_with_config(p, c):\n"
                                    "error message:    camera busy\nerror Type:    3")
        assert error.value.arguments == "p, c" and error.value.args[1] == "p, c"
        with pytest.raises(vantra.Error) as error:
            pipeline.start(vantra.Config())
        assert error.value.message == "the configuration enables no stream"
        assert error.value.exception_type is vantra.ExceptionType.INVALID_ARGUMENT
        for bad, kind in [(lambda: pipeline.stream_profiles("depth"), TypeError),
                          (lambda: pipeline.stream_profiles(2**32), ValueError),
                          (lambda: pipeline.wait_for_frames(1.5), TypeError),
                          (lambda: pipeline.wait_for_frames(-1), ValueError),
                          (lambda: pipeline.start(None), TypeError),
                          (lambda: vantra.Config().enable_stream("Y16"), TypeError)]:
            with pytest.raises(kind):
                bad()
        assert pipeline.stream_profiles(vantra.SensorType.IMU) == []
