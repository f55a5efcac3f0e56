# Frames as NumPy arrays: shapes and types by format, and the SDK's own
# bytes, checked against a recording whose pictures the test wrote.
import struct
import zlib

import numpy as np
import pytest

import vantra
from conftest import start

FORMATS = ["Y16", "Y12", "Y8", "YUYV", "YUY2"]
SMALL = {"devices": [{"profiles": {
    "depth": [{"format": f, "width": 64, "height": 48, "fps": 30} for f in FORMATS],
    "color": [{"format": "MJPG", "width": 64, "height": 48, "fps": 30}]}}]}


@pytest.mark.parametrize("depth, pattern, dtype, shape", [
    (0, "both", np.uint16, (48, 64)), (1, "both", np.uint16, (48, 64)),
    (2, "both", np.uint8, (48, 64)), (3, "both", np.uint8, (48, 64, 2)),
    (4, "both", np.uint8, (48, 64, 2)),
    (0, "truncated_depth", np.uint8, (3072,)),  # too short for its shape: flat
])
def test_array_shapes_by_format(simulated_camera, depth, pattern, dtype, shape):
    simulated_camera(dict(SMALL, stream={"realtime": False, "pattern": [pattern]}))
    with vantra.Pipeline() as pipeline:
        start(pipeline, depth=depth, color=0)
        frames = pipeline.wait_for_frames(1000)
        depth_frame, color_frame = frames.depth_frame, frames.color_frame
        array = np.asarray(depth_frame)
        assert (array.dtype, array.shape, array.flags.writeable) == (dtype, shape, False)
        assert array.tobytes() == bytes(depth_frame.data)
        assert depth_frame.format == vantra.Format[FORMATS[depth]]
        assert depth_frame.type is vantra.FrameType.DEPTH
        color = np.asarray(color_frame)
        assert color.dtype == np.uint8 and color.shape == (len(color_frame.data),)
        assert color_frame.format is vantra.Format.MJPG and color[:2].tolist() == [0xFF, 0xD8]
        assert color_frame.data.readonly


def png16(path, pixels):
    """A 16-bit grey PNG of the pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + row.astype(">u2").tobytes() for row in pixels)
    header = struct.pack(">IIBBBBB", pixels.shape[1], pixels.shape[0], 16, 0, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                     chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def test_arrays_hold_the_recorded_bytes(simulated_camera, tmp_path):
    simulated_camera(dict(SMALL, stream={"realtime": False}))
    with vantra.Pipeline() as pipeline:  # a JPEG picture from the scene
        start(pipeline, color=0)
        jpeg = bytes(pipeline.wait_for_frames(1000).color_frame.data)
    (tmp_path / "color").mkdir()
    (tmp_path / "depth").mkdir()
    (tmp_path / "color" / "0.jpg").write_bytes(jpeg)
    depth = np.random.default_rng(7).integers(0, 65536, (24, 40), dtype=np.uint16)
    png16(tmp_path / "depth" / "0.png", depth)

    simulated_camera({"stream": {"source": str(tmp_path), "realtime": False}})
    with vantra.Pipeline() as pipeline:
        start(pipeline, depth=0, color=1)
        frames = pipeline.wait_for_frames(1000)
        assert np.array_equal(np.asarray(frames.depth_frame), depth)
        assert np.asarray(frames.color_frame).tobytes() == jpeg
