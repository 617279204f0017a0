"""The module's scene set-up and render calls on a small phantom series."""
import os
import re
import select
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from pyzendral.phantom import write_phantom

NOT_READY = "zendral scene is not ready for rendering!\n"


@pytest.fixture(scope="session")
def series(tmp_path_factory):
    folder = tmp_path_factory.mktemp("phantom")
    write_phantom(folder, size=64, slices=16)
    return folder


@pytest.fixture
def ready(zdl_initialised, series, capfd):
    """A ready scene with a 160 x 128 film; yields the module."""
    zdl = zdl_initialised
    assert zdl.init_scene_from_dcm(str(series), res=(160, 128)) is True
    capfd.readouterr()
    yield zdl
    zdl.release()
    capfd.readouterr()


@pytest.mark.parametrize("keywords, film, stdout_line, stderr", [
    ({"res": (4096, 100)}, (128, 2048), "the resolusion of film should be in [128X128, 2048X2048]!", ""),
    ({"res": [640, 480]}, (768, 1024), None, "Expected 'res' to be a tuple.\n"),
    ({"res": (640,)}, (768, 1024), None, "'res' tuple must have exactly 2 elements.\n"),
    ({"res": (300, 200), "datamapper": "tf.TXT"}, (200, 300), "is not a valid datamapper file", ""),
    ({"res": (200, 150), "renderer": "Realistic"}, (150, 200), None, ""),
])
def test_scene_from_dicom_keywords(zdl_initialised, series, capfd, keywords, film, stdout_line, stderr):
    zdl = zdl_initialised
    assert zdl.init_scene_from_dcm(str(series), **keywords) is True
    out, err = capfd.readouterr()
    assert err == stderr
    if stdout_line:
        assert out.count(stdout_line + "\n") == 1
    assert "Scene Zendral Initialized Successfully!" in out
    assert zdl.get_final_result_uchar4_buffer().shape == film + (4,)
    zdl.release()


def test_trailing_slash_still_finds_the_series(zdl_initialised, series, capfd):
    assert zdl_initialised.init_scene_from_dcm(str(series) + "/", res=(128, 128)) is True
    assert f"Directory [{series}//]" not in capfd.readouterr().out
    zdl_initialised.release()


def test_rendering_progress_bar(ready, capfd):
    assert ready.rendering(0) is True
    assert capfd.readouterr().out == "\n"
    assert ready.rendering(2) is True
    out = capfd.readouterr().out
    block = "\u2588"
    bars = out.rstrip("\n").split("\r")[:-1]
    assert len(bars) == 2
    assert re.fullmatch(r"\[" + block * 35 + ">" + " " * 34 + r"\] 50\.0 %  Time: \d+\.\d s", bars[0])
    assert re.fullmatch(r"\[" + block * 70 + r"\] 100\.0 %  Time: \d+\.\d s", bars[1])
    assert out.endswith("\r\n")


def test_negative_spp_is_refused(ready, capfd):
    assert ready.rendering(-1) is False
    assert capfd.readouterr().out == "spp must not be negative: -1\n"


def test_render_result_is_an_image(ready, capfd):
    assert ready.rendering(2) is True
    image = ready.get_final_result_uchar4_buffer()
    assert image.shape == (128, 160, 4) and image.dtype == np.uint8
    assert (image[..., 3] == 255).all()
    assert image[..., :3].max() > 0  # the phantom is visible
    assert image[0, 0, :3].sum() == 0  # the corner is background


@pytest.mark.parametrize("keywords, file", [({"png": "shot.png"}, "shot.png"), ({"png": "shot"}, "shot.png"),
                                            ({}, "img.png"), ({"other": 1}, "img.png")])
def test_save_names(ready, capfd, tmp_path, monkeypatch, keywords, file):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "Save" / "RenderedImages").mkdir(parents=True)
    ready.rendering(1)
    capfd.readouterr()
    assert ready.rendered_result_save_to_png(**keywords) is True
    assert capfd.readouterr().out == "Successfully saved the rendered image\n"
    from PIL import Image

    saved = np.asarray(Image.open(tmp_path / "Save" / "RenderedImages" / file).convert("RGBA"))
    assert (saved == ready.get_final_result_uchar4_buffer()).all()


def test_save_into_a_missing_folder_fails(ready, capfd, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert ready.rendered_result_save_to_png(png="nowhere/shot") is False
    assert capfd.readouterr().out.endswith("Faild to save the rendered image\n")
    assert not any(tmp_path.rglob("*.png"))


def test_copy_result_checks_the_array(ready, capfd):
    ready.rendering(1)
    capfd.readouterr()
    good = np.zeros((128, 160, 4), np.uint8)
    assert ready.copy_final_result_uchar4_buffer(good) is True
    assert (good == ready.get_final_result_uchar4_buffer()).all()

    cases = [
        (np.zeros((160, 128, 4), np.uint8), "Error: the resolusion of img is not as same as film! film:[128,160]\n"),
        (np.zeros((128, 160), np.uint8), "Error: img should be [H,W,C]!\n"),
        (np.zeros((128, 160, 3), np.uint8), "Error: img should be a writable C-contiguous uint8 array"),
        (np.zeros((128, 320, 4), np.uint8)[:, ::2], "Error: img should be a writable C-contiguous uint8 array"),
    ]
    readonly = np.zeros((128, 160, 4), np.uint8)
    readonly.flags.writeable = False
    cases.append((readonly, "Error: img should be a writable C-contiguous uint8 array"))
    for array, message in cases:
        before = array.copy()
        assert ready.copy_final_result_uchar4_buffer(array) is False
        assert capfd.readouterr().out.startswith(message)
        assert (array == before).all()
    with pytest.raises(TypeError):
        ready.copy_final_result_uchar4_buffer(np.zeros((128, 160, 4), np.float32))


def test_copy_result_is_never_written_into_a_converted_copy(ready, capfd):
    """Only the caller's own uint8 array can take the image: anything NumPy would first
    convert is refused, so no call reports success while the caller's object stays as it was."""
    ready.rendering(1)
    capfd.readouterr()
    for value in [np.zeros((128, 160, 4), bool), np.zeros((128, 160, 4), np.int8),
                  np.zeros((128, 160, 4), np.uint16), np.zeros((128, 160, 4), np.float32),
                  np.zeros((128, 160, 4), np.uint8).tolist(), bytearray(128 * 160 * 4)]:
        before = np.array(value, copy=True)
        with pytest.raises(TypeError, match="incompatible function arguments"):
            ready.copy_final_result_uchar4_buffer(value)
        assert (np.array(value) == before).all()
    assert capfd.readouterr().out == ""

    # A C-contiguous view writes into the array it belongs to.
    whole = np.zeros((130, 160, 4), np.uint8)
    assert ready.copy_final_result_uchar4_buffer(whole[1:129]) is True
    assert (whole[1:129] == ready.get_final_result_uchar4_buffer()).all()
    assert not whole[0].any() and not whole[129].any()


def test_rotation_restarts_the_average(ready, capfd):
    ready.rendering(1)
    front = ready.get_final_result_uchar4_buffer()
    assert ready.rotate_volume_x_y_axis(90, 0) is True
    assert ready.rotate_volume_x_y_axis(90, 0) is True
    ready.rendering(1)
    turned = ready.get_final_result_uchar4_buffer()
    assert not (turned == front).all()
    assert ready.rotate_volume_x_y_axis(180, 0) is True  # a full turn shows the first view again
    ready.rendering(1)
    assert np.abs(ready.get_final_result_uchar4_buffer().astype(int) - front).mean() < 1.0


def test_release_closes_the_gates(ready, capfd):
    ready.release()
    capfd.readouterr()
    assert ready.rendering(1) is False
    assert capfd.readouterr().out == NOT_READY
    assert ready.get_final_result_uchar4_buffer().shape == (0,)


def test_ctrl_c_inside_a_python_stream_is_not_lost(ready, monkeypatch):
    """A signal handler can run inside Python code that writes the module's text (a notebook's
    stream, a wrapper); the KeyboardInterrupt it raises there must still stop the render."""
    class Stream:
        writes = []

        def write(self, text):
            Stream.writes.append(text)
            if len(Stream.writes) == 1:
                raise KeyboardInterrupt  # as default_int_handler would, right here
            return len(text)

        def flush(self):
            pass

    monkeypatch.setattr(sys, "stdout", Stream())
    with pytest.raises(KeyboardInterrupt):
        ready.rendering(1000)
    assert len(Stream.writes) == 2 and Stream.writes[1] == "\n"  # one bar, then its line end


INTERRUPTED_RENDER = r"""
import signal, sys, time
import pyzendral_core as z
from pyzendral.phantom import write_phantom

if HANDLER == "default":
    signal.signal(signal.SIGINT, signal.default_int_handler)  # also where the runner ignores SIGINT
else:
    signal.signal(signal.SIGINT, lambda number, frame: print("HANDLED", flush=True))
write_phantom("series", size=64, slices=16)
z.init()

def scene():
    z.set_seed(5)  # every scene built this way draws the same samples
    assert z.init_scene_from_dcm("series", res=(2048, 2048), renderer="realistic")

scene()
start = time.monotonic()
z.rendering(2)
print("PASS", (time.monotonic() - start) / 2, flush=True)
scene()
try:
    result = z.rendering(100000)
finally:
    stopped = time.monotonic()
    image = z.get_final_result_uchar4_buffer()
    print("STOPPED", stopped, flush=True)
    passes = int(sys.stdin.readline())  # the bars the parent saw
    scene()
    z.rendering(passes)
    print("SAME", bool((z.get_final_result_uchar4_buffer() == image).all()), flush=True)
print("RESULT", result, flush=True)
"""


@pytest.mark.parametrize("handler", ["default", "quiet"])
def test_ctrl_c_stops_the_pass_in_progress(tmp_path, handler):
    """SIGINT a quarter into a pass stops that pass within a fraction of its time; the
    film keeps exactly the passes whose bars were printed; KeyboardInterrupt propagates
    (a handler that raises nothing gets False instead)."""
    script = f"HANDLER = {handler!r}\n" + INTERRUPTED_RENDER
    child = subprocess.Popen([sys.executable, "-c", script], cwd=tmp_path, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = b""
    sent = None
    deadline = time.monotonic() + 300
    try:
        while b"STOPPED" not in out:
            assert time.monotonic() < deadline, out[-2000:]
            if select.select([child.stdout], [], [], 1.0)[0]:
                chunk = os.read(child.stdout.fileno(), 1 << 16)
                assert chunk, out[-2000:]
                out += chunk
            if sent is None and b"\nPASS " in out and out.split(b"\nPASS ")[1].count(b"\r") >= 2:
                pass_seconds = float(out.split(b"\nPASS ")[1].split(b"\n")[0])
                time.sleep(0.25 * pass_seconds)  # a quarter into the third pass
                sent = time.monotonic()
                child.send_signal(signal.SIGINT)
        rendered = out.split(b"\nPASS ")[1].split(b"STOPPED")[0]
        bars = rendered.count(b"\r")
        rest, err = child.communicate(b"%d\n" % bars, timeout=120)
    finally:
        child.kill()
        child.wait()
    out += rest
    err = err.decode(errors="replace")
    values = dict(line.split(" ", 1) for line in out.decode(errors="replace").splitlines()
                  if line.split(" ")[0] in ("PASS", "STOPPED", "SAME", "RESULT"))
    assert float(values["STOPPED"]) - sent < 0.4 * pass_seconds, (values, sent)
    assert values["SAME"] == "True"
    if handler == "default":
        assert rendered.endswith(b"\r\n")  # the bar's line was ended
        assert child.returncode != 0
        assert err.rstrip().endswith("KeyboardInterrupt"), err
        assert "Traceback" in err and "RESULT" not in values
    else:
        assert child.returncode == 0, err
        assert rendered.endswith(b"\rHANDLED\n\nRendering interrupted after %d passes\n" % bars)
        assert values["RESULT"] == "False"
