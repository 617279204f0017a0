"""The viewer's workstation controls in a real browser (headless Chromium driven by Selenium): the
crop box, the linked slices, the transfer-function editor, the lights and the denoised realistic
preview, each judged on what the page shows."""

import io

import numpy as np
import pytest

pytest.importorskip("starlette")
pytest.importorskip("selenium")

from viewer_harness import (ViewerServer, chromium, chromium_available, drag, drag_element,  # noqa: E402
                            screenshot, wait_for_frame)

pytestmark = pytest.mark.skipif(not chromium_available(), reason="Debian's chromium and chromium-driver are not "
                                                                 "installed (scripts/setup.sh installs them)")

WINDOW = (1100, 620)
# The realistic renderer's pass target here: enough for a reference, few enough for a test.
PASSES = 24


@pytest.fixture(scope="module")
def server(viewer_series, tmp_path_factory):
    server = ViewerServer(viewer_series, tmp_path_factory.mktemp("workstation"), "--passes", str(PASSES))
    yield server
    assert server.stop() == 0


@pytest.fixture(scope="module")
def browser(server, tmp_path_factory):
    driver = chromium(tmp_path_factory.mktemp("downloads"), WINDOW)
    driver.get(server.url)
    wait_for_frame(driver)
    yield driver
    driver.quit()


def _final(driver, test=lambda view: True):
    return wait_for_frame(driver, lambda h: h["final"] and test(h["view"]), timeout=120)


def _lit(image):
    return image.max(axis=2) > 20


def _set_range(driver, selector, value):
    driver.execute_script("const e = document.querySelector(arguments[0]); e.value = arguments[1];"
                          "e.dispatchEvent(new Event('input'))", selector, value)


def _choose(driver, element_id, value):
    from selenium.webdriver.support.select import Select

    Select(driver.find_element("id", element_id)).select_by_value(value)


def _anterior(driver, renderer="raycasting", preset="CT-Bone"):
    _choose(driver, "renderer", renderer)
    _choose(driver, "preset", preset)
    driver.find_element("css selector", "button[data-view='anterior']").click()
    return _final(driver, lambda v: v["azimuth"] == 0 and v["elevation"] == 0 and v["renderer"] == renderer
                  and v["preset"] == preset and not v["edited"])


def test_cropping_the_patients_left_removes_the_images_right_in_the_anterior_view(browser):
    """The R-L row's upper end is the patient's left, which the anterior view shows on the image's right."""
    _anterior(browser)
    before = screenshot(browser)
    _set_range(browser, ".crop-row[data-axis='0'] input:last-of-type", 500)
    _final(browser, lambda v: v["crop"] == [0, 0, 0, 0.5, 1, 1])
    after = screenshot(browser)

    def sides(image):
        """Lit pixels left and right of the spine (the brightest column): the crop frames the volume
        again, so the image's middle is not a fixed place in the patient."""
        spine = int(np.argmax(image.astype(float).sum(axis=(0, 2))))
        lit = _lit(image)
        return lit[:, : spine - 8].sum(), lit[:, spine + 8:].sum()

    (left_before, right_before), (left_after, right_after) = sides(before), sides(after)
    assert right_before > 1000 and right_after < 0.1 * right_before, (right_before, right_after)
    assert left_after > 0.7 * left_before, (left_before, left_after)
    _set_range(browser, ".crop-row[data-axis='0'] input:last-of-type", 1000)
    _final(browser, lambda v: v["crop"] == [0, 0, 0, 1, 1, 1])


def test_the_clip_plane_moved_to_the_middle_halves_the_visible_extent(browser):
    """Cutting away the patient's left from the middle leaves the image's left half (anterior view)."""
    _anterior(browser)
    before = _lit(screenshot(browser))
    _choose(browser, "clip-side", "left")
    _final(browser, lambda v: v["clip"] == ["left", 0])
    after = _lit(screenshot(browser))
    # Above the orientation cube and the scale bar, which the screenshot holds too.
    top = int(0.7 * before.shape[0])
    before, after = before[:top], after[:top]
    columns_before, columns_after = np.nonzero(before.any(axis=0))[0], np.nonzero(after.any(axis=0))[0]
    extent_before = columns_before.max() - columns_before.min()
    extent_after = columns_after.max() - columns_after.min()
    assert 0.35 * extent_before < extent_after < 0.65 * extent_before, (extent_before, extent_after)
    # The half kept is the patient's right, on the image's left.
    assert columns_after.min() < columns_before.min() + 0.1 * extent_before
    _choose(browser, "clip-side", "off")
    _final(browser, lambda v: v["clip"] == ["off", 0])


def test_a_click_on_a_slice_moves_the_other_slices_crosshairs(browser):
    browser.find_element("id", "show-slices").click()
    try:
        first = _slices(browser, lambda s: True)
        crosshairs = browser.execute_script("return window.zendral.crosshairs")
        # Click on the axial slice 30 pixels right of and 20 below its crosshair: further left (+x) and back (+y).
        fit = browser.execute_script(
            "const c = document.querySelector('canvas[data-plane=axial]'); const p = window.zendral.slices.planes.axial;"
            "const s = Math.min(c.width / p.width, c.height / p.height);"
            "return [c.getBoundingClientRect().left, c.getBoundingClientRect().top,"
            "(c.width - p.width * s) / 2, (c.height - p.height * s) / 2, s, c.width / c.clientWidth]")
        left, top, x0, y0, scale, ratio = fit
        col, row = crosshairs["axial"]
        x, y = (x0 + col * scale) / ratio + 30, (y0 + row * scale) / ratio + 20
        from selenium.webdriver.common.actions.action_builder import ActionBuilder

        actions = ActionBuilder(browser)
        actions.pointer_action.move_to_location(round(left + x), round(top + y)).click()
        actions.perform()
        moved = _slices(browser, lambda s: s["point"] != first["point"])
        after = browser.execute_script("return window.zendral.crosshairs")
        mm = moved["planes"]["axial"]["mm_per_pixel"]
        dx, dy, dz = np.subtract(moved["point"], first["point"])
        assert dx > 0 and dy > 0 and dz == pytest.approx(0.0)
        assert dx == pytest.approx(30 * ratio / scale * mm, rel=0.15) and dy == pytest.approx(20 * ratio / scale * mm, rel=0.15)
        # The coronal slice shows x across and z down; the sagittal one y across and z down.
        assert after["coronal"][0] - crosshairs["coronal"][0] == pytest.approx(dx / mm, abs=0.5)
        assert after["sagittal"][0] - crosshairs["sagittal"][0] == pytest.approx(dy / mm, abs=0.5)
        assert after["coronal"][1] == pytest.approx(crosshairs["coronal"][1])
        assert after["axial"] == pytest.approx([col + 30 * ratio / scale, row + 20 * ratio / scale], abs=1.0)
        assert "HU" in browser.find_element("id", "slice-readout").text
    finally:
        browser.find_element("id", "show-slices").click()


def _slices(driver, test, timeout=30):
    import time

    deadline = time.monotonic() + timeout
    while True:
        slices = driver.execute_script("const s = window.zendral.slices; return s && {point: s.point, planes: "
                                       "Object.fromEntries(Object.entries(s.planes).map(([k, v]) => [k, {mm_per_pixel: "
                                       "v.mm_per_pixel}]))}")
        ready = driver.execute_script("return Object.keys(window.zendral.crosshairs).length === 3")
        if slices and ready and test(slices):
            time.sleep(0.3)   # the three images drawn
            return slices
        assert time.monotonic() < deadline, "no slices came"
        time.sleep(0.05)


def test_dragging_the_first_opacity_node_right_removes_the_soft_tissue(browser):
    _anterior(browser, preset="CT-Soft-Tissue")
    before = _lit(screenshot(browser)).sum()
    nodes = browser.execute_script("return window.zendral.editor.nodes")
    first = next(i for i, n in enumerate(nodes) if n[1] > 0)
    x, y = browser.execute_script("const e = window.zendral.editor; const c = document.getElementById('tf');"
                                  "const [x, y] = e.position(arguments[0]);"
                                  "return [x * c.clientWidth / c.width, y * c.clientHeight / c.height]", first)
    target = browser.execute_script("const e = window.zendral.editor; const c = document.getElementById('tf');"
                                    "return (6 + (400 - e.range[0]) / (e.range[1] - e.range[0]) * (c.width - 12))"
                                    " * c.clientWidth / c.width")   # 400 HU: past soft tissue, short of bone
    drag_element(browser, "tf", (x, y), (target - x, 0))
    _final(browser, lambda v: v["edited"])
    after = _lit(screenshot(browser)).sum()
    edited = browser.execute_script("return window.zendral.editor.nodes")
    assert edited[first][0] == pytest.approx(400, abs=40) and all(n[0] > 300 for n in edited[first:])
    assert after < 0.7 * before, (before, after)
    assert browser.execute_script("return window.zendral.tfWindow")[0] > 200   # the readout's level moved up
    _choose(browser, "preset", "CT-Bone")


def _balance(image):
    """The share of the lit pixels' brightness in the image's left half."""
    grey = image.astype(float).sum(axis=2)
    grey[~_lit(image)] = 0.0
    return grey[:, : grey.shape[1] // 2].sum() / grey.sum()


@pytest.mark.parametrize("turn", [180])
def test_turning_the_environment_half_a_turn_moves_the_lit_side(browser, turn):
    _anterior(browser, renderer="realistic")
    _set_range(browser, "#key-intensity", 0)   # the environment alone lights the volume
    _final(browser, lambda v: v["key_intensity"] == 0)
    before = _balance(screenshot(browser))
    width = browser.execute_script("return document.getElementById('sphere').clientWidth")
    drag_element(browser, "sphere", (10, width / 2), (width * turn / 180, 0), steps=20)
    _final(browser, lambda v: abs(abs(v["turn"][1]) - turn) < 3)
    after = _balance(screenshot(browser))
    # The studio's key box lights one side of the image: turned about the vertical, the other side.
    assert (before - 0.5) * (after - 0.5) < 0 and abs(after - before) > 0.01, (before, after)


def _frame_image(driver, blob="lastBlob"):
    import base64

    from PIL import Image

    data = driver.execute_async_script(
        "const done = arguments[0]; const reader = new FileReader();"
        f"reader.onload = () => done(reader.result.split(',')[1]); reader.readAsDataURL(window.zendral.{blob});")
    return np.asarray(Image.open(io.BytesIO(base64.b64decode(data))).convert("RGB"))


def test_realistic_frames_under_the_hand_are_denoised(browser):
    """A frame shown while the hand turns the volume: denoised, and as close to the converged image of
    that view (scaled to its size) as the bench's rest-state target asks of a still image."""
    pytest.importorskip("pyoidn")
    _anterior(browser, renderer="realistic")
    _set_range(browser, "#key-intensity", 50)
    _final(browser, lambda v: v["key_intensity"] == 5)
    drag(browser, 60, 0, steps=6)
    moving = wait_for_frame(browser, lambda h: h["interactive"], timeout=60)
    assert moving["denoised"] and moving["view"]["renderer"] == "realistic"
    frame = _frame_image(browser, "lastInteractiveBlob")
    azimuth = browser.execute_script("return window.zendral.lastHeader.view.azimuth")
    _final(browser, lambda v: v["azimuth"] == azimuth)
    converged = _frame_image(browser)
    from PIL import Image

    small = np.asarray(Image.fromarray(converged).resize(frame.shape[1::-1], Image.BOX), float)
    relative = ((frame / 255.0 - small / 255.0) ** 2 / ((small / 255.0) ** 2 + 0.01))
    covered = np.abs(small - small[0, 0]).max(axis=2) > 4
    assert relative[covered].mean() < NOISE_LIMIT, relative[covered].mean()


# The relative MSE of the volume's pixels of a denoised frame under the hand (one coarse pass, a longer
# ray step, JPEG) against the converged image scaled to its size: about 0.07 on the phantom here.
NOISE_LIMIT = 0.1
