"""Sessions: several scenes in one process, each rendering as it would alone, and freed on close.

A pyzendral_core.Session's methods fail with ValueError ("the session is closed: ...") once it is
closed; close() itself may be called again.
"""
import contextlib
import gc
import os
import re
import threading
import weakref

import numpy as np
import pytest

import pyzendral_core as zdl

# Scenes with their own volume, renderer, film and seed. "phantom" and "ball" go to sessions, "default" to the
# module functions in the same process.
SCENES = {
    "phantom": dict(source="dcm", size=64, slices=24, seed=11, res=(160, 128), renderer="realistic"),
    "ball": dict(source="array", size=40, seed=5, res=(128, 144), renderer="realistic"),
    "default": dict(source="dcm", size=48, slices=32, seed=3, res=(128, 128), renderer="realistic"),
}
FIRST, SECOND = 3, 2  # passes before and after the other scenes render in between

# Defines ball(size) and load(target, recipe, folder), shared by this process and the fresh ones.
LOADER = '''
import numpy as np

def ball(size):
    grid = np.mgrid[:size, :size, :size].astype(np.float32) - (size - 1) / 2
    radius = np.sqrt((grid ** 2).sum(0))
    return np.where(radius < size / 3, 900.0 + 4.0 * grid[0], -1000.0).astype(np.float32)

def load(target, recipe, folder):
    target.set_seed(recipe["seed"])
    if recipe["source"] == "dcm":
        ok = target.init_scene_from_dcm(str(folder), renderer=recipe["renderer"], res=recipe["res"])
    else:
        ok = target.init_scene_from_array(ball(recipe["size"]), spacing=(1.0, 1.0, 1.5), modality="CT",
                                          renderer=recipe["renderer"], res=recipe["res"])
    assert ok
'''
namespace = {}
exec(LOADER, namespace)
ball, load = namespace["ball"], namespace["load"]


@pytest.fixture(scope="module")
def folders(tmp_path_factory):
    from pyzendral.phantom import write_phantom

    out = {}
    for name, recipe in SCENES.items():
        if recipe["source"] == "dcm":
            out[name] = tmp_path_factory.mktemp("sessions") / name
            write_phantom(out[name], size=recipe["size"], slices=recipe["slices"])
    return out


@pytest.fixture(scope="module")
def alone(folders, tmp_path_factory):
    """Each scene's image after FIRST + SECOND passes, rendered by the module functions in a process of its own."""
    import subprocess
    import sys

    images = {}
    for name, recipe in SCENES.items():
        cwd = tmp_path_factory.mktemp("alone")
        script = LOADER + f'''
import pyzendral_core as z
z.init()
load(z, {recipe!r}, {str(folders.get(name, ""))!r})
assert z.render_passes({FIRST})["ok"] and z.render_passes({SECOND})["ok"]
np.save("image.npy", z.get_final_result_uchar4_buffer())
'''
        result = subprocess.run([sys.executable, "-c", script], cwd=cwd, capture_output=True)
        assert result.returncode == 0, result.stderr.decode(errors="replace")
        images[name] = np.load(cwd / "image.npy")
    return images


def rendered(target, passes):
    result = target.render_passes(passes)
    assert result["ok"] and result["rendered"] == passes, result


def test_sessions_and_the_module_render_as_each_alone(zdl_initialised, folders, alone):
    with zdl.Session() as phantom, zdl.Session() as balls:
        targets = {"phantom": phantom, "ball": balls, "default": zdl_initialised}
        for name, target in targets.items():
            load(target, SCENES[name], folders.get(name))
        # Interleaved: every scene's passes run between the others'.
        for passes in (FIRST, SECOND):
            for target in targets.values():
                rendered(target, passes)
        for name, target in targets.items():
            image = target.get_final_result_uchar4_buffer()
            assert image.shape == (SCENES[name]["res"][1], SCENES[name]["res"][0], 4)
            assert np.array_equal(image, alone[name]), name
        assert phantom.volume_info()["resolution"] == (64, 64, 24)
        assert balls.volume_info()["resolution"] == (40, 40, 40)
    # Closing them leaves the module's scene as it was.
    assert zdl.volume_info()["resolution"] == (48, 48, 32)
    assert np.array_equal(zdl.get_final_result_uchar4_buffer(), alone["default"])
    rendered(zdl, 1)
    zdl.release()  # the module's scene, shared with other tests, back to not ready


def test_sessions_rendering_on_two_threads_at_once(folders, alone):
    sessions = {name: zdl.Session() for name in ("phantom", "ball")}
    for name, session in sessions.items():
        load(session, SCENES[name], folders.get(name))
    errors = []

    def render(session):
        try:
            for passes in (FIRST, SECOND):
                rendered(session, passes)
        except AssertionError as error:
            errors.append(error)

    threads = [threading.Thread(target=render, args=(s,)) for s in sessions.values()]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    for name, session in sessions.items():
        assert np.array_equal(session.get_final_result_uchar4_buffer(), alone[name]), name
        session.close()


def test_cancel_reaches_only_its_own_session():
    recipe = dict(SCENES["ball"], size=24)
    with zdl.Session() as busy, zdl.Session() as idle:
        load(busy, recipe, None)
        load(idle, recipe, None)
        results = []
        thread = threading.Thread(target=lambda: results.append(busy.render_passes(40)))
        thread.start()
        while thread.is_alive():
            idle.cancel_pass()
            zdl.cancel_pass()  # the module's scene is not rendering either
        thread.join()
        assert results[0]["ok"] and not results[0]["cancelled"] and results[0]["rendered"] == 40


def test_session_needs_no_init_and_writes_nothing(run_fresh, tmp_path):
    out, err = run_fresh(LOADER + """
import os, pyzendral_core as z
with z.Session() as s:
    load(s, dict(source="array", size=24, seed=1, res=(128, 128), renderer="realistic"), None)
    assert s.render_passes(2)["ok"]
    assert s.get_final_result_uchar4_buffer().any()
print("|module:", end="")
print(z.get_final_result_uchar4_buffer().shape)
print("|files:", os.listdir("."))
""")
    text = out.decode(errors="replace")
    assert "Cuda Support Devices" not in text
    assert "Error" not in text + err.decode(errors="replace")
    # The module's own scene was never initialised.
    assert "|module:Uninitialized zendral environment." in text and "(0,)" in text
    assert text.rstrip().endswith("|files: []")
    assert os.listdir(tmp_path) == []


def test_methods_are_the_module_functions():
    def signature(function):
        return function.__doc__.strip().split("\n", 1)[0]

    scene_functions = ["init_scene_from_dcm", "init_scene_from_array", "init_scene_from_scene_file",
                       "rotate_volume_x_y_axis", "rendering", "rendered_result_save_to_png",
                       "copy_final_result_uchar4_buffer", "get_final_result_uchar4_buffer", "release", "set_view",
                       "set_datamapper", "set_seed", "volume_info", "scene_description", "apply_scene_description",
                       "view_rotation", "set_orientation", "set_film_size", "render_passes", "cancel_pass",
                       "get_film_planes", "shutdown"]
    for name in scene_functions:
        method = re.sub(r"^(\w+)\(self: pyzendral_core\.Session(, )?", r"\1(", signature(getattr(zdl.Session, name)))
        assert method == signature(getattr(zdl, name)), name


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.parametrize("ending", ["close", "with", "garbage"])
def test_twenty_sessions_give_their_memory_back(ending):
    # A 64^3 float volume (1 MiB) and a 256 x 256 film (several MiB of planes) per session: a session
    # that kept either would add a few MiB per cycle.
    def cycle():
        volume = ball(64)
        kept = weakref.ref(volume)
        session = zdl.Session()
        with session if ending == "with" else contextlib.nullcontext():
            assert session.init_scene_from_array(volume, spacing=(1.0, 1.0, 1.0), modality="CT",
                                                 renderer="realistic", res=(256, 256))
            rendered(session, 2)
            assert session.get_film_planes()["radiance"].shape == (256, 256, 4)
            if ending == "close":
                session.close()
        del session, volume
        gc.collect()
        assert kept() is None  # the session let go of the caller's array

    cycle()
    cycle()  # warm-up: the allocator's arenas and the thread pool
    before = resident_bytes()
    for _ in range(20):
        cycle()
    assert resident_bytes() - before < 4 * 2**20


def test_closed_session_refuses_in_one_line():
    session = zdl.Session()
    assert session.init_scene_from_array(ball(16), modality="CT")
    session.close()
    assert session.closed
    session.close()  # again: nothing to do
    calls = [
        ("init_scene_from_array", (ball(8),)),
        ("rendering", (1,)),
        ("render_passes", ()),
        ("get_final_result_uchar4_buffer", ()),
        ("copy_final_result_uchar4_buffer", (np.zeros((4, 4, 4), np.uint8),)),
        ("set_view", ("left",)),
        ("set_seed", (1,)),
        ("volume_info", ()),
        ("scene_description", ()),
        ("release", ()),
        ("cancel_pass", ()),
        ("__enter__", ()),
    ]
    for name, args in calls:
        with pytest.raises(ValueError) as caught:
            getattr(session, name)(*args)
        assert str(caught.value) == "the session is closed: create a new pyzendral_core.Session", name
