"""The ``zendral`` command and the wrappers of the ``pyzendral`` package."""

import os
import pathlib
import re
import signal
import subprocess
import sys

import pytest

import pyzendral
import pyzendral.phantom
from pyzendral.cli import ensure_phantom, main

from conftest import zendral

REPO = pathlib.Path(__file__).resolve().parents[2]
PRESET_LIST = ("CT-Bone, CT-Soft-Tissue, CT-Lung, CT-AAA, CT-Cardiac, CT-Skin, CT-Muscle, CT-Vessels, CT-Bone-Realistic, "
               "MR-Default, MR-Brain, MR-Angio")
RES_ERROR = "zendral render: error: argument --res: W and H must be positive integers"


def run_main(argv):
    try:
        return main(argv)
    except SystemExit as exit_:
        return exit_.code


@pytest.mark.parametrize("argv, message", [
    ([], "zendral: error: the following arguments are required: {render,movie,series,phantom,view,dataset}"),
    (["render", "--res", "640", "x"], f"{RES_ERROR}, got 'x'"),
    (["render", "--res", "0", "480"], f"{RES_ERROR}, got '0'"),
    (["render", "--res", "640"], "zendral render: error: argument --res: expected 2 arguments"),
    (["render", "nowhere"], "zendral: error: input not found: nowhere (a DICOM folder, or a NIfTI, NRRD or MetaImage file)"),
    (["render", "upper"], "zendral: error: no DICOM files in upper (nor in its folders)"),
    (["render", "--preset", "CT-Spine"], f"zendral: error: unknown preset 'CT-Spine'; available: {PRESET_LIST}"),
    (["render", "--preset", "CT-Bone", "--datamapper", "tf.txt"],
     "zendral render: error: argument --datamapper: not allowed with argument --preset"),
    (["render", "--datamapper", "tf.TXT"], "zendral: error: the transfer-function file must end in .txt: tf.TXT"),
    (["render", "--datamapper", "missing.txt"], "zendral: error: transfer-function file not found: missing.txt"),
    (["render", "--spp", "0"], "zendral render: error: argument --spp: N must be a positive integer, got '0'"),
    (["render", "--rotate", "1.5", "0"],
     "zendral render: error: argument --rotate: X and Y must be whole degrees within -360..360, got '1.5'"),
    (["render", "--renderer", "fast"], "zendral render: error: argument --renderer: invalid choice: "),
    (["render", "--png", "../x"], "zendral: error: --png expects a file name inside Save/RenderedImages, got '../x'"),
    (["render", "--png", ".png"], "zendral: error: --png expects a file name inside Save/RenderedImages, got '.png'"),
    (["render", "--png", "/abs/x.png"],
     "zendral: error: --png expects a file name inside Save/RenderedImages, got '/abs/x.png'; -o /abs/x.png writes "
     "anywhere"),
    (["render", "--png", "out.jpg"], "zendral: error: --png writes PNG files only, got 'out.jpg'; -o out.jpg writes "
                                     ".jpg files"),
    (["render", "-o", "out/x.bmp"], 'zendral: error: out/x.bmp: the extension ".bmp" is no image format written '
                                    "here: .png, .jpg, .jpeg, .tif, .tiff or .exr"),
    (["render", "--output", "noext"], "zendral: error: noext: no extension is no image format written here"),
    (["render", "-o", "shots.png"], "zendral: error: -o shots.png: is a folder"),
    (["render", "-o", "x.png", "--png", "x"], "zendral render: error: argument --png: not allowed with argument -o"),
    # A mistyped sub-command, option or choice: the nearest one is named.
    (["rendr"], "zendral: error: argument {render,movie,series,phantom,view,dataset}: invalid choice: 'rendr' (choose from "),
    (["render", "--sppp", "4"], "zendral: error: unrecognized arguments: --sppp; did you mean --spp?"),
    (["render", "--overwite"], "zendral: error: unrecognized arguments: --overwite; did you mean --overwrite?"),
    (["phantom", "out", "--slics", "3"], "zendral: error: unrecognized arguments: --slics 3; did you mean --slices?"),
    (["render", "--renderer", "realistc"], "zendral render: error: argument --renderer: invalid choice: 'realistc'"),
    (["phantom"], "zendral phantom: error: the following arguments are required: OUT_DIR"),
    (["phantom", "out", "--size", "8"],
     "zendral phantom: error: argument --size: N must be an integer within 32..4096, got '8'"),
])
def test_bad_input_gives_one_line_and_does_nothing(tmp_path, monkeypatch, capsys, argv, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "upper").mkdir()
    (tmp_path / "upper" / "slice.DCM").write_bytes(b"")   # empty: no DICOM file, whatever its name
    (tmp_path / "tf.TXT").write_text("")
    (tmp_path / "shots.png").mkdir()
    before = sorted(os.listdir(tmp_path))

    assert run_main(argv) == 2
    out, err = capsys.readouterr()
    assert out == ""
    assert err.endswith("\n") and err.count("\n") == 1 and err.startswith(message)
    assert sorted(os.listdir(tmp_path)) == before   # no Save folder, no phantom


def test_phantom_command(tmp_path, capsys):
    out_dir = tmp_path / "series"
    argv = ["phantom", str(out_dir), "--size", "32", "--slices", "4"]
    assert run_main(argv) == 0
    assert capsys.readouterr().out == f"Wrote 4 slices of 32 x 32 to {out_dir}\n"
    assert sorted(os.listdir(out_dir)) == [f"slice_{k:04d}.dcm" for k in range(4)]

    assert run_main(argv) == 2
    assert capsys.readouterr().err == f"zendral: error: {out_dir} already holds .dcm files (--force replaces them)\n"
    assert run_main(argv[:2] + ["--size", "32", "--slices", "3", "--force"]) == 0
    assert len(os.listdir(out_dir)) == 3


@pytest.fixture
def small_phantom(monkeypatch):
    """Makes ensure_phantom write a tiny series and counts the writes."""
    calls = []
    write = pyzendral.phantom.write_phantom

    def small(out_dir, **options):
        calls.append(out_dir)
        return write(out_dir, size=32, slices=3, overwrite=options.get("overwrite", False))

    monkeypatch.setattr(pyzendral.phantom, "write_phantom", small)
    return calls


def test_phantom_cache(tmp_path, small_phantom, capsys):
    cache = tmp_path / "Save" / "VolumeData" / "phantom"
    assert ensure_phantom(cache) == cache
    assert capsys.readouterr().out == f"Writing the phantom CT series to {cache} ...\n"
    assert len(list(cache.glob("*.dcm"))) == 3
    assert ensure_phantom(cache) == cache and len(small_phantom) == 1   # reused, not written again
    assert os.listdir(cache.parent) == ["phantom"]                       # no partial folder left

    # An empty folder is filled; one holding other files is not touched.
    empty = tmp_path / "empty"
    empty.mkdir()
    ensure_phantom(empty)
    assert len(list(empty.glob("*.dcm"))) == 3
    (tmp_path / "busy").mkdir()
    (tmp_path / "busy" / "notes.txt").write_text("mine")
    with pytest.raises(Exception, match="in the way"):
        ensure_phantom(tmp_path / "busy")
    assert os.listdir(tmp_path / "busy") == ["notes.txt"]


def test_interrupted_phantom_write_leaves_no_series(tmp_path, monkeypatch):
    def broken(out_dir, **options):
        pathlib.Path(out_dir).mkdir(parents=True)
        (pathlib.Path(out_dir) / "slice_0000.dcm").write_bytes(b"half")
        raise KeyboardInterrupt

    monkeypatch.setattr(pyzendral.phantom, "write_phantom", broken)
    with pytest.raises(KeyboardInterrupt):
        ensure_phantom(tmp_path / "phantom")
    assert os.listdir(tmp_path) == []


def test_render_end_to_end(tmp_path):
    image = pytest.importorskip("PIL.Image", reason="pillow is not installed")
    np = pytest.importorskip("numpy")

    # Without DICOM_DIR the phantom is written to the cache folder first.
    code, out, err = zendral(tmp_path, "render", "--res", "128", "128", "--spp", "2", "--preset", "CT-Bone",
                             "--png", "shot.png")
    assert code == 0, out + err
    # Quiet: what it does, the device it renders on, the progress (plain lines: this is no
    # terminal) and the file written; the renderer's own lines go to the log.
    assert re.fullmatch(r"Writing the phantom CT series to Save/VolumeData/phantom \.\.\.\n"
                        r"Info: no CUDA device: rendering on the CPU with \d+ threads\n"
                        r"Rendering: 50 %  Time: [\d.]+ s\nRendering: 100 %  Time: [\d.]+ s\n"
                        r"Wrote Save/RenderedImages/shot\.png\n", out), out
    assert err == ""
    log = (tmp_path / "Save" / "zendral.log").read_text()
    assert "Info: Loading Dicoms - Determine the overall information" in log and "\x1b" not in log
    assert len(list((tmp_path / "Save" / "VolumeData" / "phantom").glob("*.dcm"))) == 96
    with image.open(tmp_path / "Save" / "RenderedImages" / "shot.png") as png:
        assert png.size == (128, 128)
        assert np.asarray(png.convert("RGB")).max() > 0   # the bones show

    # The cached series is reused; an image name may lead into a subfolder. The same seed gives the
    # same path-traced image, --verbose shows the renderer's lines (on standard error, as log records).
    runs = []
    for name, extra in (("views/a", ["--verbose"]), ("views/b", [])):
        code, out, err = zendral(tmp_path, "render", "Save/VolumeData/phantom", "--res", "128", "128", "--spp", "2",
                                 "--renderer", "realistic", "--view", "left", "--rotate", "0", "30", "--seed", "7",
                                 "--png", name, *extra)
        assert code == 0, out + err
        assert "Writing" not in out and f"\nWrote Save/RenderedImages/{name}.png\n" in out
        assert ("zendral: info: Loading Dicoms - sort and convert to Float format\n" in err) == bool(extra)
        with image.open(tmp_path / "Save" / "RenderedImages" / f"{name}.png") as png:
            runs.append(np.asarray(png))
    assert np.array_equal(runs[0], runs[1]) and runs[0].max() > 0

    # A folder without DICOM files is bad input; one whose DICOM file is damaged past reading: the
    # renderer reports, the command fails with status 1.
    (tmp_path / "broken").mkdir()
    (tmp_path / "broken" / "x.dcm").write_bytes(b"not a DICOM file")
    code, out, err = zendral(tmp_path, "render", "broken", "--res", "128", "128")
    assert (code, err) == (2, "zendral: error: no DICOM files in broken (nor in its folders)\n")
    (tmp_path / "broken" / "x.dcm").write_bytes(b"\0" * 128 + b"DICM" + b"garbage" * 20)
    code, out, err = zendral(tmp_path, "render", "broken", "--res", "128", "128")
    assert code == 1
    assert err == ("zendral: error: could not build a scene from broken: The first image was read incorrectly and "
                   "the overall information cannot be determined. (see Save/zendral.log)\n")


def test_saved_scene_renders_the_same_image(tmp_path):
    # --save-scene writes what the command line made; --scene makes it again, options typed
    # (in any abbreviation) over the file.
    image = pytest.importorskip("PIL.Image", reason="pillow is not installed")
    np = pytest.importorskip("numpy")
    tomllib = pytest.importorskip("tomllib")
    from synthetic_series import write_series

    write_series(tmp_path / "series", size=32)
    code, out, err = zendral(tmp_path, "render", "series", "--res", "128", "128", "--spp", "2", "--rend", "realistic",
                             "--rotate", "0", "30", "--seed", "7", "--png", "a", "--save-scene", "a.toml")
    assert code == 0, out + err
    assert out.endswith("Wrote Save/RenderedImages/a.png\nWrote a.toml\n")
    saved = tomllib.loads((tmp_path / "a.toml").read_text())
    assert saved["visualizer"]["rendererType"] == 1 and saved["volume"]["rotationY"] == 30.0
    assert saved["render"] == {"input": str(tmp_path / "series"), "spp": 2, "seed": 7}
    assert saved["sltf"] and saved["environment"]["useEnvironmentMap"] == 1

    code, out, err = zendral(tmp_path, "render", "--scene", "a.toml", "--png", "b")
    assert code == 0, out + err
    code, out, err = zendral(tmp_path, "render", "--scene", "a.toml", "--rend", "raycasting", "--png", "c",
                             "--save-scene", "c.toml")
    assert code == 0, out + err
    again = tomllib.loads((tmp_path / "c.toml").read_text())
    assert again["visualizer"]["rendererType"] == 0 and again["film"]["width"] == 128
    pngs = []
    for name in "abc":
        with image.open(tmp_path / "Save" / "RenderedImages" / f"{name}.png") as png:
            pngs.append(np.asarray(png))
    assert np.array_equal(pngs[0], pngs[1]) and pngs[0].max() > 0
    assert not np.array_equal(pngs[0], pngs[2])


def test_scene_file_naming_a_raw_volume(tmp_path):
    # [[volume_file]] names the volume: no input needed, the saved scene names the file in full
    # and renders the same image from another folder.
    image = pytest.importorskip("PIL.Image", reason="pillow is not installed")
    np = pytest.importorskip("numpy")
    tomllib = pytest.importorskip("tomllib")

    z, y, x = np.mgrid[:24, :32, :40]
    ((np.sqrt((x - 14) ** 2 + (y - 16) ** 2 + (z - 12) ** 2) < 9) * 1200 - 1000).astype("<i2").tofile(tmp_path / "b.raw")
    (tmp_path / "raw.toml").write_text('[volume]\nresolution_load = [40, 32, 24]\n'
                                       '[[volume_file]]\nVolumeType = 0\nfileType = 0\nfilePath = "b.raw"\ndataFormat = 3\n')
    code, out, err = zendral(tmp_path, "render", "--scene", "raw.toml", "--res", "128", "128", "--spp", "1",
                             "--seed", "3", "--png", "r", "--save-scene", "r.toml")
    assert code == 0, out + err
    saved = tomllib.loads((tmp_path / "r.toml").read_text())
    assert "input" not in saved["render"] and saved["volume_file"][0]["filePath"] == str(tmp_path / "b.raw")
    (tmp_path / "elsewhere").mkdir()
    code, out, err = zendral(tmp_path / "elsewhere", "render", "--scene", "../r.toml", "--png", "r")
    assert code == 0, out + err
    pngs = []
    for folder in (tmp_path, tmp_path / "elsewhere"):
        with image.open(folder / "Save" / "RenderedImages" / "r.png") as png:
            pngs.append(np.asarray(png))
    assert np.array_equal(pngs[0], pngs[1]) and pngs[0][..., :3].max() > 0


class FakeCore:
    def __init__(self, rendering=True):
        self.calls = []
        self.rendering_result = rendering

    def init_scene_from_dcm(self, *args, **kwargs):
        self.calls.append(("init_scene_from_dcm", args, kwargs))
        return True

    def rendering(self, spp):
        self.calls.append(("rendering", (spp,), {}))
        return self.rendering_result

    def rendered_result_save_to_png(self, **kwargs):
        self.calls.append(("rendered_result_save_to_png", (), kwargs))
        return True

    def get_final_result_uchar4_buffer(self):
        return "buffer"


def test_wrappers(monkeypatch, tmp_path):
    core = FakeCore()
    monkeypatch.setattr(pyzendral, "_core", lambda: core)

    # The module wants a str folder and a tuple resolution; a list would be refused with a message.
    assert pyzendral.load_data_from_dcm(tmp_path, res=[640, 480], datamapper=pathlib.Path("tf.txt")) is True
    assert core.calls.pop() == ("init_scene_from_dcm", (str(tmp_path),),
                                {"renderer": "raycasting", "res": (640, 480), "datamapper": "tf.txt"})
    pyzendral.load_data_from_dcm("dir", renderer="realistic")
    assert core.calls.pop()[2] == {"renderer": "realistic", "res": (1024, 768)}
    # The module would silently fall back to ray casting for a misspelt renderer.
    with pytest.raises(ValueError, match="raycasting, realistic"):
        pyzendral.load_data_from_dcm("dir", renderer="Realistic")
    assert core.calls == []

    assert pyzendral.rendering_and_save_to_png(8, png="a") is True
    assert core.calls == [("rendering", (8,), {}), ("rendered_result_save_to_png", (), {"png": "a"})]
    core.calls.clear()
    core.rendering_result = False
    assert pyzendral.rendering_and_save_to_png(8) is False
    assert core.calls == [("rendering", (8,), {})]   # nothing saved after a failed rendering

    assert pyzendral.get_final_result_uchar4_buffer() == "buffer"
    with pytest.raises(AttributeError):
        pyzendral.no_such_function


def test_import_is_cheap(tmp_path):
    script = ("import sys, pyzendral\n"
              "print(sorted(m for m in ('pyzendral_core', 'numpy', 'pydicom') if m in sys.modules))")
    result = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True, check=True)
    assert result.stdout == "[]\n"


def test_console_script_entry():
    tomllib = pytest.importorskip("tomllib")
    project = tomllib.loads((REPO / "pyproject.toml").read_text())["project"]
    module, _, function = project["scripts"]["zendral"].partition(":")
    assert (module, function) == ("pyzendral.cli", "main")
    assert "pydicom" in project["dependencies"]   # the phantom writer needs it at run time


def _read_terminal(fd):
    try:
        return os.read(fd, 1 << 16)
    except OSError:   # the child closed its end
        return b""


def test_ctrl_c_ends_the_command_with_status_130(tmp_path):
    import pty

    command = ("import signal, sys\n"
               "signal.signal(signal.SIGINT, signal.default_int_handler)  # also where the runner ignores SIGINT\n"
               "from pyzendral.cli import main\n"
               "sys.exit(main())\n")
    # Standard output on a terminal, where the bar is drawn.
    terminal, child_end = pty.openpty()
    child = subprocess.Popen([sys.executable, "-c", command, "render", "--res", "256", "256", "--spp", "100000"],
                             cwd=tmp_path, stdout=child_end, stderr=subprocess.PIPE)
    os.close(child_end)
    out = b""
    try:
        while b"\r" not in out.replace(b"\r\n", b""):   # the first progress bar
            chunk = _read_terminal(terminal)
            assert chunk, out
            out += chunk
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=120)
        while chunk:
            chunk = _read_terminal(terminal)
            out += chunk
    finally:
        child.kill()
        child.wait()
        os.close(terminal)
    assert child.returncode == 130, err
    assert err == b"zendral: error: interrupted\n"
    assert re.search(rb"\] [\d.]+ %  Time: [\d.]+ s\r\r?\n$", out), out   # the bar's line is ended, no traceback


@pytest.mark.parametrize("argv, message", [
    (["render", "--res", "64", "64"], "zendral render: error: argument --res: W and H must be within 128..2048 "
                                      "pixels, got '64'"),
    (["render", "--res", "1024", "4096"], "zendral render: error: argument --res: W and H must be within"),
    (["render", "--spp", str(10**12)], "zendral render: error: argument --spp: N must be at most 1048576 passes"),
    (["render", "--labels", "l.nii", "--show", ",".join(["1"] * 10**6)],
     "zendral render: error: argument --show: 1000000 labels, more than the 4096 accepted"),
    (["render", "--datamapper", "folder.txt"], "zendral: error: transfer-function file is a folder: folder.txt"),
    (["render", "--datamapper", "fifo.txt"], "zendral: error: transfer-function file is not a regular file: fifo.txt"),
    (["render", "--scene", "folder.txt"], "zendral: error: scene file is a folder: folder.txt"),
    (["render", "--scene", "fifo.txt"], "zendral: error: scene file is not a regular file: fifo.txt"),
    (["render", "--scene", "/dev/zero"], "zendral: error: scene file is not a regular file: /dev/zero"),
    (["render", "--scene", "bad.toml"], "zendral: error: scene file bad.toml: film.width: value out of range: 99999 "
                                        "is not within 128 .. 2048"),
    (["render", "--envmap", "folder.txt"], "zendral: error: environment image is a folder: folder.txt"),
    (["render", "--envmap", "fifo.txt"], "zendral: error: environment image is not a regular file: fifo.txt"),
    (["render", "--mesh", "folder.txt"], "zendral: error: mesh file is a folder: folder.txt"),
    (["render", "--mesh", "fifo.txt:red"], "zendral: error: mesh file is not a regular file: fifo.txt"),
])
def test_inputs_beyond_their_bounds_give_one_line(tmp_path, monkeypatch, capsys, argv, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "folder.txt").mkdir()
    os.mkfifo(tmp_path / "fifo.txt")   # opening it would block: the command must not
    (tmp_path / "bad.toml").write_text("[film]\nwidth = 99999\n")
    assert run_main(argv) == 2
    out, err = capsys.readouterr()
    assert out == "" and err.count("\n") == 1 and err.startswith(message), err


def test_transfer_function_number_beyond_double_range_is_one_line(tmp_path):
    tf = tmp_path / "huge.txt"
    text = pathlib.Path(pyzendral.preset_path("CT-Bone")).read_text()
    tf.write_text(text.replace("Opacity 0\n", "Opacity 1e999\n", 1))
    code, out, err = zendral(tmp_path, "render", "--res", "128", "128", "--spp", "1", "--datamapper", str(tf))
    assert code == 2, (out, err)
    assert err.strip().splitlines() == [f"zendral: error: transfer-function file {tf}: the number 1e999 lies beyond "
                                        "the range of a double"], err


@pytest.mark.parametrize("damage, reason", [
    # The reader's error line, then the scene check's, then the command's: one line is left.
    (lambda text: text.replace(b"NormalizedIntensity 0\n", b"NormalizedIntensity 0.2\n", 1),
     "The first intensity node value must be 0, and the last intensity node value must be 1."),
    (lambda text: text.replace(b"Opacity 0\n", b"Opacity \0\0\0\n", 1), "holds binary data"),
])
def test_damaged_transfer_function_is_one_line_naming_it(tmp_path, damage, reason):
    from synthetic_series import write_series

    write_series(tmp_path / "series", size=32)
    tf = tmp_path / "damaged.txt"
    tf.write_bytes(damage(pathlib.Path(pyzendral.preset_path("CT-Bone")).read_bytes()))
    code, out, err = zendral(tmp_path, "render", "series", "--res", "128", "128", "--spp", "1", "--datamapper", str(tf))
    assert code == 1, (out, err)
    assert err.count("\n") == 1 and str(tf) in err and reason in err, err


def _png_header_only(width, height):
    """A PNG whose header promises width x height pixels, with a token of image data."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) +
            chunk(b"IEND", b""))


@pytest.mark.parametrize("name, content, problem", [
    ("huge.png", _png_header_only(20000, 10000), "is 20000 x 10000 pixels: more than the 33554432 allowed"),
    # A run-length scanline that stops after its first run: stb_image would wait for the rest forever.
    ("cut.hdr", b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 64\n\x02\x02\x00\x40\x90\x10", "is cut short"),
])
def test_damaged_environment_image_is_one_line_naming_it(tmp_path, monkeypatch, capsys, name, content, problem):
    monkeypatch.chdir(tmp_path)
    (tmp_path / name).write_bytes(content)
    assert run_main(["render", "--renderer", "realistic", "--res", "128", "128", "--spp", "1", "--envmap", name]) == 2
    out, err = capsys.readouterr()
    assert err.count("\n") == 1 and err.startswith(f"zendral: error: environment image {name} {problem}"), err


def _files_under(folder, leave_out=()):
    return sorted(path.relative_to(folder).as_posix() for path in folder.rglob("*")
                  if not any(part in leave_out for part in path.relative_to(folder).parts))


def test_output_path_any_folder_and_format(tmp_path):
    image = pytest.importorskip("PIL.Image", reason="pillow is not installed")
    np = pytest.importorskip("numpy")
    OpenEXR = pytest.importorskip("OpenEXR")
    from synthetic_series import write_series

    write_series(tmp_path / "series", size=32)
    pictures = {}
    for extension in (".png", ".jpg", ".jpeg", ".tif", ".tiff", ".exr"):
        target = tmp_path / "out" / extension[1:] / "deeper" / f"shot{extension.upper() if extension == '.tif' else extension}"
        code, out, err = zendral(tmp_path, "render", "series", "--res", "160", "128", "--spp", "1", "--seed", "7", "-o", str(target))
        assert code == 0 and err == "", out + err
        assert out.endswith(f"Wrote {target}\n"), out
        if extension == ".exr":
            with OpenEXR.File(str(target)) as exr:
                channels = exr.channels()
                pixels = channels["RGBA"].pixels if "RGBA" in channels else None
            assert pixels is not None and pixels.shape == (128, 160, 4) and pixels.dtype == np.float32
            assert pixels[..., :3].max() > 0   # linear radiance, not the 8-bit image
        else:
            with image.open(target) as picture:
                assert picture.size == (160, 128)
                pictures[extension] = np.asarray(picture.convert("RGB")).astype(int)
    assert pictures[".png"].max() > 0
    # The same render in each format: lossless ones equal, JPEG close.
    for extension in (".tif", ".tiff"):
        assert np.array_equal(pictures[extension], pictures[".png"])
    assert np.abs(pictures[".jpg"] - pictures[".png"]).mean() < 3
    # Nothing else is written: no Save folders beyond the log.
    assert _files_under(tmp_path, leave_out={"series", "out"}) == ["Save", "Save/zendral.log"]


def test_images_are_numbered_unless_overwrite(tmp_path):
    image = pytest.importorskip("PIL.Image", reason="pillow is not installed")
    np = pytest.importorskip("numpy")
    from synthetic_series import write_series

    write_series(tmp_path / "series", size=32)
    render = ("render", "series", "--res", "128", "128", "--spp", "1", "--seed", "7")

    # A plain render leaves only its image and the log under the working folder.
    code, out, err = zendral(tmp_path, *render)
    assert code == 0, out + err
    assert _files_under(tmp_path, leave_out={"series"}) == ["Save", "Save/RenderedImages",
                                                            "Save/RenderedImages/img.png", "Save/zendral.log"]
    code, out, err = zendral(tmp_path, *render)
    assert code == 0 and out.endswith("Wrote Save/RenderedImages/img-1.png\n"), out + err

    written = []
    for extra in ([], [], ["--view", "left"], ["--view", "left", "--overwrite"]):
        code, out, err = zendral(tmp_path, *render, "-o", "shots/x.png", *extra)
        assert code == 0, out + err
        written.append(out.splitlines()[-1])
    assert written == ["Wrote shots/x.png", "Wrote shots/x-1.png", "Wrote shots/x-2.png", "Wrote shots/x.png"]
    assert sorted(os.listdir(tmp_path / "shots")) == ["x-1.png", "x-2.png", "x.png"]
    pngs = {}
    for name in ("x", "x-1", "x-2"):
        with image.open(tmp_path / "shots" / f"{name}.png") as png:
            pngs[name] = np.asarray(png)
    assert np.array_equal(pngs["x"], pngs["x-2"])        # replaced by the left view
    assert not np.array_equal(pngs["x"], pngs["x-1"])    # the anterior view kept

    # Asked for, the check images stay.
    code, out, err = zendral(tmp_path, *render, "-o", "d.png", "--debug-images")
    assert code == 0, out + err
    assert (tmp_path / "Save" / "TestInfo" / "watermark.png").is_file()


def test_version(capsys):
    from importlib import metadata

    assert run_main(["--version"]) == 0
    assert capsys.readouterr().out == f"zendral {metadata.version('pyzendral')}\n"


def test_dataset_without_its_extra_says_how_to_install_it(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "plan.toml").write_text("")
    monkeypatch.setitem(sys.modules, "distributed", None)   # import distributed fails as when not installed
    assert run_main(["dataset", "plan.toml", "--out", "data"]) == 1
    out, err = capsys.readouterr()
    assert out == ""
    assert err == 'zendral: error: zendral dataset needs distributed, which is not installed: ' \
                  'pip install "pyzendral[dataset]"\n'
    assert os.listdir(tmp_path) == ["plan.toml"]
