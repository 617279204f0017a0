"""The viewer's web app (Starlette): the page, its static files, a status line and the WebSocket
that carries the page's requests in and the frames out.

Requests are JSON text, one object each, checked against ``MESSAGES``: anything else (a path, an
unknown field, a number out of range, bytes, broken JSON) is answered with an error message and
changes nothing. The page names no file: the series is the one given on the command line, and the
environments are those the command line made available.

A frame is one binary message: a 4-byte big-endian length, that many bytes of JSON header, then
the JPEG or PNG image. Slices and the transfer function's file travel as JSON text. A movie's GIF is
fetched once from ``/movie/TOKEN``, the token (unguessable) told to the page that asked for it.
"""

import asyncio
import collections
import json
import math
import pathlib
import secrets
import struct
from urllib.parse import urlsplit

from starlette.applications import Starlette
from starlette.middleware import Middleware
from starlette.middleware.trustedhost import TrustedHostMiddleware
from starlette.responses import FileResponse, JSONResponse, PlainTextResponse, Response
from starlette.routing import Mount, Route, WebSocketRoute
from starlette.staticfiles import StaticFiles
from starlette.websockets import WebSocket, WebSocketDisconnect

from .. import RENDERERS
from ..presets import PRESETS
from . import movie_job
from .render_loop import CLIP_SIDES
from .transfer import MAX_NODES, log_histogram

STATIC = pathlib.Path(__file__).resolve().parent / "static"
# The names a page on this machine reaches a loopback server by. Any other Host header is a page
# elsewhere that had its own name resolved to 127.0.0.1 (DNS rebinding): refused.
LOOPBACK_HOSTS = ("127.0.0.1", "localhost")
MAX_MESSAGE_BYTES = 4096
# Error replies waiting for a slow page beyond this many are dropped, oldest first.
MAX_PENDING_ERRORS = 8


class MessageError(ValueError):
    pass


def _number(low, high):
    def check(value):
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise MessageError("must be a finite number")
        try:
            finite = math.isfinite(value)
        except OverflowError:   # an integer of thousands of digits
            finite = False
        if not finite:
            raise MessageError("must be a finite number")
        if not low <= value <= high:
            raise MessageError(f"must be within {low} and {high}")
        return float(value)
    return check


def _integer(low, high):
    def check(value):
        if isinstance(value, bool) or not isinstance(value, int):
            raise MessageError("must be an integer")
        if not low <= value <= high:
            raise MessageError(f"must be within {low} and {high}")
        return value
    return check


def _choice(names):
    lowered = {name.lower(): name for name in names}

    def check(value):
        if not isinstance(value, str) or value.lower() not in lowered:
            raise MessageError(f"must be one of {', '.join(names)}")
        return lowered[value.lower()]
    return check


def _numbers(count, low, high):
    single = _number(low, high)

    def check(value):
        if not isinstance(value, list) or len(value) != count:
            raise MessageError(f"must be a list of {count} numbers")
        try:
            return tuple(single(v) for v in value)
        except MessageError as error:
            raise MessageError(f"items {error}") from None
    return check


def _crop(value):
    box = _numbers(6, 0.0, 1.0)(value)
    if any(box[i + 3] - box[i] < 0.01 for i in range(3)):
        raise MessageError("must have each upper fraction above its lower one")
    return box


_VALUE = _number(-1e6, 1e6)
_UNIT = _number(0.0, 1.0)


def _nodes(value):
    """The editor's nodes: [value, opacity, r, g, b, density] each, values rising."""
    if not isinstance(value, list) or not 2 <= len(value) <= MAX_NODES:
        raise MessageError(f"must be a list of 2 to {MAX_NODES} nodes")
    nodes = []
    for node in value:
        if not isinstance(node, list) or len(node) != 6:
            raise MessageError("must each be [value, opacity, red, green, blue, density]")
        nodes.append((_VALUE(node[0]), _UNIT(node[1]), _UNIT(node[2]), _UNIT(node[3]), _UNIT(node[4]),
                      _number(0.0, 100.0)(node[5])))
    if any(b[0] <= a[0] for a, b in zip(nodes, nodes[1:])):
        raise MessageError("must have rising values")
    return tuple(nodes)


_SEQ = _integer(0, 2**53)
_SIDE = _integer(1, 100000)
_FRACTION = _number(-4.0, 4.0)
_FACTOR = _number(0.25, 4.0)

# type: {field: check}; every field is required, "seq" (the page's request number) is optional.
# None: a check made for the series and the command line (see ``_dynamic_checks``).
MESSAGES = {
    "resize": {"width": _SIDE, "height": _SIDE},
    "drag": {"dx": _FRACTION, "dy": _FRACTION},
    "pan": {"dx": _FRACTION, "dy": _FRACTION},
    "zoom": {"factor": _FACTOR},
    "window": {"dlevel": _FRACTION, "dwidth": _FACTOR},
    "idle": {},
    "reset": {},
    "view": {"name": None},
    "preset": {"name": None},
    "renderer": {"name": _choice(RENDERERS)},
    "crop": {"box": _crop},
    "clip": {"side": _choice(CLIP_SIDES), "place": _number(-1.0, 1.0)},
    "nodes": {"nodes": _nodes},
    "exposure": {"value": _number(0.0, 0.99)},
    "environment": {"name": None},
    "lights": {"turn": _numbers(2, -360.0, 360.0), "key": _numbers(2, -360.0, 360.0),
               "intensity": _number(0.0, 100.0)},
    "slices": {"point": _numbers(3, -1e5, 1e5), "level": _VALUE, "width": _number(1e-3, 1e6),
               "size": _integer(32, 1024)},
    "export": {},
    "movie": {"frames": _integer(1, movie_job.MAX_FRAMES), "passes": _integer(1, movie_job.MAX_PASSES)},
    "movie_cancel": {},
}


def presets_for(modality):
    """The presets offered for a series of this modality: CT's for CT, MR's for MR, all for others."""
    prefix = {"CT": "CT-", "MR": "MR-"}.get(str(modality).strip().upper())
    names = [name for name in PRESETS if prefix is None or name.startswith(prefix)]
    return tuple(names or PRESETS)


def parse_message(text, view_names, presets=PRESETS, environments=("constant",)):
    """(type, fields, seq) of a page's request, or MessageError saying what is wrong with it."""
    if len(text) > MAX_MESSAGE_BYTES:
        raise MessageError(f"message longer than {MAX_MESSAGE_BYTES} characters")
    try:
        message = json.loads(text)
    except ValueError:
        raise MessageError("message is not JSON") from None
    except RecursionError:
        raise MessageError("message is nested too deep") from None
    if not isinstance(message, dict):
        raise MessageError("message must be a JSON object")
    kind = message.get("type")
    if not isinstance(kind, str) or kind not in MESSAGES:
        raise MessageError(f"unknown message type {str(kind)[:40]!r}; the types are {', '.join(MESSAGES)}")
    checks = dict(MESSAGES[kind])
    if kind in ("view", "preset", "environment"):
        checks["name"] = _choice({"view": view_names, "preset": presets, "environment": environments}[kind])
    unknown = sorted(set(message) - set(checks) - {"type", "seq"})
    if unknown:
        raise MessageError(f"{kind}: unknown field {unknown[0][:40]!r}")
    fields = {}
    for name, check in checks.items():
        if name not in message:
            raise MessageError(f"{kind}: missing field {name!r}")
        try:
            fields[name] = check(message[name])
        except MessageError as error:
            raise MessageError(f"{kind}: {name} {error}") from None
    seq = _SEQ(message["seq"]) if "seq" in message else None
    return kind, fields, seq


def changes_for(kind, fields):
    """The render loop's update for a checked request."""
    if kind == "resize":
        return {"size": (fields["width"], fields["height"])}
    if kind == "drag":
        return {"drag": (fields["dx"], fields["dy"]), "interactive": True}
    if kind == "pan":
        return {"pan_by": (fields["dx"], fields["dy"]), "interactive": True}
    if kind == "reset":
        return {"reset": True, "interactive": False}
    if kind == "crop":
        return {"crop": fields["box"], "interactive": False}
    if kind == "clip":
        return {"clip": (fields["side"], fields["place"]), "interactive": False}
    if kind == "nodes":
        return {"nodes": fields["nodes"], "interactive": False}
    if kind == "exposure":
        return {"exposure": fields["value"], "interactive": False}
    if kind == "environment":
        return {"environment": fields["name"], "interactive": False}
    if kind == "lights":
        return {"turn": fields["turn"], "key": fields["key"], "key_intensity": fields["intensity"],
                "interactive": False}
    if kind == "zoom":
        return {"zoom_by": fields["factor"], "interactive": True}
    if kind == "window":
        return {"window_by": (fields["dlevel"], fields["dwidth"]), "interactive": True}
    if kind == "idle":
        return {"interactive": False}
    if kind == "view":
        return {"view": fields["name"], "interactive": False}
    if kind == "preset":
        return {"preset": fields["name"], "interactive": False}
    return {"renderer": fields["name"], "interactive": False}


def pack_frame(header, payload):
    head = json.dumps(header, separators=(",", ":")).encode()
    return struct.pack(">I", len(head)) + head + payload


class _Outbox:
    """What waits to go to one page: the newest frame only (older ones are dropped) and a few
    error replies. Filled from the render thread through the event loop."""

    def __init__(self):
        self.frame = None
        self.texts = {}           # the newest of each kind of text reply (slices, a file)
        self.errors = collections.deque(maxlen=MAX_PENDING_ERRORS)
        self.ready = asyncio.Event()
        self.dropped = 0

    def put_frame(self, data):
        if self.frame is not None:
            self.dropped += 1
        self.frame = data
        self.ready.set()

    def put_text(self, kind, message):
        self.texts[kind] = message
        self.ready.set()

    def put_error(self, message):
        self.errors.append(message)
        self.ready.set()


def _same_origin(websocket):
    """A page from elsewhere (another site in the same browser) may not drive the viewer."""
    origin = websocket.headers.get("origin")
    if origin is None:
        return True   # not a browser page: a local client
    host = websocket.headers.get("host", "")
    parts = urlsplit(origin)
    return parts.scheme in ("http", "https") and parts.netloc == host


def create_app(loop, title="Zendral", allowed_hosts=LOOPBACK_HOSTS):
    """The app around a started ``RenderLoop``; ``title`` names the series on the page;
    ``allowed_hosts`` the Host names it answers (None: any, for a server listening beyond
    this machine)."""
    view_names = tuple(loop.views)
    modality = loop.info.get("modality", "")
    presets = presets_for(modality)
    environments = tuple(loop.environments)
    stats = {"connections": 0, "dropped": 0, "rejected": 0}
    movies = {}   # token: (client ident, the GIF's bytes), each fetched once
    slicer = {}
    from .slices import box

    low, high = box(loop.info["affine"], loop.info["resolution"])

    def slices(fields):   # on a worker thread
        from .slices import Slicer

        if "slicer" not in slicer:
            array = loop.volume_array()
            if array is None:
                raise MessageError("slices: the volume is not available")
            slicer["slicer"] = Slicer(array, loop.info["affine"], loop.info["intensity_range"][0])
        return json.dumps(slicer["slicer"].slices(fields["point"], fields["level"], fields["width"], fields["size"]),
                          separators=(",", ":"))

    async def answer(kind, fields, client, outbox):
        """The requests answered with text rather than a change of the view."""
        try:
            if kind == "slices":
                outbox.put_text(kind, await asyncio.to_thread(slices, fields))
            else:
                from .transfer import datamapper_text, effective_nodes

                view = client.view
                nodes = effective_nodes(view.preset, view.nodes, loop.info, view.level, view.width)
                outbox.put_text(kind, json.dumps({"type": "transfer_function", "name": view.preset + (
                    "-edited" if view.nodes is not None or (view.level, view.width) != (0.0, 1.0) else ""),
                    "text": datamapper_text(view.preset, nodes, loop.info)}))
        except MessageError as error:
            outbox.put_error(str(error))
        except Exception as error:   # a failed answer must not end the page's connection
            outbox.put_error(f"{kind}: could not be made ({type(error).__name__})")

    async def index(request):
        return FileResponse(STATIC / "index.html", headers={"Cache-Control": "no-store"})

    async def status(request):
        return JSONResponse({"clients": loop.client_count(), **loop.stats, **stats, "movies_held": len(movies)})

    async def movie_file(request):
        token = request.path_params["token"]
        held = movies.get(token) if request.method == "HEAD" else movies.pop(token, None)   # a look spends nothing
        if held is None:
            return PlainTextResponse("Not Found", status_code=404)
        return Response(held[1], media_type="image/gif", headers={
            "Cache-Control": "no-store", "Content-Disposition": 'attachment; filename="zendral-turntable.gif"'})

    def forget_movies(ident):
        for token in [t for t, (owner, _) in movies.items() if owner == ident]:
            del movies[token]

    async def send_loop(websocket, outbox):
        while True:
            await outbox.ready.wait()
            outbox.ready.clear()
            while outbox.errors:
                await websocket.send_text(json.dumps({"type": "error", "message": outbox.errors.popleft()}))
            while outbox.texts:
                await websocket.send_text(outbox.texts.pop(next(iter(outbox.texts))))
            if outbox.frame is not None:
                data, outbox.frame = outbox.frame, None
                await websocket.send_bytes(data)

    async def socket(websocket: WebSocket):
        if not _same_origin(websocket):
            stats["rejected"] += 1
            await websocket.close(code=1008)
            return
        await websocket.accept()
        stats["connections"] += 1
        event_loop = asyncio.get_running_loop()
        outbox = _Outbox()

        def deliver(header, payload):   # on the render thread
            try:
                if payload is None:
                    event_loop.call_soon_threadsafe(outbox.put_error, header.get("message", "error"))
                else:
                    event_loop.call_soon_threadsafe(outbox.put_frame, pack_frame(header, payload))
            except RuntimeError:
                pass   # the event loop has closed: the server is stopping

        client = loop.add_client(deliver)
        connected = [True]

        def publish(message, data):   # on the event loop: a movie's news, its GIF held for one fetch
            if not connected[0]:
                return
            if data is not None:
                forget_movies(client.ident)
                token = secrets.token_urlsafe(32)
                movies[token] = (client.ident, data)
                message = dict(message, url=f"/movie/{token}")
            outbox.put_text("movie", json.dumps(message, separators=(",", ":")))

        def report(message, data=None):   # on the render thread or the movie's encoder
            try:
                event_loop.call_soon_threadsafe(publish, message, data)
            except RuntimeError:
                pass   # the event loop has closed: the server is stopping

        await websocket.send_text(json.dumps({
            "type": "hello", "title": title, "presets": list(presets), "views": list(view_names),
            "renderers": list(RENDERERS), "view": client.view.public(), "passes": loop.passes,
            "modality": modality, "unit": "HU" if modality.strip().upper() == "CT" else "",
            "histogram": log_histogram(loop.info), "environments": list(environments),
            "exposure": loop.default_exposure, "key": list(loop.default_key), "key_intensity": loop.default_key_intensity,
            "tf": loop.transfer_function(client.view), "box": [low.tolist(), high.tolist()],
            "movie": {"frames": movie_job.DEFAULT_FRAMES, "passes": movie_job.DEFAULT_PASSES,
                      "max_frames": movie_job.MAX_FRAMES, "max_passes": movie_job.MAX_PASSES}}))
        sender = asyncio.create_task(send_loop(websocket, outbox))
        pending, worker = {}, None

        async def work():
            while pending:
                kind = next(iter(pending))
                await answer(kind, pending.pop(kind), client, outbox)

        try:
            while True:
                message = await websocket.receive()
                if message["type"] == "websocket.disconnect":
                    break
                text = message.get("text")
                try:
                    if text is None:
                        raise MessageError("messages must be JSON text, not bytes")
                    kind, fields, seq = parse_message(text, view_names, presets, environments)
                except MessageError as error:
                    outbox.put_error(str(error))
                    continue
                if kind == "movie":
                    refusal = loop.start_movie(client, fields["frames"], fields["passes"], report)
                    if refusal is not None:
                        outbox.put_error(refusal)
                    continue
                if kind == "movie_cancel":
                    loop.cancel_movie(client)
                    continue
                if kind in ("slices", "export"):   # answered in turn, the newest request of each kind
                    pending[kind] = fields
                    if worker is None or worker.done():
                        worker = asyncio.create_task(work())
                    continue
                loop.update(client, seq=seq, **changes_for(kind, fields))
        except WebSocketDisconnect:
            pass
        finally:
            connected[0] = False
            loop.remove_client(client)
            forget_movies(client.ident)
            stats["dropped"] += outbox.dropped
            if worker is not None:
                worker.cancel()
            sender.cancel()
            try:
                await sender
            except BaseException:
                pass

    routes = [Route("/", index), Route("/status", status), WebSocketRoute("/ws", socket),
              Route("/movie/{token}", movie_file),
              Mount("/static", StaticFiles(directory=STATIC), name="static")]
    middleware = [] if allowed_hosts is None else [Middleware(TrustedHostMiddleware, allowed_hosts=list(allowed_hosts))]
    return Starlette(routes=routes, middleware=middleware)
