import re
import subprocess
import sys

import pytest

TF_ONE_SLTF = "free text\n\nSLTF_Start\nNormalizedIntensity 0\nOpacity 0\nNormalizedIntensity 1\nOpacity 1\nSLTF_End\n"


def test_scene_file_route(zdl_initialised, tmp_path, capfd):
    zdl = zdl_initialised
    tf = tmp_path / "tf.txt"
    tf.write_text(TF_ONE_SLTF)
    scene = tmp_path / "scene.txt"
    scene.write_text("Camera_Begin\nanything\n")

    assert zdl.init_scene_from_scene_file(str(tmp_path / "missing.txt"), str(tf)) is False
    out, err = capfd.readouterr()
    assert out == f"Loading data with parameters: {tmp_path / 'missing.txt'}, {tf}\n"
    assert err == "Error opening file!\n"

    assert zdl.init_scene_from_scene_file(str(scene), str(tf)) is True
    out, _ = capfd.readouterr()
    assert "Start recover dataMapper from TXT..." in out
    assert zdl.rendering(1) is False  # the scene-file route never makes the module ready
    assert capfd.readouterr().out == "zendral scene is not ready for rendering!\n"


@pytest.mark.parametrize("value, error", [("abc", ValueError), ("1e999", IndexError)])
def test_bad_number_raises_and_keeps_the_module_initialised(zdl_initialised, tmp_path, capfd, value, error):
    zdl = zdl_initialised
    tf = tmp_path / "bad.txt"
    tf.write_text(f"x\n\nSLTF_Start\nNormalizedIntensity 0\nOpacity {value}\nSLTF_End\n")
    with pytest.raises(error, match="stod argument"):
        zdl.init_scene_from_dcm(str(tmp_path), datamapper=str(tf))
    capfd.readouterr()
    assert zdl.init_scene_from_scene_file(str(tmp_path / "none.txt"), str(tf)) is False
    assert capfd.readouterr().err == "Error opening file!\n"


@pytest.mark.parametrize("keywords, stdout_has, stderr", [
    ({"res": [640, 480]}, None, "Expected 'res' to be a tuple.\n"),
    ({"res": (640,)}, None, "'res' tuple must have exactly 2 elements.\n"),
    ({"res": (640, "x")}, None, "Error extracting resolution: "),
    ({"res": (4096, 100)}, "the resolusion of film should be in [128X128, 2048X2048]!\n", ""),
    ({"datamapper": "tf.TXT"}, "is not a valid datamapper file\n", ""),
    ({"renderer": "Realistic", "other": 1}, None, ""),
])
def test_dicom_keywords(zdl_initialised, tmp_path, capfd, keywords, stdout_has, stderr):
    zdl = zdl_initialised
    assert zdl.init_scene_from_dcm(str(tmp_path / "no_series"), **keywords) is False
    out, err = capfd.readouterr()
    assert err.startswith(stderr) and (stderr or err == "")
    if stdout_has:
        assert out.count(stdout_has) == 1
    # The missing folder is reported by the path check, with the appended slash.
    assert f"Directory [{tmp_path / 'no_series'}/] does not exists" in out


def test_dicom_keyword_of_wrong_type_raises(zdl_initialised, tmp_path):
    with pytest.raises(Exception):
        zdl_initialised.init_scene_from_dcm(str(tmp_path), renderer=3)


SPECIAL_FILES = r"""
import os
import pyzendral_core as z
from pyzendral.phantom import write_phantom

write_phantom("series", size=32, slices=8)
os.mkfifo("series/zz.dcm")  # named like a slice
os.mkfifo("fifo.txt")
os.symlink("/dev/zero", "zero.txt")
open("empty.txt", "w").close()
open("utf16.txt", "w", encoding="utf-16").write(TF)
open("tf.txt", "w").write(TF)
open("scene.txt", "w").write("Camera_Begin\n")
z.init()
for tf in ["fifo.txt", "zero.txt", "empty.txt", "utf16.txt", "tf.txt"]:
    print("RESULT", tf, z.init_scene_from_dcm("series", res=(128, 128), datamapper=tf), flush=True)
print("RESULT render", z.rendering(1), flush=True)
print("RESULT set_datamapper", z.set_datamapper("/dev/urandom"), flush=True)
print("RESULT scene", z.init_scene_from_scene_file("fifo.txt", "tf.txt"), flush=True)
print("RESULT scene tf", z.init_scene_from_scene_file("scene.txt", "/dev/zero"), flush=True)
"""


def test_special_and_non_text_files_are_refused(tmp_path):
    """A FIFO, a device or a file that is no text, given where a file is read, is refused
    with one line naming it instead of blocking or reading forever."""
    script = f"TF = {TF_ONE_SLTF!r}\n" + SPECIAL_FILES
    result = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, timeout=120)
    out = re.sub(r"\x1b\[[0-9;]*m", "", result.stdout.decode(errors="replace"))
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    results = dict(line.split(" ", 1)[1].rsplit(" ", 1) for line in out.splitlines() if line.startswith("RESULT "))
    assert results == {"fifo.txt": "False", "zero.txt": "False", "empty.txt": "False", "utf16.txt": "False",
                       "tf.txt": "True", "render": "True", "set_datamapper": "False", "scene": "False",
                       "scene tf": "True"}
    for line in ["Error: The transfer-function file [fifo.txt] is a FIFO, not a regular file",
                 "Error: The transfer-function file [zero.txt] is a character device, not a regular file",
                 "Error: The transfer-function file [empty.txt] is empty",
                 "Error: The transfer-function file [utf16.txt] is UTF-16 text; save it as UTF-8 or ASCII",
                 "Error: The transfer-function file [/dev/urandom] is a character device, not a regular file",
                 "Error: The scene file [fifo.txt] is a FIFO, not a regular file",
                 "Error: The transfer-function file [/dev/zero] is a character device, not a regular file"]:
        assert out.count(line + " in ") == 1, line
    # Only the set-up with a usable transfer function reaches the series; the FIFO among its slices is skipped.
    assert out.count("Warning: Skipped [series//zz.dcm]: a FIFO, not a regular file in ") == 1
