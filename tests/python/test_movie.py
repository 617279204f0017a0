"""Turntable movies (pyzendral.movie, ``zendral movie``): each frame is the render of the scene turned by its
angle, the same bytes on every run and on Dask workers, and the GIF, MP4 and PNG frames hold those frames."""

import hashlib
import sys

import numpy as np
import pytest
from PIL import Image as PILImage, ImageSequence

import pyzendral as zd
from pyzendral.errors import ArgumentError, OutputError
from pyzendral.movie import free_output, movie_frames, render_movie

from conftest import zendral
from test_cli import run_main

SIZE = (128, 128)
PASSES = 2
SEED = 5


@pytest.fixture(scope="module")
def scene(phantom_series):
    with zd.Scene(phantom_series, size=SIZE, seed=SEED) as scene:
        yield scene


@pytest.fixture(scope="module")
def render(phantom_series):
    """What ``zendral render`` gives (a new Scene's first render) for a view turned by ``rotate`` degrees."""
    made = {}

    def image(view="anterior", rotate=None):
        if (view, rotate) not in made:
            with zd.Scene(phantom_series, size=SIZE, seed=SEED, view=view) as fresh:
                if rotate is not None:
                    fresh.rotate(0, rotate)
                made[view, rotate] = np.asarray(fresh.render(PASSES, progress=False))
        return made[view, rotate]

    return image


def test_turntable_frames_are_the_renders_of_the_turned_scene(scene, render):
    seen = []
    frames = list(movie_frames(scene, frames=12, turn=360, passes=PASSES,
                               progress=lambda done, total, seconds: seen.append((done, total))))
    assert len(frames) == 12 and seen == [(i, 12) for i in range(1, 13)]
    assert all(frame.shape == (SIZE[1], SIZE[0], 4) and frame.dtype == np.uint8 for frame in frames)
    np.testing.assert_array_equal(frames[0], render())
    # 330 degrees: what `zendral render --rotate 0 330` shows, to the byte.
    np.testing.assert_array_equal(frames[-1], render(rotate=330))
    assert len({frame.tobytes() for frame in frames}) == 12   # every frame turned
    # The scene is left as it was: same pose, same seed.
    assert (scene.view, scene.seed) == ("anterior", SEED)
    assert list(movie_frames(scene, frames=1, passes=PASSES))[0].tobytes() == frames[0].tobytes()

    # A scene turned before the movie turns on from there; a negative turn goes the other way.
    scene.rotate(0, 30)
    try:
        turned = list(movie_frames(scene, frames=2, turn=-60, passes=PASSES))
    finally:
        scene.view = scene.view   # framed again: the turn undone
    np.testing.assert_array_equal(turned[0], render(rotate=30))
    np.testing.assert_array_equal(turned[1], render())   # 30 - 60 / 2: back at the view


def test_the_viewers_untilted_orbit_through_the_bare_calls_is_the_turntable(scene):
    """The viewer's movie: ``orbit_poses`` rendered by ``render_pose`` on a session without a Scene's
    bookkeeping gives the turntable's frames (same turn direction, camera and seed), within one 8-bit
    step: a rotation matrix and a turn on top of one round differently."""
    from pyzendral.movie import orbit_poses, render_pose

    frames = list(movie_frames(scene, frames=4, passes=PASSES))
    core = scene._session
    poses = orbit_poses(core.view_rotation("anterior"), 0.0, 0.0, scene.description["camera"], 4)
    try:
        for pose, frame in zip(poses, frames):
            assert render_pose(core, pose, PASSES, SEED, SIZE)
            assert np.abs(np.asarray(core.get_final_result_uchar4_buffer()).astype(int) - frame).max() <= 1
    finally:
        scene.view = scene.view   # framed again


def test_path_between_views_starts_and_ends_at_each_view(scene, render):
    frames = list(movie_frames(scene, frames=3, passes=PASSES, to="left"))
    np.testing.assert_array_equal(frames[0], render())
    np.testing.assert_array_equal(frames[-1], render(view="left"))
    assert not np.array_equal(frames[1], frames[0]) and not np.array_equal(frames[1], frames[2])


def test_gif_is_the_same_file_from_the_command_and_the_api(scene, render, phantom_series, tmp_path):
    options = ["--frames", "12", "--passes", str(PASSES), "--res", *map(str, SIZE), "--seed", str(SEED)]
    for name in ("spin.gif", "spin-1.gif"):   # the second run does not replace the first
        status, out, err = zendral(tmp_path, "movie", str(phantom_series), *options, "-o", "spin.gif")
        assert status == 0 and err == "", err
        assert out.splitlines()[-1] == f"Wrote {name}"
        assert out.count("Rendering: frame ") == 12
    api = render_movie(scene, tmp_path / "api.gif", frames=12, passes=PASSES, fps=20)
    digests = {hashlib.sha256(path.read_bytes()).hexdigest() for path in (tmp_path / "spin.gif",
                                                                          tmp_path / "spin-1.gif")}
    assert len(digests) == 1
    # The API's file differs only by its frame time (20 fps against 30).
    with PILImage.open(tmp_path / "spin.gif") as gif, PILImage.open(api) as other:
        assert gif.n_frames == 12 and gif.info["loop"] == 0 and gif.info["duration"] == 30   # in hundredths of a second
        assert other.info["duration"] == 50
        decoded = [np.asarray(f.convert("RGB")) for f in ImageSequence.Iterator(gif)]
        assert all(np.array_equal(a, np.asarray(b.convert("RGB")))
                   for a, b in zip(decoded, ImageSequence.Iterator(other)))
    # One palette for all frames, close to the rendered colours.
    first = render()[..., :3].astype(int)
    assert np.abs(decoded[0].astype(int) - first).mean() < 3


def test_mp4_and_png_frames_hold_the_frames(phantom_series, tmp_path):
    imageio_ffmpeg = pytest.importorskip("imageio_ffmpeg")
    with zd.Scene(phantom_series, size=(129, 131), seed=SEED) as odd:   # H.264 4:2:0 wants even sides
        frames = list(movie_frames(odd, frames=3, turn=90, passes=PASSES))
        written = [render_movie(odd, tmp_path / name, frames=3, turn=90, passes=PASSES)
                   for name in ("a.mp4", "b.mp4")]
        render_movie(odd, tmp_path / "png" / "f_%02d.png", frames=3, turn=90, passes=PASSES)
        render_movie(odd, tmp_path / "folder", frames=3, turn=90, passes=PASSES)
    assert written[0].read_bytes() == written[1].read_bytes()
    reader = imageio_ffmpeg.read_frames(str(written[0]))
    meta = next(reader)
    assert meta["size"] == (130, 132)
    decoded = [np.frombuffer(data, np.uint8).reshape(132, 130, 3) for data in reader]
    assert len(decoded) == 3
    for frame, video in zip(frames, decoded):
        assert np.abs(video[:131, :129].astype(int) - frame[..., :3]).mean() < 4
    for path in ([tmp_path / "png" / f"f_{i:02d}.png" for i in range(3)],
                 [tmp_path / "folder" / f"frame_{i:04d}.png" for i in range(3)]):
        for frame, file in zip(frames, path):
            np.testing.assert_array_equal(np.asarray(PILImage.open(file)), frame)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.mp4", "b.mp4", "folder", "png"]   # no partial files


def test_frames_from_dask_workers_are_the_local_ones(scene):
    pytest.importorskip("distributed")
    local = list(movie_frames(scene, frames=3, turn=100, passes=PASSES))   # 33.3 degrees a frame
    remote = list(movie_frames(scene, frames=3, turn=100, passes=PASSES, workers=1))
    assert all(np.array_equal(a, b) for a, b in zip(local, remote, strict=True))


def test_taken_outputs_get_the_next_free_name(tmp_path):
    (tmp_path / "spin.gif").write_bytes(b"")
    (tmp_path / "frames").mkdir()
    (tmp_path / "frames" / "frame_0002.png").write_bytes(b"")
    (tmp_path / "empty").mkdir()
    (tmp_path / "f_0001.png").write_bytes(b"")
    cases = {"spin.gif": "spin-1.gif", "spin.mp4": "spin.mp4", "frames": "frames-1", "empty": "empty",
             "f_%04d.png": "f_%04d-1.png"}
    for asked, given in cases.items():
        assert free_output(tmp_path / asked, frames=3) == tmp_path / given, asked
    assert free_output(tmp_path / "frames", frames=2) == tmp_path / "frames"   # frame 2 is not one of two


@pytest.mark.parametrize("options, error, message", [
    ({"output": "spin.avi"}, OutputError, 'spin.avi: the extension ".avi" is no movie format written here'),
    ({"output": "f%d_%d.png"}, OutputError, "f%d_%d.png: a frame pattern is a .png name with one number field"),
    ({"frames": 0}, ArgumentError, "frames must be a whole number from 1 to 100000, got 0"),
    ({"turn": float("nan")}, ArgumentError, "turn must be a finite number of degrees, got nan"),
    ({"fps": 0}, ArgumentError, "fps must be a number above 0 and at most 100, got 0"),
    ({"passes": 0}, ArgumentError, "passes must be a whole number from 1 to"),
    ({"to": "sideways"}, ArgumentError, "to must be one of anterior, posterior, left, right, superior, inferior"),
    ({"to": "left", "frames": 1}, ArgumentError, "a path between two views takes at least 2 frames, got 1"),
    ({"workers": 1, "scheduler": "tcp://127.0.0.1:1"}, ArgumentError, "workers sizes a local cluster"),
])
def test_bad_values_for_the_api_are_one_line(scene, tmp_path, monkeypatch, options, error, message):
    monkeypatch.chdir(tmp_path)
    options = {"output": "spin.gif", **options}
    with pytest.raises(error) as raised:
        render_movie(scene, **options)
    assert str(raised.value).startswith(message) and "\n" not in str(raised.value)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("argv, message", [
    (["-o", "spin.avi"], 'zendral: error: spin.avi: the extension ".avi" is no movie format written here'),
    (["--frames", "0"], "zendral movie: error: argument --frames: N must be an integer within 1..100000, got '0'"),
    (["--turn", "inf"], "zendral movie: error: argument --turn: DEGREES must be a number, got 'inf'"),
    (["--fps", "0"], "zendral movie: error: argument --fps: N must be a number above 0 and at most 100, got '0'"),
    (["--passes", "0"], "zendral movie: error: argument --passes: N must be a positive integer, got '0'"),
    (["--to", "left", "--turn", "90"], "zendral movie: error: argument --turn: not allowed with argument --to"),
    (["--to", "left", "--frames", "1"], "zendral: error: --to makes a path of at least 2 frames, got --frames 1"),
    (["--workers", "2", "--scheduler", "tcp://127.0.0.1:1"],
     "zendral movie: error: argument --scheduler: not allowed with argument --workers"),
    (["--res", "64", "64"], "zendral movie: error: argument --res: W and H must be within 128..2048 pixels"),
])
def test_bad_options_give_one_line_and_status_2(tmp_path, monkeypatch, capsys, argv, message):
    monkeypatch.chdir(tmp_path)
    assert run_main(["movie", *argv]) == 2
    out, err = capsys.readouterr()
    assert out == "" and err.count("\n") == 1 and err.startswith(message), err
    assert list(tmp_path.iterdir()) == []


def test_mp4_without_imageio_ffmpeg_is_one_line_before_any_render(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setitem(sys.modules, "imageio_ffmpeg", None)   # as if not installed
    assert run_main(["movie", "-o", "spin.mp4"]) == 1
    out, err = capsys.readouterr()
    assert out == "" and err == ("zendral: error: spin.mp4: writing MP4 needs the imageio-ffmpeg package (pip "
                                 "install imageio-ffmpeg); .gif and PNG frames are written without it\n")
    assert list(tmp_path.iterdir()) == []   # nothing loaded, not even the phantom
