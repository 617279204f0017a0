"""The render thread: the only thread that calls the module while the viewer runs.

The module holds one scene. Each page (a client) has its own view of it: orientation, zoom,
preset and window, renderer and image size. The thread takes the client with the newest
request, brings the scene to that client's view (cheap calls: no volume is loaded again),
renders one pass with the GIL released, and hands the image to the client. While the hand
moves, a pass is small and coarse (fewer pixels, a longer ray step) so the image follows it;
when the hand stops, passes go on at full size into the running average until the client's
pass target, and the last one travels as PNG. A request that arrives while a pass runs cuts
that pass short; frames a slow page has not taken yet are replaced by newer ones. When every page
is served, the thread renders a page's movie a frame at a time (``movie_job``).

The realistic renderer's frames go through the denoiser (Open Image Denoise, guided by the film's
albedo and normal planes) where pyoidn is installed: each frame under the hand, and at rest a frame
after every few passes, until the average is smooth enough to be shown as it is.
"""

import dataclasses
import itertools
import math
import threading
import time

import numpy as np

from .. import RENDERERS
from ..presets import canonical_name, preset_for_volume
from . import DEFAULT_PASSES, encode, transfer
from .orientation import Turntable, named_views, rotation

_RENDERER_TYPE = {"raycasting": 0, "realistic": 1}
# What a pass under a moving hand may take, and how much longer its ray step is.
INTERACTIVE_BUDGET_MS = 30.0
INTERACTIVE_STEP_SCALE = 2.0
# A refining client gets a frame at most this often (the last pass always gets one).
REFINE_FRAME_INTERVAL = 0.1
# A hand that sent nothing for this long has stopped, whether or not the page said so.
IDLE_AFTER = 0.5
FILM_MIN, FILM_MAX = 128, 2048
COARSE_MIN = 64     # the shorter side of a pass under the hand, at least
ZOOM_RANGE = (0.1, 20.0)
LEVEL_RANGE = (-5.0, 5.0)
WIDTH_RANGE = (0.1, 10.0)
PAN_RANGE = (-2.0, 2.0)       # image heights
DEFAULT_ZOOM = 1.25
# The realistic renderer at rest: a denoised frame when the average has this many times the passes of
# the last one, up to this share of the pass target; plain frames after that.
DENOISE_GROWTH = 1.5
DENOISE_UNTIL = 0.25
# Under the hand the denoiser's time is part of the frame's budget; at rest "fast" too: in 3 s it leaves
# time for 8 passes, whose denoised image is closer to the converged one than a "balanced" one of 1.
DENOISE_QUALITY = {"interactive": "fast", "rest": "fast"}
CROP_FULL = (0.0, 0.0, 0.0, 1.0, 1.0, 1.0)
ENVIRONMENTS = ("studio", "constant", "none")


@dataclasses.dataclass
class View:
    """What one page shows. Angles in degrees; level and width as in ``presets.shifted_nodes``."""
    azimuth: float = 0.0
    elevation: float = 0.0
    zoom: float = DEFAULT_ZOOM
    preset: str = "CT-Bone"
    level: float = 0.0
    width: float = 1.0
    renderer: str = "raycasting"
    size: tuple = (800, 600)
    interactive: bool = False
    pan: tuple = (0.0, 0.0)          # image heights, right and down
    crop: tuple = CROP_FULL          # fractions along the patient's R-L, A-P and I-S: lower then upper
    clip: tuple = ("off", 0.0)       # the clip plane: the side cut away (CLIP_SIDES) and its place
    nodes: tuple = None              # the page's own transfer function, or None for the preset's
    exposure: float = None           # None: the scene's
    environment: str = "studio"
    turn: tuple = (0.0, 0.0)         # the environment's turn about x and y, degrees
    key: tuple = None                # the key light's (theta, phi) and intensity; None: the scene's
    key_intensity: float = None

    def public(self):
        return {"azimuth": round(self.azimuth, 3), "elevation": round(self.elevation, 3), "zoom": round(self.zoom, 4),
                "preset": self.preset, "level": round(self.level, 4), "width": round(self.width, 4),
                "renderer": self.renderer, "pan": [round(p, 4) for p in self.pan], "crop": list(self.crop),
                "clip": [self.clip[0], round(self.clip[1], 4)],
                "edited": self.nodes is not None, "exposure": self.exposure, "environment": self.environment,
                "turn": list(self.turn), "key": None if self.key is None else list(self.key),
                "key_intensity": self.key_intensity}


class Client:
    """One page. ``deliver(header, payload)`` is called on the render thread with each frame."""

    def __init__(self, ident, view, deliver):
        self.ident = ident
        self.view = view
        self.deliver = deliver
        self.version = 0          # bumped by every request
        self.seq = 0              # the page's number of its latest request
        self.rendered_version = -1
        self.passes = 0           # passes in this client's average so far
        self.changed_at = time.monotonic()
        self.last_frame_at = 0.0
        self.next_denoise = 1     # at rest: the pass count of the next denoised frame
        self.sent_tf = None       # the transfer function the page was last told of


def _clamp(value, bounds):
    return min(max(value, bounds[0]), bounds[1])


def film_size(size):
    return tuple(int(_clamp(int(round(s)), (FILM_MIN, FILM_MAX))) for s in size)


def coarse_size(size, ms_per_pixel):
    """The film a pass under the hand renders: the full film's shape, as many pixels as the
    budget buys (at least ``COARSE_MIN`` on the shorter side)."""
    width, height = size
    scale = 0.25 if ms_per_pixel <= 0 else math.sqrt(INTERACTIVE_BUDGET_MS / ms_per_pixel / (width * height))
    scale = min(1.0, max(scale, COARSE_MIN / min(width, height)))
    return tuple(max(COARSE_MIN, min(FILM_MAX, int(round(s * scale)))) for s in size)


# The clip plane's sides: the patient direction whose side is cut away (LPS), or the viewer's.
CLIP_SIDES = {"off": None, "left": (1.0, 0.0, 0.0), "right": (-1.0, 0.0, 0.0), "anterior": (0.0, -1.0, 0.0),
              "posterior": (0.0, 1.0, 0.0), "superior": (0.0, 0.0, 1.0), "inferior": (0.0, 0.0, -1.0),
              "viewer": "viewer"}


def clip_plane(clip, rotation, info):
    """The module's clip plane [nx, ny, nz, mm] for a page's (side, place): the place runs from -1
    (all cut away) to 1 (nothing), in half-extents of the volume along the normal from its centre.
    "viewer" cuts the side facing the camera; ``rotation`` (row-major, patient frame into the
    world, the camera on the world's -z side) turns it into the patient frame."""
    import numpy as np

    side, place = clip
    normal = CLIP_SIDES[side]
    if normal is None:
        return [0.0, 0.0, 0.0, 0.0]
    if normal == "viewer":
        normal = np.asarray(rotation, float).reshape(3, 3).T @ np.array([0.0, 0.0, -1.0])
    normal = np.asarray(normal, float) / np.linalg.norm(normal)
    affine = np.asarray(info["affine"], float)[:3, :3]
    half = 0.5 * float(np.sum(np.abs(normal @ affine) * np.asarray(info["resolution"], float)))
    return [*(float(c) for c in normal), float(place) * half]


def crop_bound(crop, affine):
    """The module's crop bound (fractions along the voxel axes x, y, z: lower then upper) of a crop
    box given along the patient's axes (x to the left, y to the back, z to the head): each voxel axis
    takes the patient axis it runs closest to, reversed where it runs the other way."""
    matrix = np.asarray(affine, float)[:3, :3]
    bound = [0.0] * 6
    for axis in range(3):
        column = matrix[:, axis]
        patient = int(np.argmax(np.abs(column)))
        low, high = crop[patient], crop[patient + 3]
        if column[patient] < 0:
            low, high = 1.0 - high, 1.0 - low
        bound[axis], bound[axis + 3] = low, high
    return bound


class RenderLoop:
    """Owns the module (``core``) once the volume is loaded; ``start()`` runs the thread.
    ``environments``: {name: the description's [environment] table} beyond constant and none
    (the studio, a file from the command line)."""

    def __init__(self, core, passes=None, initial=None, environments=None):
        self.core = core
        self.passes = dict(DEFAULT_PASSES, **(passes or {}))
        self.info = core.volume_info()
        self.views = named_views(core.view_rotation)
        self.turntable = Turntable(self.views)
        self._anterior = np.asarray(core.view_rotation("anterior"), float)
        self.initial = initial or View()
        description = core.scene_description()
        self.scale = float(description["volume"]["Scale"])
        self.default_exposure = float(description["camera"]["exposure"])
        lights = description.get("vis_light") or [{"kind": "directional", "color": [1.0, 1.0, 1.0], "intensity": 0.0,
                                                   "theta": 86.0, "phi": 279.0}]
        self._key_light = dict(lights[0])
        self.default_key = (float(self._key_light["theta"]), float(self._key_light["phi"]))
        self.default_key_intensity = float(self._key_light["intensity"])
        constant = {k: description["environment"][k] for k in ("scale", "constantBackgroundRadiance",
                                                                "constantIlluminationRadiance")}
        self.environments = {
            "constant": {"useEnvironmentMap": 0, "lightMode": 0, "backgroundMode": 0, **constant},
            "none": {"useEnvironmentMap": 0, "lightMode": 0, "backgroundMode": 0,
                     "constantBackgroundRadiance": [0.0, 0.0, 0.0], "constantIlluminationRadiance": [0.0, 0.0, 0.0]},
            **(environments or {})}
        if self.initial.environment not in self.environments:
            self.initial.environment = "constant"
        self._denoiser = None     # whether pyoidn runs here, found on first use
        self._array = None        # the voxels, fetched for the slices on first use
        self._array_wanted = False
        self._clients = {}
        self._ids = itertools.count(1)
        self._lock = threading.Condition()
        self._running = False
        self._thread = None
        self._current = None      # the client whose pass runs now
        self._current_interactive = False
        self._applied = {}        # what the scene shows now, part by part
        self._ms_per_pixel = {}   # by renderer, from passes under the hand
        self._base_camera = None  # the camera's position as set_orientation framed it
        self._coarse = {}         # (renderer, full size): the film under the hand
        self._movies = {}         # client ident: its MovieJob, the first asked first served
        self.stats = {"passes": 0, "frames": 0, "cancelled": 0, "errors": 0, "movie_frames": 0}

    # --- the event loop's side ---------------------------------------------------------

    def start(self):
        self._running = True
        self._thread = threading.Thread(target=self._run, name="zendral-render", daemon=True)
        self._thread.start()

    def stop(self):
        with self._lock:
            self._running = False
            self._lock.notify_all()
        self.core.cancel_pass()
        if self._thread is not None:
            self._thread.join()

    def add_client(self, deliver, size=None):
        with self._lock:
            view = dataclasses.replace(self.initial)
            if size is not None:
                view.size = film_size(size)
            client = Client(next(self._ids), view, deliver)
            self._clients[client.ident] = client
            self._lock.notify_all()
            return client

    def remove_client(self, client):
        with self._lock:
            self._clients.pop(client.ident, None)
            job = self._movies.pop(client.ident, None)
            current = self._current is client
        if job is not None:
            job.cancel()
        if current:
            self.core.cancel_pass()

    def volume_array(self, timeout=60.0):
        """The voxels ([z, y, x] float32), fetched by the render thread between passes on first use
        (the module is called from that thread only); None when it could not be had in time."""
        with self._lock:
            if self._array is None:
                self._array_wanted = True
                self._lock.notify_all()
                self._lock.wait_for(lambda: self._array is not None or not self._running, timeout)
            return self._array

    def transfer_function(self, view):
        """The nodes the view shows and their window, as the page's editor takes them."""
        nodes = transfer.effective_nodes(view.preset, view.nodes, self.info, view.level, view.width)
        window = transfer.window_of(nodes)
        return {"preset": view.preset, "nodes": transfer.page_nodes(nodes),
                "window": None if window is None else [round(window[0], 2), round(window[1], 2)]}

    def client_count(self):
        with self._lock:
            return len(self._clients)

    def update(self, client, seq=None, **changes):
        """Applies a page's request to its view (already checked by the caller) and wakes the
        thread. A full-size pass in flight is cut short; a pass under the hand is short anyway,
        and cutting it for every mouse move would never let one finish."""
        with self._lock:
            view = client.view
            if "drag" in changes:
                view.azimuth, view.elevation = self.turntable.drag(view.azimuth, view.elevation, *changes.pop("drag"))
            if "zoom_by" in changes:
                view.zoom = _clamp(view.zoom * changes.pop("zoom_by"), ZOOM_RANGE)
            if "window_by" in changes:
                dlevel, dwidth = changes.pop("window_by")
                view.level = _clamp(view.level + dlevel, LEVEL_RANGE)
                view.width = _clamp(view.width * dwidth, WIDTH_RANGE)
            if "pan_by" in changes:
                dx, dy = changes.pop("pan_by")
                view.pan = (_clamp(view.pan[0] + dx, PAN_RANGE), _clamp(view.pan[1] + dy, PAN_RANGE))
            if "view" in changes:   # a named view frames the volume again
                view.azimuth, view.elevation = self.views[changes.pop("view")]
                view.zoom, view.pan = self.initial.zoom, (0.0, 0.0)
            if changes.pop("reset", False):
                view.azimuth, view.elevation = self.initial.azimuth, self.initial.elevation
                view.zoom, view.pan = self.initial.zoom, (0.0, 0.0)
                view.level, view.width = 0.0, 1.0
            if "preset" in changes:
                view.preset = canonical_name(changes.pop("preset"))
                view.level, view.width, view.nodes = 0.0, 1.0, None
            if "nodes" in changes:   # the editor's nodes are what the page saw: the window is in them
                view.nodes = tuple(tuple(n) for n in changes.pop("nodes"))
                view.level, view.width = 0.0, 1.0
            if "size" in changes:
                view.size = film_size(changes.pop("size"))
            for key, value in changes.items():
                setattr(view, key, value)
            client.version += 1
            if seq is not None:
                client.seq = seq
            client.changed_at = time.monotonic()
            cut = self._current is not None and not self._current_interactive
            self._lock.notify_all()
        if cut:
            self.core.cancel_pass()

    # --- the render thread ---------------------------------------------------------------

    def _target(self, client):
        return 1 if client.view.interactive else self.passes[client.view.renderer]

    def _pick(self):
        """The client to render for next: pending requests first (the newest), then the one
        furthest from its pass target. None when every client is done."""
        now = time.monotonic()
        for client in self._clients.values():
            if client.view.interactive and now - client.changed_at > IDLE_AFTER:
                client.view.interactive = False   # its "idle" was lost: refine all the same
                client.version += 1
                client.changed_at = now
        waiting = [c for c in self._clients.values() if c.rendered_version != c.version]
        if waiting:
            return max(waiting, key=lambda c: c.changed_at)
        refining = [c for c in self._clients.values() if c.passes < self._target(c)]
        return min(refining, key=lambda c: c.passes) if refining else None

    def _run(self):
        while True:
            with self._lock:
                client = job = None
                while self._running and client is None and job is None:
                    if self._array_wanted:
                        break
                    client = self._pick()
                    if client is None:   # every page served: a movie's frame
                        job = next(iter(self._movies.values()), None)
                    if client is None and job is None:
                        self._lock.wait(IDLE_AFTER)
                if not self._running:
                    return
                if self._array_wanted:
                    self._array_wanted = False
                    self._array = np.asarray(self.core.volume_array())
                    self._lock.notify_all()
                    continue
                if job is not None:   # a request cuts its pass short, as a page's full-size one
                    self._current, self._current_interactive = job.client, False
                else:
                    view = dataclasses.replace(client.view)
                    version, seq = client.version, client.seq
                    fresh = client.rendered_version != version
                    self._current = client
                    self._current_interactive = view.interactive
            if job is not None:
                try:
                    self._movie_frame(job)
                finally:
                    with self._lock:
                        self._current = None
                continue
            try:
                self._pass(client, view, version, seq, fresh)
            except Exception as error:  # a failed pass must not end the viewer
                self.stats["errors"] += 1
                self._send_error(client, f"render failed: {error}")
                with self._lock:
                    client.rendered_version = version
                    client.passes = self.passes[view.renderer]
            finally:
                with self._lock:
                    self._current = None

    def _denoising(self, view):
        """Whether this view's frames go through the denoiser: the realistic renderer, with pyoidn."""
        if view.renderer != "realistic":
            return False
        if self._denoiser is None:
            from ..denoise import DenoiserError, check_available

            try:
                check_available()
                self._denoiser = True
            except DenoiserError:
                self._denoiser = False
        return self._denoiser

    def _denoised(self, view, quality):
        """The film's image denoised (bytes, [H, W, 4]), or None when the denoiser cannot run."""
        from ..denoise import DenoiserError, denoise, film_bytes

        planes = self.core.get_film_planes()
        if not planes:
            return None
        guided = bool((planes["depth"] > 0).any())
        try:
            clean = denoise(planes["radiance"], planes["albedo"] if guided else None,
                            planes["normal"] if guided else None, quality=quality)
        except DenoiserError:
            self._denoiser = False
            return None
        exposure = self.default_exposure if view.exposure is None else view.exposure
        return film_bytes(clean, exposure)

    def _pass(self, client, view, version, seq, fresh):
        interactive = view.interactive
        size = view.size
        if interactive:
            wanted = coarse_size(size, self._ms_per_pixel.get(view.renderer, 0.0))
            held = self._coarse.get((view.renderer, size))
            # A new film costs its first pass a setup: the size under the hand changes only for a real gain.
            if held is None or not 0.7 < (wanted[0] * wanted[1]) / (held[0] * held[1]) < 1.4:
                held = self._coarse[(view.renderer, size)] = wanted
            size = held
        step = INTERACTIVE_STEP_SCALE if interactive else 1.0
        if fresh or self._applied.get("client") is not client:
            self._apply(view, size, step)
            self._applied["client"] = client
            passes_before = 0
            client.next_denoise = 1
        else:
            passes_before = client.passes
        started = time.perf_counter()
        result = self.core.render_passes(1)
        if result.get("cancelled"):
            self.stats["cancelled"] += 1
            self._applied.pop("client", None)   # the average starts again
            return
        if not result.get("ok"):
            raise RuntimeError("the pass failed (see the log)")
        self.stats["passes"] += 1
        passes = result["passes"]
        target = self._target(client)
        final = passes >= target and not interactive
        denoise = self._denoising(view) and not final and (
            interactive or (passes >= client.next_denoise and passes < DENOISE_UNTIL * target))
        image = None
        if denoise:
            image = self._denoised(view, DENOISE_QUALITY["interactive" if interactive else "rest"])
            client.next_denoise = max(passes + 1, int(math.ceil(passes * DENOISE_GROWTH)))
        spent = (time.perf_counter() - started) * 1000.0 if image is not None else result["ms"]
        if interactive:
            rate = spent / (size[0] * size[1])
            old = self._ms_per_pixel.get(view.renderer)
            self._ms_per_pixel[view.renderer] = rate if old is None else 0.7 * old + 0.3 * rate
        elif view.renderer not in self._ms_per_pixel:
            # A first estimate from a full pass: the coarse ones are cheaper per pixel still.
            self._ms_per_pixel[view.renderer] = result["ms"] / (size[0] * size[1]) / step
        with self._lock:
            gone = client.ident not in self._clients
            stale = client.version != version or gone
            moving = client.view.interactive
            client.rendered_version = version
            client.passes = passes if not stale else 0
        # Under a hand that moves faster than a pass, a frame a move behind is still the freshest there is.
        if gone or (stale and not (interactive and moving)):
            return
        now = time.monotonic()
        if image is None:
            # Between denoised frames at rest the page keeps the last one: a plain frame would be noisier.
            held = self._denoising(view) and not final and passes < DENOISE_UNTIL * target and not interactive
            if held or not (interactive or final or passes_before == 0
                            or now - client.last_frame_at >= REFINE_FRAME_INTERVAL):
                return
            image = self.core.get_final_result_uchar4_buffer()
        client.last_frame_at = now
        payload = encode.png(image) if final else encode.jpeg(image, quality=75 if interactive else 90)
        header = {"type": "frame", "seq": seq, "passes": passes, "target": target, "ms": round(result["ms"], 2),
                  "width": int(image.shape[1]), "height": int(image.shape[0]), "format": "png" if final else "jpeg",
                  "final": final, "interactive": interactive, "denoised": bool(denoise and image is not None),
                  "view": view.public(), "rotation": [round(v, 6) for v in self._applied.get("rotation", ())],
                  "mm_per_pixel": self._mm_per_pixel(view)}
        tf = (view.preset, view.nodes, view.level, view.width)
        if client.sent_tf != tf:
            header["tf"] = self.transfer_function(view)
            client.sent_tf = tf
        self.stats["frames"] += 1
        client.deliver(header, payload)

    # --- movies ------------------------------------------------------------------------------

    def start_movie(self, client, frames, passes, report):
        """Queues a turntable of the client's view as it is now (``movie_job``); None, or the
        refusal's one line when the page has a movie on the way already."""
        from .movie_job import MovieJob

        with self._lock:
            job = self._movies.get(client.ident)
            if job is not None:
                return f"movie: one is being made ({job.done} of {job.frames} frames); cancel it first"
            if client.ident not in self._clients:
                return "movie: the page has gone"
            view = dataclasses.replace(client.view, interactive=False)
            self._movies[client.ident] = MovieJob(client, view, frames, passes, report)
            self._lock.notify_all()
        return None

    def cancel_movie(self, client):
        with self._lock:
            job = self._movies.pop(client.ident, None)
            current = job is not None and self._current is client
        if job is not None:
            job.cancel()
        if current:
            self.core.cancel_pass()

    def _movie_frame(self, job):
        """The movie's next frame, through the calls ``pyzendral.movie`` renders a frame with; the
        pages' film, turn and camera set again by their next pass."""
        from ..movie import DEFAULT_SEED, orbit_poses, render_pose

        view = job.view
        try:
            self._apply(view, job.size, 1.0)
            if job.poses is None:
                job.poses = orbit_poses(self._anterior, view.azimuth, view.elevation,
                                        self.core.scene_description()["camera"], job.frames, job.turn)
            if not render_pose(self.core, job.poses[job.done], job.passes, DEFAULT_SEED, job.size):
                self.stats["cancelled"] += 1
                return   # cut short by a request: rendered again once the pages are served
            image = self._denoised(view, DENOISE_QUALITY["rest"]) if self._denoising(view) else None
            if image is None:
                image = self.core.get_final_result_uchar4_buffer()
        except Exception as error:   # a failed frame ends the movie, not the viewer
            self.stats["errors"] += 1
            with self._lock:
                ours = self._movies.get(job.client.ident) is job
                if ours:
                    del self._movies[job.client.ident]
            if ours:
                job.cancel("failed", f"movie: a frame failed: {error}")
            return
        finally:
            for key in ("film", "pose", "client"):
                self._applied.pop(key, None)
        with self._lock:
            if self._movies.get(job.client.ident) is not job:
                return   # cancelled meanwhile
            self.stats["movie_frames"] += 1
            last = job.add(np.asarray(image))
            if last:
                del self._movies[job.client.ident]
        if last:
            job.finish()

    def _mm_per_pixel(self, view):
        """Millimetres per pixel of the full film at the volume's centre."""
        camera = self._applied.get("camera")
        if not camera:
            return None
        if camera["cameraType"] == 1:
            height = 2.0 * camera["orthoScale"]
        else:
            height = 2.0 * abs(camera["position"][2]) * math.tan(math.radians(camera["fov"]) / 2.0)
        return round(height / view.size[1] / self.scale, 6)

    def _apply(self, view, size, step):
        """Brings the scene to ``view`` at film ``size`` and ray ``step`` scale, calling only
        what changed since the last client's view."""
        core, applied = self.core, self._applied
        if applied.get("renderer") != view.renderer:
            # Only the tables changed: a coarse film is smaller than a description's film may be.
            if not core.apply_scene_description({"visualizer": {"rendererType": _RENDERER_TYPE[view.renderer]}}):
                raise RuntimeError(f"could not switch to the {view.renderer} renderer")
            applied.clear()
            applied["renderer"] = view.renderer
        window = (view.preset, view.nodes, view.level, view.width)
        if applied.get("window") != window:
            if view.nodes is None:
                text = preset_for_volume(view.preset, self.info, level=view.level, width=view.width)
            else:
                nodes = transfer.effective_nodes(view.preset, view.nodes, self.info, view.level, view.width)
                text = transfer.datamapper_text(view.preset, nodes, self.info)
            if not self._apply_text(text):
                raise RuntimeError(f"could not apply the transfer function of {view.preset}")
            applied["window"] = window
        if applied.get("film") != (size, step):
            if not core.set_film_size(size[0], size[1], step):
                raise RuntimeError(f"could not make a film of {size[0]} x {size[1]}")
            applied["film"] = (size, step)
            applied.pop("pose", None)    # the framing depends on the film's shape
        pose = (view.azimuth, view.elevation, view.zoom)
        if applied.get("pose") != pose:
            matrix = rotation(self._anterior, view.azimuth, view.elevation)
            if not core.set_orientation(matrix.ravel().tolist(), view.zoom):
                raise RuntimeError("could not turn the volume")
            applied["pose"] = pose
            applied["rotation"] = matrix.ravel().tolist()
            self._base_camera = None     # framed again: the pan goes on top
        self._apply_scene(view)
        # Every call above starts a new average; a view that needs none of them (another page
        # showing the same) goes on with the average there is.

    def _apply_scene(self, view):
        """Pan, exposure, crop box, environment and key light through the scene description, each table
        only when it changed: a crop or an environment image rebuilds the scene, which costs its next
        pass a few hundred milliseconds."""
        applied = self._applied
        description = self.core.scene_description()
        camera = description["camera"]
        exposure = self.default_exposure if view.exposure is None else view.exposure
        changes = {}
        if self._base_camera is None:   # just framed by set_orientation
            self._base_camera = list(camera["position"])
            applied["pan"] = (0.0, 0.0)
        if applied.get("pan") != view.pan or abs(camera["exposure"] - exposure) > 1e-6:
            if camera["cameraType"] == 1:
                height = 2.0 * camera["orthoScale"]
            else:
                height = 2.0 * abs(self._base_camera[2]) * math.tan(math.radians(camera["fov"]) / 2.0)
            # World x runs to the image's left and y up: the camera moves against the image.
            camera["position"] = [self._base_camera[0] + view.pan[0] * height,
                                  self._base_camera[1] + view.pan[1] * height, self._base_camera[2]]
            camera["exposure"] = exposure
            changes["camera"] = camera
            applied["pan"] = view.pan
        if applied.get("crop") != view.crop:
            changes["volume"] = {"bound": crop_bound(view.crop, self.info["affine"])}
        clip = clip_plane(view.clip, applied.get("rotation") or [1, 0, 0, 0, 1, 0, 0, 0, 1], self.info)
        if applied.get("clip") != clip:   # moves without a new load
            changes.setdefault("volume", {})["clipPlane"] = clip
        if applied.get("environment") != (view.environment, view.turn):
            environment = dict(description["environment"])
            environment.update(self.environments[view.environment])
            environment["lightRotation"] = list(view.turn)
            changes["environment"] = environment
        if applied.get("key") != (view.key, view.key_intensity):
            key = dict(self._key_light)
            key["theta"], key["phi"] = view.key if view.key is not None else self.default_key
            key["intensity"] = self.default_key_intensity if view.key_intensity is None else view.key_intensity
            changes["vis_light"] = [key] + list(description.get("vis_light") or [])[1:]
        # Only the tables changed: a coarse film is smaller than a description's film may be.
        if changes and not self.core.apply_scene_description(changes):
            raise RuntimeError("could not apply the crop box, the clip plane, the camera or the lights")
        applied["crop"], applied["environment"] = view.crop, (view.environment, view.turn)
        applied["clip"] = clip
        applied["key"] = (view.key, view.key_intensity)
        applied["camera"] = dict(camera)

    def _apply_text(self, text):
        from .. import _apply_text

        return _apply_text(text, self.core)

    def _send_error(self, client, message):
        try:
            client.deliver({"type": "error", "message": message}, None)
        except Exception:
            pass

