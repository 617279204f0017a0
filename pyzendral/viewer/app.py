"""The viewer's web app (Starlette): the page, its static files, a status line and the WebSocket
that carries the page's requests in and the frames out.

Requests are JSON text, one object each, checked against ``MESSAGES``: anything else (a path, an
unknown field, a number out of range, bytes, broken JSON) is answered with an error message and
changes nothing. The page names no file: the series is the one given on the command line.

A frame is one binary message: a 4-byte big-endian length, that many bytes of JSON header, then
the JPEG or PNG image.
"""

import asyncio
import collections
import json
import math
import pathlib
import struct
from urllib.parse import urlsplit

from starlette.applications import Starlette
from starlette.middleware import Middleware
from starlette.middleware.trustedhost import TrustedHostMiddleware
from starlette.responses import FileResponse, JSONResponse
from starlette.routing import Mount, Route, WebSocketRoute
from starlette.staticfiles import StaticFiles
from starlette.websockets import WebSocket, WebSocketDisconnect

from .. import RENDERERS
from ..presets import PRESETS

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


_SEQ = _integer(0, 2**53)
_SIDE = _integer(1, 100000)
_FRACTION = _number(-4.0, 4.0)
_FACTOR = _number(0.25, 4.0)

# type: {field: check}; every field is required, "seq" (the page's request number) is optional.
MESSAGES = {
    "resize": {"width": _SIDE, "height": _SIDE},
    "drag": {"dx": _FRACTION, "dy": _FRACTION},
    "zoom": {"factor": _FACTOR},
    "window": {"dlevel": _FRACTION, "dwidth": _FACTOR},
    "idle": {},
    "view": {"name": None},
    "preset": {"name": _choice(PRESETS)},
    "renderer": {"name": _choice(RENDERERS)},
}


def parse_message(text, view_names):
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
    if kind == "view":
        checks["name"] = _choice(view_names)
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
        self.errors = collections.deque(maxlen=MAX_PENDING_ERRORS)
        self.ready = asyncio.Event()
        self.dropped = 0

    def put_frame(self, data):
        if self.frame is not None:
            self.dropped += 1
        self.frame = data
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
    stats = {"connections": 0, "dropped": 0, "rejected": 0}

    async def index(request):
        return FileResponse(STATIC / "index.html", headers={"Cache-Control": "no-store"})

    async def status(request):
        return JSONResponse({"clients": loop.client_count(), **loop.stats, **stats})

    async def send_loop(websocket, outbox):
        while True:
            await outbox.ready.wait()
            outbox.ready.clear()
            while outbox.errors:
                await websocket.send_text(json.dumps({"type": "error", "message": outbox.errors.popleft()}))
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
        await websocket.send_text(json.dumps({
            "type": "hello", "title": title, "presets": list(PRESETS), "views": list(view_names),
            "renderers": list(RENDERERS), "view": client.view.public(), "passes": loop.passes}))
        sender = asyncio.create_task(send_loop(websocket, outbox))
        try:
            while True:
                message = await websocket.receive()
                if message["type"] == "websocket.disconnect":
                    break
                text = message.get("text")
                try:
                    if text is None:
                        raise MessageError("messages must be JSON text, not bytes")
                    kind, fields, seq = parse_message(text, view_names)
                except MessageError as error:
                    outbox.put_error(str(error))
                    continue
                loop.update(client, seq=seq, **changes_for(kind, fields))
        except WebSocketDisconnect:
            pass
        finally:
            loop.remove_client(client)
            stats["dropped"] += outbox.dropped
            sender.cancel()
            try:
                await sender
            except BaseException:
                pass

    routes = [Route("/", index), Route("/status", status), WebSocketRoute("/ws", socket),
              Mount("/static", StaticFiles(directory=STATIC), name="static")]
    middleware = [] if allowed_hosts is None else [Middleware(TrustedHostMiddleware, allowed_hosts=list(allowed_hosts))]
    return Starlette(routes=routes, middleware=middleware)
