"""The viewer's server without a browser: what it accepts from a page, what it refuses, and how
it renders under a flood of requests and after a page goes away."""

import asyncio
import json
import math

import numpy as np
import pytest

pytest.importorskip("starlette")
websockets = pytest.importorskip("websockets")

from pyzendral.viewer.app import MessageError, parse_message  # noqa: E402
from pyzendral.viewer.orientation import Turntable, rotation, wrap  # noqa: E402
from viewer_harness import unpack_frame  # noqa: E402

VIEWS = ("anterior", "posterior", "left", "right", "superior", "inferior")


@pytest.mark.parametrize("text, error", [
    ("not json", "not JSON"),
    ("[1, 2]", "JSON object"),
    ('"drag"', "JSON object"),
    ("{}", "unknown message type"),
    ('{"type": "load", "path": "/etc/passwd"}', "unknown message type 'load'"),
    ('{"type": "preset", "name": "../../etc/passwd"}', "preset: name must be one of"),
    ('{"type": "preset", "name": "CT-Bone", "file": "/etc/passwd"}', "unknown field 'file'"),
    ('{"type": "view", "name": "/tmp"}', "view: name must be one of"),
    ('{"type": "drag", "dx": 0.1}', "missing field 'dy'"),
    ('{"type": "drag", "dx": "0.1", "dy": 0}', "dx must be a finite number"),
    ('{"type": "drag", "dx": NaN, "dy": 0}', "dx must be a finite number"),
    ('{"type": "drag", "dx": Infinity, "dy": 0}', "dx must be a finite number"),
    ('{"type": "drag", "dx": true, "dy": 0}', "dx must be a finite number"),
    ('{"type": "drag", "dx": 1e300, "dy": 0}', "dx must be within"),
    ('{"type": "zoom", "factor": 0}', "factor must be within"),
    ('{"type": "resize", "width": 640.5, "height": 480}', "width must be an integer"),
    ('{"type": "resize", "width": 640, "height": -1}', "height must be within"),
    ('{"type": "idle", "seq": -3}', "must be within"),
    ('{"type": "renderer", "name": {"a": 1}}', "name must be one of"),
    ('{"type": "idle", "pad": "' + "x" * 5000 + '"}', "longer than"),
    ('{"type": "zoom", "factor": ' + "9" * 4000 + "}", "factor must be a finite number"),
    ("[" * 2000 + "]" * 2000, "nested too deep"),
    ('{"type": "movie", "frames": 0, "passes": 8}', "movie: frames must be within 1 and 360"),
    ('{"type": "movie", "frames": 36, "passes": 100000}', "movie: passes must be within 1 and 256"),
    ('{"type": "movie", "frames": 36.5, "passes": 8}', "frames must be an integer"),
    ('{"type": "movie", "frames": 36}', "missing field 'passes'"),
    ('{"type": "movie", "frames": 36, "passes": 8, "output": "/tmp/x.gif"}', "unknown field 'output'"),
    ('{"type": "movie_cancel", "token": "x"}', "unknown field 'token'"),
])
def test_bad_messages_are_refused_with_a_reason(text, error):
    with pytest.raises(MessageError, match=error):
        parse_message(text, VIEWS)


def test_good_messages_are_read_as_sent():
    assert parse_message('{"type": "drag", "dx": 0.25, "dy": -1, "seq": 7}', VIEWS) == (
        "drag", {"dx": 0.25, "dy": -1.0}, 7)
    assert parse_message('{"type": "preset", "name": "ct-lung"}', VIEWS) == ("preset", {"name": "CT-Lung"}, None)
    assert parse_message('{"type": "view", "name": "LEFT"}', VIEWS)[1] == {"name": "left"}


def test_the_turntable_reaches_the_named_views_the_way_the_hand_turns(zdl_initialised):
    """Half a window's drag to the right shows the patient's right side, downwards the head;
    the module's named views are points of the turntable."""
    from pyzendral.viewer.orientation import named_views

    core = zdl_initialised
    views = named_views(core.view_rotation)
    assert set(views) == set(VIEWS)
    anterior = np.reshape(core.view_rotation("anterior"), (3, 3))
    table = Turntable(views)
    for name, (dx, dy) in (("right", (0.5, 0)), ("left", (-0.5, 0)), ("posterior", (1.0, 0))):
        azimuth, elevation = table.drag(0.0, 0.0, dx, dy)
        np.testing.assert_allclose(rotation(anterior, azimuth, elevation), np.reshape(core.view_rotation(name), (3, 3)),
                                   atol=1e-6, err_msg=name)
    # Downwards: the head comes towards the viewer (superior, turned about the line of sight).
    azimuth, elevation = table.drag(0.0, 0.0, 0.0, 0.5)
    head_up = rotation(anterior, azimuth, elevation) @ np.array([0.0, 0.0, 1.0])   # LPS: +z is superior
    assert head_up[2] == pytest.approx(-1.0, abs=1e-6)   # towards the viewer (world z points away)
    assert {table.drag(0.0, 0.0, 0.0, d)[1] for d in (-3.0, 3.0)} == {-90.0, 90.0}   # no tilt past the poles
    assert wrap(190.0) == pytest.approx(-170.0)


async def _frame(ws, timeout=30):
    """The next frame, skipping text messages."""
    while True:
        message = await asyncio.wait_for(ws.recv(), timeout)
        if isinstance(message, bytes):
            return unpack_frame(message)


async def _final_frame(ws, timeout=30):
    while True:
        header, image = await _frame(ws, timeout)
        if header["final"]:
            return header, image


async def _connect(server, **options):
    ws = await websockets.connect(server.ws_url, max_size=2**24, **options)
    hello = json.loads(await ws.recv())
    assert hello["type"] == "hello"
    await ws.send(json.dumps({"type": "resize", "width": 256, "height": 192}))
    return ws, hello


def test_hostile_messages_get_errors_and_the_page_keeps_working(viewer_server):
    async def scenario():
        ws, hello = await _connect(viewer_server)
        assert hello["title"] == "phantom" and "path" not in json.dumps(hello)
        header, image = await _final_frame(ws)
        assert (header["width"], header["height"]) == (256, 192) and image[:8] == b"\x89PNG\r\n\x1a\n"
        bad = ["{", "null", json.dumps({"type": "load", "path": "/etc/passwd"}),
               json.dumps({"type": "preset", "name": "/work/shared/data"}),
               json.dumps({"type": "drag", "dx": 1, "dy": 0, "path": "../x"}), "\u0000" * 100]
        for text in bad:
            await ws.send(text)
        await ws.send(b"\x00\xff binary")
        errors = []
        while len(errors) < len(bad) + 1:
            message = await asyncio.wait_for(ws.recv(), 10)
            if isinstance(message, str):
                reply = json.loads(message)
                assert reply["type"] == "error"
                errors.append(reply["message"])
        assert any("bytes" in e for e in errors) and any("unknown message type 'load'" in e for e in errors)
        # Nothing changed; a good request still gets its frame.
        await ws.send(json.dumps({"type": "drag", "dx": 0.25, "dy": 0, "seq": 1}))
        header, _ = await _frame(ws)
        assert header["seq"] == 1 and header["interactive"] and header["view"]["azimuth"] == pytest.approx(45.0)
        await ws.close()
        # A message beyond the size limit ends that connection only.
        ws, _ = await _connect(viewer_server)
        await ws.send("x" * 200_000)
        with pytest.raises(websockets.ConnectionClosed):
            for _ in range(100):
                await asyncio.wait_for(ws.recv(), 10)
        ws, _ = await _connect(viewer_server)
        await _final_frame(ws)
        await ws.close()

    asyncio.run(scenario())
    assert viewer_server.status()["errors"] == 0


def test_only_the_page_and_its_files_are_served(viewer_server):
    import urllib.error

    assert viewer_server.get("/")[0] == 200
    assert b"viewer.js" in viewer_server.get("/")[1]
    for path in ("/static/../server.py", "/static/%2e%2e/server.py", "/../../etc/passwd", "/ws/../status/..",
                 "/Save/zendral-view.log", "/static/viewer.js/../../app.py", "/movie/", "/movie/guessed-token",
                 "/movie/../status"):
        with pytest.raises(urllib.error.HTTPError) as error:
            viewer_server.get(path)
        assert error.value.code == 404, path
    # A page elsewhere whose name resolves here (DNS rebinding) is not served.
    import urllib.request

    request = urllib.request.Request(viewer_server.url, headers={"Host": f"attacker.example:{viewer_server.port}"})
    with pytest.raises(urllib.error.HTTPError) as error:
        urllib.request.urlopen(request, timeout=10)
    assert error.value.code == 400


def test_a_page_from_another_site_cannot_connect(viewer_server):
    async def scenario():
        with pytest.raises(websockets.InvalidStatus):
            await websockets.connect(viewer_server.ws_url, origin="http://example.com")
        with pytest.raises(websockets.InvalidStatus):   # rebinding: its own name, its own origin
            await websockets.connect(viewer_server.ws_url, origin=f"http://evil.example:{viewer_server.port}",
                                     additional_headers={"Host": f"evil.example:{viewer_server.port}"})
        ws, _ = await _connect(viewer_server, origin=viewer_server.url.rstrip("/"))
        await ws.close()

    asyncio.run(scenario())
    assert viewer_server.status()["rejected"] >= 1


async def _movie_news(ws, state, timeout=120):
    """The page's next movie message in ``state``, skipping frames; errors on the way are returned
    too, as (message, errors)."""
    errors = []
    while True:
        message = await asyncio.wait_for(ws.recv(), timeout)
        if isinstance(message, bytes):
            continue
        reply = json.loads(message)
        if reply["type"] == "error":
            errors.append(reply["message"])
        elif reply["type"] == "movie" and reply["state"] == state:
            return reply, errors


def test_a_movie_renders_between_the_pages_requests_and_is_fetched_once(viewer_server):
    import io
    import urllib.error

    from PIL import Image

    async def scenario():
        ws, hello = await _connect(viewer_server)
        assert hello["movie"]["frames"] == 36 and hello["movie"]["passes"] == 8
        await _final_frame(ws)
        await ws.send(json.dumps({"type": "movie", "frames": 2, "passes": 1}))
        done, _ = await _movie_news(ws, "done")
        assert (done["done"], done["frames"], done["width"], done["height"]) == (2, 2, 256, 192)
        status, data = viewer_server.get(done["url"])
        with Image.open(io.BytesIO(data)) as gif:
            assert status == 200 and gif.format == "GIF" and gif.n_frames == 2 and gif.size == (256, 192)
        with pytest.raises(urllib.error.HTTPError) as error:   # once only
            viewer_server.get(done["url"])
        assert error.value.code == 404 and viewer_server.status()["movies_held"] == 0

        # A long movie waits for the page: a drag is answered while it runs; a second movie is
        # refused until it ends; cancelling ends it.
        await ws.send(json.dumps({"type": "movie", "frames": 300, "passes": 8}))
        await _movie_news(ws, "rendering")
        await ws.send(json.dumps({"type": "drag", "dx": 0.25, "dy": 0, "seq": 9}))
        while True:
            header, _ = await _frame(ws)
            if header["seq"] == 9:
                break
        assert header["interactive"] and header["view"]["azimuth"] == pytest.approx(45.0)
        assert viewer_server.status()["movie_frames"] < 2 + 300
        await ws.send(json.dumps({"type": "movie", "frames": 2, "passes": 1}))
        await ws.send(json.dumps({"type": "movie_cancel"}))
        cancelled, errors = await _movie_news(ws, "cancelled")
        assert any("movie: one is being made" in e for e in errors), errors
        assert 1 <= cancelled["done"] < 300
        stopped = viewer_server.status()["movie_frames"]
        await _final_frame(ws)   # the page refines on; no frame of the movie is rendered any more
        await asyncio.sleep(0.5)
        assert viewer_server.status()["movie_frames"] == stopped

        # A GIF its page never fetched goes with the page.
        await ws.send(json.dumps({"type": "movie", "frames": 1, "passes": 1}))
        await _movie_news(ws, "done")
        assert viewer_server.status()["movies_held"] == 1
        await ws.close()

    asyncio.run(scenario())
    viewer_server.wait_for(lambda s: s["clients"] == 0 and s["movies_held"] == 0)


def test_a_flood_of_camera_updates_drops_frames_not_requests(viewer_server):
    """Thousands of drags, sent faster than any pass: the render follows the newest, the final
    view is the sum of them all, and the server's memory does not grow with the flood."""
    count, dx = 3000, 0.001

    async def scenario():
        ws, _ = await _connect(viewer_server)
        await _final_frame(ws)
        before = viewer_server.status()
        rss = [viewer_server.rss_kib()]
        for n in range(1, count + 1):
            await ws.send(json.dumps({"type": "drag", "dx": dx, "dy": 0, "seq": n}))
            if n % 500 == 0:
                rss.append(viewer_server.rss_kib())
        await ws.send(json.dumps({"type": "idle", "seq": count + 1}))
        while True:
            header, _ = await _final_frame(ws)
            if header["seq"] == count + 1:
                break
        after = viewer_server.status()
        rss.append(viewer_server.rss_kib())
        await ws.close()
        return header, before, after, rss

    header, before, after, rss = asyncio.run(scenario())
    assert header["view"]["azimuth"] == pytest.approx(wrap(count * dx * 180.0), abs=1e-3)
    assert after["passes"] - before["passes"] < count / 3, (before, after)
    # Flat: the flood holds no queue of frames or requests (a few MiB of allocator noise allowed).
    assert max(rss) - rss[0] < 48 * 1024, rss


def test_a_closed_page_stops_the_renders(viewer_server):
    async def scenario():
        ws, _ = await _connect(viewer_server)
        await ws.send(json.dumps({"type": "renderer", "name": "realistic"}))
        await ws.send(json.dumps({"type": "resize", "width": 640, "height": 480}))
        while True:   # refining: far from the final pass when the page goes
            header, _ = await _frame(ws)
            if header["view"]["renderer"] == "realistic" and header["passes"] >= 2:
                break
        await ws.close()

    viewer_server.wait_for(lambda s: s["clients"] == 0)
    asyncio.run(scenario())
    stopped = viewer_server.wait_for(lambda s: s["clients"] == 0)
    import time
    time.sleep(1.0)
    assert viewer_server.status()["passes"] - stopped["passes"] <= 1


@pytest.mark.parametrize("args, message", [
    (["{missing}"], "input not found"),
    (["{series}", "--port", "70000"], "--port must be within 0 and 65535"),
    (["{series}", "--passes", "0"], "--passes must be a positive integer"),
    (["{series}", "--preset", "CT-Nothing"], "invalid choice"),
])
def test_bad_command_lines_end_in_one_line(tmp_path, viewer_series, args, message):
    from conftest import zendral

    args = [a.format(missing=tmp_path / "missing", series=viewer_series) for a in args]
    status, out, err = zendral(tmp_path, "view", *args, "--no-browser")
    assert status == 2 and message in err and len(err.strip().splitlines()) == 1, err
