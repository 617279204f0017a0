"""The viewer in a real browser (headless Chromium driven by Selenium): what a person sees on the
page after each thing they do, checked on the browser's own screenshots."""

import base64
import time

import numpy as np
import pytest

pytest.importorskip("starlette")
pytest.importorskip("selenium")

from viewer_harness import chromium, chromium_available, drag, last_header, screenshot, wait_for_frame  # noqa: E402

pytestmark = pytest.mark.skipif(not chromium_available(), reason="Debian's chromium and chromium-driver are not "
                                                                 "installed (scripts/setup.sh installs them)")

WINDOW = (920, 520)   # the image beside the side panel about 640 x 480


@pytest.fixture(scope="module")
def downloads(tmp_path_factory):
    return tmp_path_factory.mktemp("downloads")


@pytest.fixture(scope="module")
def browser(viewer_server, downloads):
    driver = chromium(downloads, WINDOW)
    driver.get(viewer_server.url)
    yield driver
    driver.quit()


def _settled(driver, **view):
    """Waits for the final frame of the view with these values; returns its header."""
    def done(header):
        return header["final"] and all(header["view"][k] == pytest.approx(v, abs=1e-3) for k, v in view.items())
    return wait_for_frame(driver, done)


def _coverage(image):
    """The share of pixels the volume covers (the background is black)."""
    return float(np.mean(image.max(axis=2) > 20))


def _chromaticity(image):
    covered = image[image.max(axis=2) > 20].astype(float)
    return covered.sum(axis=0) / covered.sum()


def _difference(a, b):
    return float(np.mean(np.abs(a.astype(float) - b.astype(float))))


def test_the_first_image_arrives_and_a_drag_turns_the_volume(browser):
    first = _settled(browser, azimuth=0.0, elevation=0.0)
    assert first["format"] == "png" and (first["width"], first["height"]) == tuple(browser.execute_script(
        "const r = document.getElementById('image').getBoundingClientRect(); return [r.width, r.height]"))
    before = screenshot(browser)
    assert 0.02 < _coverage(before) < 0.9   # the phantom is on the page, not a blank or a full frame

    width = browser.execute_script("return document.getElementById('image').clientWidth")
    drag(browser, width // 4, 0, steps=12)
    header = _settled(browser, azimuth=45.0, elevation=0.0)   # a quarter of the width: 45 degrees
    after = screenshot(browser)
    assert _difference(before, after) > 2.0
    latencies = browser.execute_script("return window.zendral.latencies.raycasting")
    assert latencies, "no image answered the drag's moves"

    browser.find_element("css selector", "button[data-view='left']").click()
    _settled(browser, azimuth=-90.0, elevation=0.0)
    assert _difference(after, screenshot(browser)) > 2.0
    assert header["view"]["renderer"] == "raycasting"


def test_a_preset_changes_the_colours(browser):
    from selenium.webdriver.support.select import Select

    browser.find_element("css selector", "button[data-view='anterior']").click()
    _settled(browser, azimuth=0.0, preset="CT-Bone")
    bone = screenshot(browser)
    Select(browser.find_element("id", "preset")).select_by_value("CT-Soft-Tissue")
    wait_for_frame(browser, lambda h: h["final"] and h["view"]["preset"] == "CT-Soft-Tissue")
    soft = screenshot(browser)
    assert np.abs(_chromaticity(bone) - _chromaticity(soft)).max() > 0.015
    Select(browser.find_element("id", "preset")).select_by_value("CT-Bone")
    wait_for_frame(browser, lambda h: h["final"] and h["view"]["preset"] == "CT-Bone")


def test_the_window_drag_changes_the_opacity(browser):
    before_header = _settled(browser, level=0.0, width=1.0)
    before = screenshot(browser)
    step = browser.execute_script("return document.getElementById('image').clientHeight") // 4
    drag(browser, 0, -step, button="right")   # up: a higher level, less of the volume opaque
    header = wait_for_frame(browser, lambda h: h["final"] and h["view"]["level"] > 0.1)
    after = screenshot(browser)
    assert header["view"]["width"] == pytest.approx(1.0) and before_header["view"]["level"] == 0.0
    assert _coverage(after) < _coverage(before) * 0.9 or after.mean() < before.mean() * 0.9
    drag(browser, 0, step, button="right")   # back down
    wait_for_frame(browser, lambda h: h["final"] and abs(h["view"]["level"]) < 1e-6)


def test_save_writes_the_last_frame_as_png(browser, downloads):
    header = wait_for_frame(browser)
    shown = base64.b64decode(browser.execute_async_script(
        "const done = arguments[0]; const reader = new FileReader();"
        "reader.onload = () => done(reader.result.split(',')[1]); reader.readAsDataURL(window.zendral.lastBlob);"))
    browser.find_element("id", "save").click()
    deadline = time.monotonic() + 20
    while not list(downloads.glob("zendral-*.png")) and time.monotonic() < deadline:
        time.sleep(0.05)
    saved = list(downloads.glob("zendral-*.png"))
    assert len(saved) == 1, list(downloads.iterdir())
    assert saved[0].read_bytes() == shown
    assert shown[:8] == b"\x89PNG\r\n\x1a\n" and header["format"] == "png"
    # And that frame is the image on the page.
    import io

    from PIL import Image

    image = np.asarray(Image.open(io.BytesIO(shown)).convert("RGB"))
    page = screenshot(browser)
    rows = image.shape[0] - page.shape[0]   # the rows under the tool bar
    assert _difference(image[rows:], page) < 3.0


def test_two_tabs_each_have_their_own_view(browser, viewer_server):
    first_tab = browser.current_window_handle
    first = wait_for_frame(browser)
    browser.switch_to.new_window("tab")
    browser.get(viewer_server.url)
    second_tab = browser.current_window_handle
    wait_for_frame(browser)
    viewer_server.wait_for(lambda s: s["clients"] == 2)
    drag(browser, -browser.execute_script("return document.getElementById('image').clientWidth") // 2, 0)
    turned = wait_for_frame(browser, lambda h: h["final"] and h["view"]["azimuth"] != first["view"]["azimuth"])
    browser.switch_to.window(first_tab)
    assert last_header(browser)["view"] == first["view"]
    drag(browser, 0, browser.execute_script("return document.getElementById('image').clientHeight") // 8)
    tilted = wait_for_frame(browser, lambda h: h["final"] and h["view"]["elevation"] != 0)
    assert tilted["view"]["azimuth"] == first["view"]["azimuth"]
    browser.switch_to.window(second_tab)
    assert last_header(browser)["view"] == turned["view"]

    # The second tab starts a long render and is closed: the renders stop.
    from selenium.webdriver.support.select import Select

    Select(browser.find_element("id", "renderer")).select_by_value("realistic")
    wait_for_frame(browser, lambda h: h["view"]["renderer"] == "realistic" and 1 <= h["passes"] < h["target"])
    browser.close()
    browser.switch_to.window(first_tab)
    stopped = viewer_server.wait_for(lambda s: s["clients"] == 1)
    time.sleep(1.0)
    assert viewer_server.status()["passes"] - stopped["passes"] <= 1
    assert last_header(browser)["view"] == tilted["view"]


def _png_of(driver, blob_expression):
    """The bytes of a Blob the page holds."""
    return base64.b64decode(driver.execute_async_script(
        "const done = arguments[0]; const reader = new FileReader();"
        "reader.onload = () => done(reader.result.split(',')[1]); reader.readAsDataURL(" + blob_expression + ");"))


def test_movie_gives_a_turntable_gif_of_the_view_shown_and_leaves_the_view_alone(browser):
    import io

    from PIL import Image, ImageSequence

    browser.find_element("css selector", "button[data-view='anterior']").click()
    _settled(browser, azimuth=0.0, elevation=0.0)
    drag(browser, 0, browser.execute_script("return document.getElementById('image').clientHeight") // 10)
    header = wait_for_frame(browser, lambda h: h["final"] and h["view"]["elevation"] != 0)
    shown = np.asarray(Image.open(io.BytesIO(_png_of(browser, "window.zendral.lastBlob"))).convert("RGB"))

    frames = browser.find_element("id", "movie-frames")
    frames.clear()
    frames.send_keys("4")
    browser.find_element("id", "movie").click()
    deadline = time.monotonic() + 180
    while browser.execute_script("return window.zendral.movie.blob === null"):
        assert time.monotonic() < deadline, browser.execute_script("return window.zendral.movie")
        assert browser.execute_script("return window.zendral.movie.state") not in ("failed", "cancelled")
        time.sleep(0.1)
    assert browser.find_element("id", "movie-link").get_attribute("download").endswith(".gif")
    with Image.open(io.BytesIO(_png_of(browser, "window.zendral.movie.blob"))) as gif:
        movie = [np.asarray(frame.convert("RGB")) for frame in ImageSequence.Iterator(gif)]
    assert len(movie) == 4
    # The page's image at most 512 pixels on its longer side, its shape kept.
    scale = min(1.0, 512 / max(header["width"], header["height"]))
    assert movie[0].shape[:2] == (round(header["height"] * scale), round(header["width"] * scale))
    page = np.asarray(Image.fromarray(shown).resize(movie[0].shape[1::-1], Image.LANCZOS))
    turned = [_difference(frame, page) for frame in movie]
    assert turned[0] < 4.0 and min(turned[1:]) > 2 * turned[0], turned   # the view shown, then turning

    # The page was left as it was: no frame came meanwhile, and the view renders as before.
    assert last_header(browser) == header
    drag(browser, 0, 0, steps=1)   # a press without a move: the same view rendered again
    again = wait_for_frame(browser, lambda h: h["final"] and h["seq"] > header["seq"])
    assert again["view"] == header["view"] and (again["width"], again["height"]) == (header["width"], header["height"])
    redrawn = np.asarray(Image.open(io.BytesIO(_png_of(browser, "window.zendral.lastBlob"))).convert("RGB"))
    assert _difference(redrawn, shown) < 4.0
