"""The render thread: the only thread that calls the module while the viewer runs.

The module holds one scene. Each page (a client) has its own view of it: orientation, zoom,
preset and window, renderer and image size. The thread takes the client with the newest
request, brings the scene to that client's view (cheap calls: no volume is loaded again),
renders one pass with the GIL released, and hands the image to the client. While the hand
moves, a pass is small and coarse (fewer pixels, a longer ray step) so the image follows it;
when the hand stops, passes go on at full size into the running average until the client's
pass target, and the last one travels as PNG. A request that arrives while a pass runs cuts
that pass short; frames a slow page has not taken yet are replaced by newer ones.
"""

import dataclasses
import itertools
import math
import threading
import time

import numpy as np

from .. import RENDERERS
from ..presets import canonical_name, preset_for_volume
from . import DEFAULT_PASSES, encode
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


@dataclasses.dataclass
class View:
    """What one page shows. Angles in degrees; level and width as in ``presets.shifted_nodes``."""
    azimuth: float = 0.0
    elevation: float = 0.0
    zoom: float = 1.25
    preset: str = "CT-Bone"
    level: float = 0.0
    width: float = 1.0
    renderer: str = "raycasting"
    size: tuple = (800, 600)
    interactive: bool = False

    def public(self):
        return {"azimuth": round(self.azimuth, 3), "elevation": round(self.elevation, 3), "zoom": round(self.zoom, 4),
                "preset": self.preset, "level": round(self.level, 4), "width": round(self.width, 4),
                "renderer": self.renderer}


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


class RenderLoop:
    """Owns the module (``core``) once the volume is loaded; ``start()`` runs the thread."""

    def __init__(self, core, passes=None, initial=None):
        self.core = core
        self.passes = dict(DEFAULT_PASSES, **(passes or {}))
        self.info = core.volume_info()
        self.views = named_views(core.view_rotation)
        self.turntable = Turntable(self.views)
        self._anterior = np.asarray(core.view_rotation("anterior"), float)
        self.initial = initial or View()
        self._clients = {}
        self._ids = itertools.count(1)
        self._lock = threading.Condition()
        self._running = False
        self._thread = None
        self._current = None      # the client whose pass runs now
        self._current_interactive = False
        self._applied = {}        # what the scene shows now, part by part
        self._ms_per_pixel = {}   # by renderer, from passes under the hand
        self.stats = {"passes": 0, "frames": 0, "cancelled": 0, "errors": 0}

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
            current = self._current is client
        if current:
            self.core.cancel_pass()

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
            if "view" in changes:
                view.azimuth, view.elevation = self.views[changes.pop("view")]
            if "preset" in changes:
                view.preset = canonical_name(changes.pop("preset"))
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
                client = None
                while self._running and client is None:
                    client = self._pick()
                    if client is None:
                        self._lock.wait(IDLE_AFTER)
                if not self._running:
                    return
                view = dataclasses.replace(client.view)
                version, seq = client.version, client.seq
                fresh = client.rendered_version != version
                self._current = client
                self._current_interactive = view.interactive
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

    def _pass(self, client, view, version, seq, fresh):
        interactive = view.interactive
        size = view.size
        if interactive:
            size = coarse_size(size, self._ms_per_pixel.get(view.renderer, 0.0))
        step = INTERACTIVE_STEP_SCALE if interactive else 1.0
        if fresh or self._applied.get("client") is not client:
            self._apply(view, size, step)
            self._applied["client"] = client
            passes_before = 0
        else:
            passes_before = client.passes
        result = self.core.render_passes(1)
        if result.get("cancelled"):
            self.stats["cancelled"] += 1
            self._applied.pop("client", None)   # the average starts again
            return
        if not result.get("ok"):
            raise RuntimeError("the pass failed (see the log)")
        self.stats["passes"] += 1
        if interactive:
            rate = result["ms"] / (size[0] * size[1])
            old = self._ms_per_pixel.get(view.renderer)
            self._ms_per_pixel[view.renderer] = rate if old is None else 0.7 * old + 0.3 * rate
        elif view.renderer not in self._ms_per_pixel:
            # A first estimate from a full pass: the coarse ones are cheaper per pixel still.
            self._ms_per_pixel[view.renderer] = result["ms"] / (size[0] * size[1]) / step
        passes = result["passes"]
        target = self._target(client)
        with self._lock:
            stale = client.version != version or client.ident not in self._clients
            client.rendered_version = version
            client.passes = passes if not stale else 0
        if stale:
            return
        final = passes >= target and not interactive
        now = time.monotonic()
        if not (interactive or final or passes_before == 0 or now - client.last_frame_at >= REFINE_FRAME_INTERVAL):
            return
        client.last_frame_at = now
        image = self.core.get_final_result_uchar4_buffer()
        payload = encode.png(image) if final else encode.jpeg(image, quality=75 if interactive else 90)
        header = {"type": "frame", "seq": seq, "passes": passes, "target": target, "ms": round(result["ms"], 2),
                  "width": int(image.shape[1]), "height": int(image.shape[0]), "format": "png" if final else "jpeg",
                  "final": final, "interactive": interactive, "view": view.public()}
        self.stats["frames"] += 1
        client.deliver(header, payload)

    def _apply(self, view, size, step):
        """Brings the scene to ``view`` at film ``size`` and ray ``step`` scale, calling only
        what changed since the last client's view."""
        core, applied = self.core, self._applied
        if applied.get("renderer") != view.renderer:
            description = core.scene_description()
            description["visualizer"]["rendererType"] = _RENDERER_TYPE[view.renderer]
            if not core.apply_scene_description(description):
                raise RuntimeError(f"could not switch to the {view.renderer} renderer")
            applied.clear()
            applied["renderer"] = view.renderer
        window = (view.preset, view.level, view.width)
        if applied.get("window") != window:
            if not self._apply_text(preset_for_volume(view.preset, self.info, level=view.level, width=view.width)):
                raise RuntimeError(f"could not apply the preset {view.preset}")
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
        # Every call above starts a new average; a view that needs none of them (another page
        # showing the same) goes on with the average there is.

    def _apply_text(self, text):
        from .. import _apply_text

        return _apply_text(text, self.core)

    def _send_error(self, client, message):
        try:
            client.deliver({"type": "error", "message": message}, None)
        except Exception:
            pass

