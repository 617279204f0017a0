"""A page's turntable movie (the panel's Movie button): the page's view turned a whole turn about the
patient's head-foot axis, written as a GIF.

The render thread renders it in slices: one frame whenever no page waits for a pass (no request
pending, every page at its pass target), so a request never waits for more than the pass in flight,
which it cuts short (the frame is rendered again later). The frames go through the module calls of
``pyzendral.movie`` (``orbit_poses``, ``render_pose``) and are kept compressed; the GIF is encoded on a
thread of its own, since that needs no module call. The job reports to the page with messages of type
"movie": its state ("waiting", "rendering", "encoding", "done", "failed" or "cancelled"), frames done
and frames in all, and when done the GIF's bytes, which the app serves once from an unguessable URL.
"""

import pathlib
import tempfile
import threading

from ..movie import GifWriter

MAX_FRAMES = 360
MAX_PASSES = 256
DEFAULT_FRAMES = 36
DEFAULT_PASSES = 8
# The movie's longer side at most, and the shorter at least (the module's smallest film).
MAX_SIDE = 512
MIN_SIDE = 64
# A whole turn lasts this long, at most this many frames a second.
TURN_SECONDS = 4.0
MAX_FPS = 30.0


def movie_size(size):
    """The page's image size scaled down to ``MAX_SIDE`` on its longer side, its shape kept."""
    width, height = size
    scale = min(1.0, MAX_SIDE / max(width, height))
    return tuple(max(MIN_SIDE, min(MAX_SIDE, int(round(side * scale)))) for side in (width, height))


class MovieJob:
    """One page's movie of ``view`` (a copy of the page's view when asked). ``report(message, data)``
    is called with each change of state, on the render thread or the encoder's; ``data`` is the GIF's
    bytes with the "done" message."""

    def __init__(self, client, view, frames, passes, report, turn=360.0):
        self.client, self.view = client, view
        self.frames, self.passes, self.turn = frames, passes, turn
        self.size = movie_size(view.size)
        self.poses = None      # made on the first frame, from the camera that frames the view
        self.done = 0
        self.cancelled = False
        self._report = report
        self._writer = GifWriter(None, min(MAX_FPS, max(1.0, frames / TURN_SECONDS)))
        self.report("waiting")

    def report(self, state, data=None, **extra):
        message = {"type": "movie", "state": state, "done": self.done, "frames": self.frames,
                   "width": self.size[0], "height": self.size[1], **extra}
        try:
            self._report(message, data)
        except Exception:
            pass   # the page has gone: nothing to tell

    def add(self, rgba):
        """A rendered frame (H x W x 4); True when it was the last."""
        self._writer.add(rgba[..., :3])
        self.done += 1
        last = self.done == self.frames
        self.report("encoding" if last else "rendering")
        return last

    def cancel(self, state="cancelled", message=None):
        self.cancelled = True
        self._writer.abort()
        self.report(state, **({} if message is None else {"message": message}))

    def finish(self):
        """Encodes the GIF on a thread of its own and reports it."""
        threading.Thread(target=self._encode, name="zendral-movie-gif", daemon=True).start()

    def _encode(self):
        try:
            with tempfile.TemporaryDirectory(prefix="zendral-movie-") as folder:
                self._writer.path = pathlib.Path(folder) / "turntable.gif"
                self._writer.close()
                data = self._writer.path.read_bytes()
        except (OSError, ValueError, MemoryError) as error:
            self.report("failed", message=f"movie: the GIF could not be written ({type(error).__name__})")
            return
        finally:
            self._writer.abort()   # the compressed frames are no longer needed
        self.report("done", data, bytes=len(data))
