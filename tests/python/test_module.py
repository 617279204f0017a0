import ctypes
import subprocess

import pyzendral_core as zdl

NOT_INITIALISED = b"Uninitialized zendral environment. Please using [pyzendral.init()] to initialize the zendral!"
NOT_READY = b"zendral scene is not ready for rendering!\n"
SAVE_DIRS = ["Save", "Save/NewExamples", "Save/Output", "Save/RenderedImages", "Save/TestInfo", "Save/VolumeData"]


def test_module_table():
    assert zdl.__doc__ == "...."
    expected = {
        "HelloWorld": ("HelloWorld() -> str", ""),
        "help": ("help() -> None", "help function"),
        "init": ("init() -> None", "init zendral"),
        "init_scene_from_scene_file": ("init_scene_from_scene_file(sceneFile: str, datamapperFile: str) -> bool",
                                       "init scene from scene file"),
        "init_scene_from_dcm": ("init_scene_from_dcm(dcmFilesDir: str, **kwargs) -> bool",
                                "init scene from dcm files using ray-casting"),
        "rotate_volume_x_y_axis": ("rotate_volume_x_y_axis(x_add: int, y_add: int) -> bool",
                                   "rotate the volume with x axis and y axis"),
        "rendering": ("rendering(spp: int, **kwargs) -> bool", "rendering using the loaded scene"),
        "rendered_result_save_to_png": ("rendered_result_save_to_png(**kwargs) -> bool",
                                        "save rendered results to png"),
        "copy_final_result_uchar4_buffer": (
            "copy_final_result_uchar4_buffer(img: numpy.ndarray[numpy.uint8]) -> bool",
            "copy final result (uchar4) to img"),
        "get_final_result_uchar4_buffer": ("get_final_result_uchar4_buffer() -> numpy.ndarray[numpy.uint8]",
                                           "get final result (uchar4)"),
        "release": ("release() -> None", "release resources in zendral"),
    }
    functions = {name for name in dir(zdl) if not name.startswith("_")}
    # The eleven with their fixed signatures, the array loader, the functions that change or describe a
    # loaded scene, the viewer's, and the class of sessions that hold scenes of their own.
    assert functions - set(expected) == {"Session", "shutdown", "set_view", "set_datamapper", "set_seed", "volume_info",
                                         "device_info", "mesh_info", "init_scene_from_array", "scene_description_fields",
                                         "scene_description", "apply_scene_description", "view_rotation",
                                         "set_orientation", "set_film_size", "render_passes", "cancel_pass", "get_film_planes",
                                         "set_log_handler", "image_info", "volume_array"}
    for name, (signature, doc) in expected.items():
        lines = getattr(zdl, name).__doc__.strip().split("\n", 1)
        assert lines[0] == signature
        assert (lines[1].strip() if len(lines) > 1 else "") == doc


def test_module_exports_its_symbols():
    out = subprocess.run(["nm", "-D", "--defined-only", zdl.__file__], capture_output=True, text=True,
                         check=True).stdout
    symbols = {line.split()[-1]: line.split()[1] for line in out.splitlines() if len(line.split()) == 3}
    assert symbols.get("PyInit_pyzendral_core") == "T"
    assert symbols.get("NvOptimusEnablementCuda") in ("D", "d")
    assert ctypes.c_int32.in_dll(ctypes.CDLL(zdl.__file__), "NvOptimusEnablementCuda").value == 1


def test_gates_before_init(run_fresh):
    out, err = run_fresh("""
        import sys
        import numpy as np
        import pyzendral_core as z
        w = sys.stdout.buffer.write
        def mark(tag):
            sys.stdout.flush(); w(b"|" + tag + b"="); sys.stdout.flush()
        mark(b"hello"); print(z.HelloWorld(), end="")
        mark(b"dcm"); print(z.init_scene_from_dcm("x"), end="")
        mark(b"scene"); print(z.init_scene_from_scene_file("a", "b"), end="")
        mark(b"get"); a = z.get_final_result_uchar4_buffer(); print(a.shape, a.dtype, end="")
        mark(b"rotate"); print(z.rotate_volume_x_y_axis(1, 2), end="")
        mark(b"render"); print(z.rendering(4), end="")
        mark(b"png"); print(z.rendered_result_save_to_png(png="a"), end="")
        mark(b"copy"); print(z.copy_final_result_uchar4_buffer(np.zeros((2, 2, 4), np.uint8)), end="")
        mark(b"release"); z.release()
        mark(b"end")
    """)
    assert err == b""
    assert out == (b"|hello=Hello world!"
                   b"|dcm=" + NOT_INITIALISED + b"False"
                   b"|scene=" + NOT_INITIALISED + b"False"
                   b"|get=" + NOT_INITIALISED + b"(0,) uint8"
                   b"|rotate=" + NOT_READY + b"False"
                   b"|render=" + NOT_READY + b"False"
                   b"|png=" + NOT_READY + b"False"
                   b"|copy=" + NOT_READY + b"False"
                   b"|release=|end=")


def test_init_lists_devices_creates_the_save_tree_and_runs_once(run_fresh, tmp_path):
    (tmp_path / "Save").mkdir()  # an existing directory is kept
    out, _ = run_fresh("""
        import sys
        import pyzendral_core as z
        z.init()
        sys.stdout.flush(); sys.stdout.buffer.write(b"<second>"); sys.stdout.flush()
        z.init()
        z.release()
        z.init()
        print(z.get_final_result_uchar4_buffer().shape)
        sys.stdout.flush(); sys.stdout.buffer.write(b"<end>"); sys.stdout.flush()
    """)
    first, rest = out.split(b"<second>")
    lines = first.decode().splitlines()
    assert lines[0] == "\x1b[1;34mCuda Support Devices\x1b[m"
    assert any("device kernels run on the host with" in line for line in lines[1:4])
    creations = [line for line in lines if line.startswith("\x1b[1;32mInfo: \x1b[mCreate ")]
    assert creations[0].startswith("\x1b[1;32mInfo: \x1b[mCreate CameraPreset Object in ")
    names = [c.split(" Object")[0].split("Create ")[1] for c in creations]
    assert names[names.index("Scene"):] == [
        "Scene", "Camera", "Film", "Filter", "VisualizerConfig", "MedicalVolume", "DataMapperManager",
        "SurfaceDataManager", "Texture and Material", "VisLightManager", "DL_GenerateImageData_Manager", "Scene_zendral", "Visualizer"]
    # A second init prints nothing; after release the module is initialised but not ready.
    assert rest.split(b"<end>")[0] == NOT_READY + b"(0,)\n"
    for directory in SAVE_DIRS:
        assert (tmp_path / directory).is_dir()


def test_init_reports_directories_it_cannot_create(run_fresh, tmp_path):
    (tmp_path / "Save").write_text("a file where the folder should be")
    out, _ = run_fresh("import pyzendral_core as z; z.init(); print(z.init_scene_from_scene_file('x', 'y'))")
    text = out.decode()
    for directory in SAVE_DIRS:
        assert f"cannot generate [{directory}] directory\n" in text
    assert "Loading data with parameters: x, y\nFalse\n" in text  # initialised all the same


def test_help_prints_the_ten_lines(capsys):
    zdl.help()
    assert capsys.readouterr().out.splitlines() == [
        "zendral-->>> import pyzendral as zdl",
        "zendral-->>> zdl.init()",
        "............................. load scene or volume data ...............................",
        'zendral-->>> zdl.load_data_from_dcm("DcmFileDir", renderer="realistic", res=(1024,768) '
        'datamapper="datamapper.txt")',
        "............................. interaction ..............................",
        "zendral-->>> zdl.rotate_volume_x_y_axis(90, 0)",
        "............................. rendering and save results ..............................",
        'zendral-->>> zdl.rendering_and_save_to_png(128, png="demo")',
        "................................. exit zendral ................................",
        "zendral-->>> release()",
    ]


def test_output_goes_through_python_streams_in_order(capsys):
    # capsys replaces sys.stdout: only output written through it is captured.
    print("before")
    zdl.rendering(1)
    print("after")
    assert capsys.readouterr().out == "before\n" + NOT_READY.decode() + "after\n"
