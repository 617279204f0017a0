"""Movies of a scene: a turntable about the patient's head-foot axis, or a path between two named
views, written as a GIF, an MP4 (H.264) or a folder of PNG frames.

    import pyzendral as zd
    from pyzendral.movie import render_movie

    with zd.Scene("ct_series/", preset="CT-Bone", size=(512, 512), seed=7) as scene:
        render_movie(scene, "spin.gif", frames=60, turn=360, passes=16)

Turntable: frame i shows the volume turned by ``turn * i / frames`` degrees about the vertical
screen axis (the patient's head-foot axis in the named views that keep the head up) from the scene's
pose, seen by the camera its view framed. So frame 0 is what ``scene.render`` gives, and a frame at
whole degrees is what ``scene.rotate(0, degrees)`` (``zendral render --rotate 0 Y``) gives. A path
(``to``): ``frames`` frames from the scene's view to the view ``to``, both included, turning through
the azimuth and elevation between them with the head up, the camera moving from one view's framing
to the other's.

Every frame starts its generator from the scene's seed (0 when the scene has none): a frame depends
on its angle alone, so two runs, or frames rendered on the workers of a Dask cluster, give the same
bytes, and a GIF the same file. The same seed for every frame keeps a path tracer's remaining grain
still on the screen rather than flickering from frame to frame.
"""

from __future__ import annotations

import contextlib
import math
import numbers
import os
import pathlib
import re
import threading
import time
import uuid
import zlib
from typing import TYPE_CHECKING, Any, Callable, Iterator

import numpy as np

from .errors import ArgumentError, OutputError, RenderError, ZendralError
from .image import Image

if TYPE_CHECKING:
    from .objects import Scene

__all__ = ["render_movie", "movie_frames", "output_kind", "check_output", "free_output", "frame_files",
           "orbit_poses", "render_pose", "GifWriter", "MAX_FRAMES", "DEFAULT_SEED"]

MAX_FRAMES = 100000
# Every frame's generator starts from the scene's seed, or this one for a scene without.
DEFAULT_SEED = 0
MAX_FPS = 100.0   # a GIF counts its frame times in hundredths of a second
# PNG frames in a folder are named frame_0000.png, frame_0001.png ...
FRAME_NAME = "frame_{:0{width}d}.png"
_PATTERN = re.compile(r"%0?(\d*)d")
# The palette a GIF shares among its frames is made from at most this many pixels of them.
PALETTE_SAMPLE = 1 << 20
# H.264 at a quality where a rendered gradient shows no blocks; the flags keep two encodings of the
# same frames byte-identical (no encoder version or time in the file).
MP4_OPTIONS = ["-crf", "18", "-preset", "medium", "-movflags", "+faststart", "-map_metadata", "-1",
               "-fflags", "+bitexact", "-flags:v", "+bitexact"]


# --- outputs ---------------------------------------------------------------------------

def output_kind(output: str | os.PathLike[str]) -> str:
    """"gif", "mp4" or "png" (PNG frames: a folder, or a file pattern such as ``f_%04d.png``) by the
    output's name; OutputError (one line) for any other.

    A name that ends in a slash, an existing folder, or a name without an extension is a folder.
    """
    text = os.fspath(output)
    path = pathlib.Path(text)
    suffix = path.suffix.lower()
    if _PATTERN.search(path.name):
        if suffix != ".png" or len(_PATTERN.findall(path.name)) != 1 or "%" in _PATTERN.sub("", path.name):
            raise OutputError(f"{text}: a frame pattern is a .png name with one number field such as "
                              "frame_%04d.png")
        return "png"
    if text.endswith(("/", os.sep)) or path.is_dir() or not suffix:
        return "png"
    if suffix in (".gif", ".mp4"):
        return suffix[1:]
    raise OutputError(f"{text}: the extension \"{path.suffix}\" is no movie format written here: .gif, .mp4, "
                      "a folder or a frame_%04d.png pattern for PNG frames")


def check_output(output: str | os.PathLike[str]) -> str:
    """``output_kind``, and for an MP4 the encoder there: OutputError (one line) when it is not, so
    that nothing is rendered for a movie that cannot be written."""
    kind = output_kind(output)
    if kind == "mp4":
        _ffmpeg(output)
    return kind


def frame_files(output: str | os.PathLike[str], frames: int) -> list[pathlib.Path]:
    """The PNG files of ``frames`` frames written to a folder or a pattern."""
    text = os.fspath(output)
    path = pathlib.Path(text)
    if _PATTERN.search(path.name):
        return [path.with_name(_PATTERN.sub(lambda m: f"{{:0{m.group(1) or 1}d}}", path.name).format(i))
                for i in range(frames)]
    width = max(4, len(str(frames - 1)))
    return [path / FRAME_NAME.format(i, width=width) for i in range(frames)]


def free_output(output: str | os.PathLike[str], frames: int) -> pathlib.Path:
    """``output``, or where it is taken (the movie file exists; a frame file exists), the first free
    of name-1, name-2 ...: a movie never replaces an earlier one unasked."""
    path = pathlib.Path(os.fspath(output))
    kind = output_kind(output)

    def taken(candidate):
        if kind != "png":
            return os.path.lexists(candidate)
        return any(os.path.lexists(f) for f in frame_files(candidate, frames))

    number = 0
    candidate = path
    while taken(candidate):
        number += 1
        candidate = path.with_name(f"{path.stem}-{number}{path.suffix}")
    return candidate


def _ffmpeg(output):
    try:
        import imageio_ffmpeg
    except ImportError:
        raise OutputError(f"{os.fspath(output)}: writing MP4 needs the imageio-ffmpeg package (pip install "
                          "imageio-ffmpeg); .gif and PNG frames are written without it") from None
    try:
        return imageio_ffmpeg.get_ffmpeg_exe()
    except RuntimeError:
        raise OutputError(f"{os.fspath(output)}: imageio-ffmpeg found no ffmpeg program to write MP4 with; "
                          ".gif and PNG frames are written without it") from None


def _partial(path):
    """A name beside ``path`` for the file being written, renamed into place when complete."""
    return path.with_name(f".{path.stem}.partial-{os.getpid()}{path.suffix}")


def _reason(error):
    if error.strerror:
        return error.strerror
    text = str(error).strip()
    return text.splitlines()[0] if text else type(error).__name__


class GifWriter:
    """Frames kept compressed until the end: one palette made from them all, so a colour does not
    change from frame to frame, then the file written at once (to ``path`` as it is at ``close``)."""

    def __init__(self, path, fps):
        self.path, self.fps = path, fps
        self.frames = []
        self.shape = None

    def add(self, rgb):
        self.shape = rgb.shape
        self.frames.append(zlib.compress(np.ascontiguousarray(rgb).tobytes(), 1))

    def _frame(self, data):
        return np.frombuffer(zlib.decompress(data), np.uint8).reshape(self.shape)

    def close(self):
        from PIL import Image as PILImage

        height, width = self.shape[:2]
        step = max(1, math.ceil(math.sqrt(len(self.frames) * width * height / PALETTE_SAMPLE)))
        sample = np.concatenate([self._frame(data)[::step, ::step] for data in self.frames], axis=0)
        palette = PILImage.fromarray(sample, "RGB").quantize(256, method=PILImage.Quantize.MEDIANCUT,
                                                             dither=PILImage.Dither.NONE)
        images = [PILImage.fromarray(self._frame(data), "RGB").quantize(palette=palette,
                                                                         dither=PILImage.Dither.FLOYDSTEINBERG)
                  for data in self.frames]
        partial = _partial(self.path)
        try:
            images[0].save(partial, "GIF", save_all=True, append_images=images[1:], loop=0,
                           duration=round(1000.0 / self.fps), optimize=False)
            os.replace(partial, self.path)
        finally:
            with contextlib.suppress(FileNotFoundError):
                partial.unlink()

    def abort(self):
        self.frames = []


class _Mp4Writer:
    """Frames streamed into ffmpeg's H.264 encoder as they come (a film side padded to even)."""

    def __init__(self, path, fps):
        self.path, self.fps = path, fps
        self.partial = _partial(path)
        self.writer = None

    def add(self, rgb):
        import imageio_ffmpeg

        height, width = rgb.shape[:2]
        rgb = np.pad(rgb, ((0, height % 2), (0, width % 2), (0, 0)), mode="edge")   # 4:2:0 wants even sides
        if self.writer is None:
            self.writer = imageio_ffmpeg.write_frames(os.fspath(self.partial), (rgb.shape[1], rgb.shape[0]),
                                                      fps=self.fps, codec="libx264", quality=None,
                                                      macro_block_size=1, ffmpeg_log_level="error",
                                                      output_params=MP4_OPTIONS)
            self.writer.send(None)
        self.writer.send(np.ascontiguousarray(rgb))

    def close(self):
        writer, self.writer = self.writer, None
        try:
            writer.close()
            os.replace(self.partial, self.path)
        finally:
            with contextlib.suppress(FileNotFoundError):
                self.partial.unlink()

    def abort(self):
        writer, self.writer = self.writer, None
        if writer is not None:
            with contextlib.suppress(Exception):
                writer.close()
        with contextlib.suppress(FileNotFoundError):
            self.partial.unlink()


class _PngWriter:
    def __init__(self, output, frames):
        self.files = frame_files(output, frames)
        self.count = 0

    def add(self, rgba):
        Image(rgba).save(self.files[self.count])
        self.count += 1

    def close(self):
        pass

    def abort(self):
        pass


def _writer(output, kind, frames, fps):
    path = pathlib.Path(os.fspath(output))
    if kind == "png":
        return _PngWriter(output, frames)
    if path.parent != pathlib.Path(""):
        path.parent.mkdir(parents=True, exist_ok=True)
    return (GifWriter if kind == "gif" else _Mp4Writer)(path, fps)


# --- the frames' poses -----------------------------------------------------------------

def _turned_y(rotation_x, rotation_y, degrees):
    """The volume's y rotation after a turn of ``degrees``, in the float arithmetic and wrapping of
    the module's own turn (``rotate_volume_x_y_axis``), so a whole-degree frame is its image."""
    x, y, turn = np.float32(rotation_x), np.float32(rotation_y), np.float32(degrees)
    # Past the pole the y axis points the other way on screen.
    y = y - turn if (x > 90 or x < -90) else y + turn
    while y > 180:
        y = np.float32(y - np.float32(360))
    while y < -180:
        y = np.float32(y + np.float32(360))
    return float(y)


def _turntable_poses(base, frames, turn):
    volume, camera = base["volume"], base["camera"]
    return [{"volume": {"rotationY": _turned_y(volume["rotationX"], volume["rotationY"], turn * i / frames)},
             "camera": camera} for i in range(frames)]


def _path_poses(scene, to, frames):
    """Frames from the scene's view to ``to``: the azimuth and elevation between the two (as the
    viewer's turntable turns, head up), the camera's place between their two framings; each end is
    the view itself."""
    from .viewer.orientation import named_views, rotation, wrap
    import pyzendral_core

    start_view = scene.view
    views = named_views(pyzendral_core.view_rotation)
    if start_view not in views or to not in views:
        missing = start_view if start_view not in views else to
        raise ArgumentError(f"no path of head-up turns reaches the {missing} view")
    cameras = {}
    for name in (to, start_view):   # the scene's own view last: it stays framed
        scene.view = name
        scene._apply()
        cameras[name] = scene.description["camera"]
    anterior = pyzendral_core.view_rotation("anterior")
    (az0, el0), (az1, el1) = views[start_view], views[to]
    turn = wrap(az1 - az0)
    poses = []
    for i in range(frames):
        t = i / (frames - 1)
        if i in (0, frames - 1):
            name = start_view if i == 0 else to
            matrix, camera = pyzendral_core.view_rotation(name), cameras[name]
        else:
            matrix = rotation(anterior, az0 + t * turn, el0 + t * (el1 - el0)).ravel().tolist()
            camera = dict(cameras[start_view])
            for key in ("position", "orthoScale"):
                a, b = np.asarray(cameras[start_view][key], float), np.asarray(cameras[to][key], float)
                value = a + t * (b - a)
                camera[key] = value.tolist() if value.ndim else float(value)
        poses.append(_pose(matrix, camera))
    return poses


def _pose(matrix, camera):
    """The description tables of the volume at ``matrix`` (patient frame into the world, nine numbers
    row by row) with no turn on top, seen by ``camera``."""
    return {"volume": {"viewRotation": [float(v) for v in np.ravel(matrix)], "rotationX": 0.0, "rotationY": 0.0},
            "camera": camera}


def orbit_poses(anterior: Any, azimuth: float, elevation: float, camera: dict[str, Any], frames: int,
                turn: float = 360.0) -> list[dict[str, Any]]:
    """A turntable about the patient's head-foot axis seen from ``elevation`` (the viewer's turntable,
    head up): frame i at ``azimuth + turn * i / frames`` degrees from the ``anterior`` rotation, each
    seen by ``camera`` (``set_orientation`` frames every rotation alike). At elevation 0 it turns the
    way a turntable of ``movie_frames`` does."""
    from .viewer.orientation import rotation

    anterior = np.reshape(np.asarray(anterior, float), (3, 3))
    return [_pose(rotation(anterior, azimuth + turn * i / frames, elevation), camera) for i in range(frames)]


# --- rendering -------------------------------------------------------------------------

def _check(frames, turn, passes, fps, to):
    if not (isinstance(frames, numbers.Integral) and not isinstance(frames, bool) and 1 <= frames <= MAX_FRAMES):
        raise ArgumentError(f"frames must be a whole number from 1 to {MAX_FRAMES}, got {frames!r}")
    if not (isinstance(turn, numbers.Real) and not isinstance(turn, bool) and math.isfinite(turn)):
        raise ArgumentError(f"turn must be a finite number of degrees, got {turn!r}")
    if not (isinstance(fps, numbers.Real) and not isinstance(fps, bool) and 0 < fps <= MAX_FPS):
        raise ArgumentError(f"fps must be a number above 0 and at most {MAX_FPS:g}, got {fps!r}")
    if to is not None:
        from . import VIEWS

        if not isinstance(to, str) or to.lower() not in VIEWS:
            raise ArgumentError(f"to must be one of {', '.join(VIEWS)}, got {to!r}")
        if frames < 2:
            raise ArgumentError(f"a path between two views takes at least 2 frames, got {frames}")
    from .objects import _check_passes

    return _check_passes(passes)


@contextlib.contextmanager
def _posed(scene):
    """The scene as the caller left it (pending changes applied), its view, turns, camera and seed
    put back afterwards."""
    scene._apply()   # a view or zoom set since the last render frames the camera now
    base = scene.description
    seed, view = scene.seed, scene.view
    restore = {"volume": {key: base["volume"][key] for key in ("viewRotation", "rotationX", "rotationY")},
               "camera": base["camera"]}
    failed = False
    try:
        yield base
    except BaseException:
        failed = True
        raise
    finally:
        if scene._session is not None:
            try:
                scene.seed = seed
                if scene.view != view:
                    scene.view = view
                    scene._apply()
                scene.apply_description(restore)
            except ZendralError:
                if not failed:
                    raise


def render_pose(core: Any, pose: dict[str, Any], passes: int, seed: int, size: tuple[int, int]) -> bool:
    """A frame's passes on ``core`` (a scene's session, or the module's default one for a caller that
    keeps no ``Scene``) by the calls ``Scene.render`` makes for a movie frame: the pose's tables, a new
    average on a film of ``size`` from ``seed``, then ``passes`` passes. False when a pass was cut
    short (``cancel_pass``); the image is the caller's to read from the film.

    Raises
    ------
    RenderError
        A call the module refused, or a film that takes no further pass.
    """
    if not core.apply_scene_description(pose):
        raise RenderError("the movie's frame could not be posed (see the log)")
    if not core.set_film_size(*size):   # a new average (the film stays)
        raise RenderError(f"could not make a film of {size[0]} x {size[1]} (see the log)")
    core.set_seed(int(seed))
    done = 0
    while done < passes:
        result = core.render_passes(passes - done)
        if result.get("cancelled"):
            return False
        if not result.get("ok") or result["rendered"] == 0:
            raise RenderError(f"the frame took no further pass after {done} (see the log)")
        done += result["rendered"]
    return True


def _render_pose(scene, pose, passes, denoise):
    scene.apply_description(pose)
    return np.asarray(scene.render(passes, denoise=denoise, progress=False))


def movie_frames(scene: Scene, frames: int = 120, turn: float = 360.0, passes: int = 16, denoise: bool = False,
                 scheduler: Any = None, workers: int | None = None,
                 progress: Callable[[int, int, float], Any] | None = None, to: str | None = None,
                 fps: float = 30.0) -> Iterator[np.ndarray]:
    """The movie's frames in order, each an H x W x 4 uint8 array (see the module's notes).

    Parameters
    ----------
    scene : pyzendral.Scene
        The scene as it stands: renderer, preset, view, zoom, size, seed, any turn. It is put back
        as it was when the frames end; it must not be used meanwhile.
    frames : int
        Number of frames.
    turn : float
        Degrees the volume turns over the whole turntable (frame i at ``turn * i / frames``, so a
        whole turn loops without a repeated frame); negative turns the other way.
    passes : int
        Passes per frame.
    denoise : bool
        Each frame denoised (``Scene.render``'s ``denoise``).
    scheduler : str or distributed.Client, optional
        The frames rendered on a running Dask cluster (``tcp://HOST:PORT``, or a client).
    workers : int, optional
        The frames rendered on a local Dask cluster of this many worker processes.
    progress : callable, optional
        Called after each frame with (frames done, frames, seconds so far).
    to : str, optional
        A path from the scene's view to this view instead of a turntable.
    fps : float
        Checked only (``render_movie``'s frame rate).

    Raises
    ------
    ZendralError
        ``ArgumentError`` for a value outside what is taken, ``RenderError`` for a failed frame.
    """
    passes = _check(frames, turn, passes, fps, to)
    if scheduler is not None and workers is not None:
        raise ArgumentError("workers sizes a local cluster; a cluster given by scheduler brings its own workers")
    if workers is not None and not (isinstance(workers, numbers.Integral) and not isinstance(workers, bool)
                                    and workers >= 1):
        raise ArgumentError(f"workers must be a whole number from 1, got {workers!r}")
    start = time.monotonic()
    with _posed(scene) as base:
        scene.seed = DEFAULT_SEED if scene.seed is None else scene.seed
        poses = _turntable_poses(base, frames, turn) if to is None else _path_poses(scene, to.lower(), frames)
        if scheduler is None and workers is None:
            rendered = (_render_pose(scene, pose, passes, denoise) for pose in poses)
        else:
            rendered = _on_dask(scene, poses, passes, denoise, scheduler, workers)
        for done, rgba in enumerate(rendered, 1):
            if progress is not None:
                progress(done, frames, time.monotonic() - start)
            yield rgba


def render_movie(scene: Scene, output: str | os.PathLike[str], frames: int = 120, turn: float = 360.0,
                 passes: int = 16, denoise: bool = False, scheduler: Any = None, workers: int | None = None,
                 progress: Callable[[int, int, float], Any] | None = None, fps: float = 30.0,
                 to: str | None = None) -> pathlib.Path:
    """Renders the movie and writes it to ``output`` (replacing a file of that name; ``free_output``
    finds a free one), its format by the name: ``.gif`` (one shared palette, looping forever),
    ``.mp4`` (H.264, needs imageio-ffmpeg), or PNG frames (a folder: frame_0000.png ...; or a pattern
    such as ``out/f_%04d.png``). Folders are made. The other parameters as for ``movie_frames``;
    ``fps``: frames per second of the GIF or MP4.

    Returns
    -------
    pathlib.Path
        The file (or folder, or pattern) written.

    Raises
    ------
    OutputError
        An output that cannot be written (one line): unknown kind, no MP4 encoder, an unwritable path.
    ZendralError
        As ``movie_frames``.
    """
    kind = check_output(output)
    _check(frames, turn, passes, fps, to)
    writer = _writer(output, kind, frames, float(fps))
    try:
        for rgba in movie_frames(scene, frames, turn, passes, denoise, scheduler, workers, progress, to, fps):
            writer.add(rgba if kind == "png" else rgba[..., :3])   # as a JPEG: no alpha
        writer.close()
    except OSError as error:
        writer.abort()
        if isinstance(error, ZendralError):
            raise
        if kind == "mp4" and not isinstance(error, PermissionError):
            raise OutputError(f"cannot write {os.fspath(output)}: the H.264 encoder (ffmpeg) stopped") from None
        raise OutputError(f"cannot write {os.fspath(output)}: {_reason(error)}") from None
    except BaseException:
        writer.abort()
        raise
    return pathlib.Path(os.fspath(output))


# --- on Dask ---------------------------------------------------------------------------

def _recipe(scene, base, passes, denoise):
    """What a worker process needs to build the same scene: the volume, the scene's options, the
    description it stands at."""
    options = dict(renderer=scene.renderer, view=scene.view, size=scene.size, seed=scene.seed, zoom=scene.zoom,
                   shading=scene.shading, keep_table=scene._keep_table)
    if scene.transfer_function is not None:
        options["transfer_function"] = scene.transfer_function
    else:
        options["preset"] = scene.preset
    if scene._labels is not None:   # made into the loaded volume: built again from the same labels
        options.update(zip(("labels", "show", "colours", "label_mode"), scene._labels))
    return {"token": uuid.uuid4().hex, "source": scene.volume, "options": options, "description": base,
            "passes": passes, "denoise": denoise}


def _on_dask(scene, poses, passes, denoise, scheduler, workers):
    try:
        import distributed
    except ImportError:
        raise RenderError('rendering on Dask needs dask and distributed: pip install "pyzendral[dataset]"') from None
    from .dataset.run import RunError, start_client

    recipe = _recipe(scene, scene.description, passes, denoise)
    own = not isinstance(scheduler, distributed.Client)
    try:
        client, cluster, _, cores = (start_client(workers, None, scheduler) if own
                                     else (scheduler, None, 0, None))
    except RunError as error:
        raise RenderError(str(error)) from None
    futures = []
    try:
        shared = client.scatter(recipe, broadcast=True, hash=False)
        token = recipe["token"]
        futures = [client.submit(_remote_frame, shared, pose, cores if cluster is not None else None,
                                 key=f"zendral-movie-{token}-{i}", pure=False, priority=-i)
                   for i, pose in enumerate(poses)]
        for future in futures:
            yield future.result()
    finally:
        if futures:
            client.cancel(futures)
        with contextlib.suppress(Exception):   # the workers let the scene go (a cluster may live on)
            client.run(_release, recipe["token"])
        if own:
            for target in (client, cluster):
                if target is not None:
                    with contextlib.suppress(Exception):
                        target.close()


# A worker process keeps the scene of the movie it renders frames of: loaded once, posed per frame.
_WORKER = {"token": None, "scene": None}
_WORKER_LOCK = threading.RLock()   # a scene takes one calling thread at a time


def _remote_frame(recipe, pose, cores):
    from .dataset.render_item import _pin_cores
    from .objects import Scene

    with _WORKER_LOCK:
        _pin_cores(cores)
        if _WORKER["token"] != recipe["token"]:
            _release(_WORKER["token"])
            scene = Scene(recipe["source"], **recipe["options"])
            try:
                scene.apply_description(recipe["description"])
                scene.seed = DEFAULT_SEED if scene.seed is None else scene.seed
            except BaseException:
                scene.close()
                raise
            _WORKER.update(token=recipe["token"], scene=scene)
        return _render_pose(_WORKER["scene"], pose, recipe["passes"], recipe["denoise"])


def _release(token):
    with _WORKER_LOCK:
        if _WORKER["token"] == token and _WORKER["scene"] is not None:
            _WORKER["scene"].close()
            _WORKER.update(token=None, scene=None)
