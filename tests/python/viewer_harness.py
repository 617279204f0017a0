"""A `zendral view` server in its own process, for the viewer's tests (the module's one scene
stays out of the test process), and the frames it sends."""

import json
import os
import pathlib
import re
import signal
import struct
import subprocess
import sys
import time
import urllib.request

ADDRESS = re.compile(r"http://127\.0\.0\.1:(\d+)/")


class ViewerServer:
    def __init__(self, series, cwd, *options):
        match = None
        # The console's warnings go to a file: a pipe nobody reads could fill and stop the server.
        self.stderr_path = pathlib.Path(cwd) / "viewer-stderr.txt"
        self._stderr = open(self.stderr_path, "w")
        self.process = subprocess.Popen(
            [sys.executable, "-m", "pyzendral", "view", str(series), "--no-browser", "--port", "0", *options],
            cwd=cwd, stdout=subprocess.PIPE, stderr=self._stderr, text=True,
            env=dict(os.environ, PYTHONUNBUFFERED="1"))
        lines = []
        for line in self.process.stdout:   # the address comes after any line the load prints
            lines.append(line)
            match = ADDRESS.search(line)
            if match is not None or len(lines) > 20:
                break
        if match is None:
            self.process.kill()
            self.process.wait()
            raise RuntimeError(f"no address from the viewer: {lines!r} {self.stderr_path.read_text()}")
        self.port = int(match.group(1))
        self.url = f"http://127.0.0.1:{self.port}/"
        self.ws_url = f"ws://127.0.0.1:{self.port}/ws"
        self._wait_until_listening()

    def _wait_until_listening(self):
        deadline = time.monotonic() + 30
        while True:
            try:
                self.status()
                return
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise
                time.sleep(0.05)

    def get(self, path):
        with urllib.request.urlopen(self.url.rstrip("/") + path, timeout=10) as response:
            return response.status, response.read()

    def status(self):
        return json.loads(self.get("/status")[1])

    def rss_kib(self):
        text = pathlib.Path(f"/proc/{self.process.pid}/status").read_text()
        return int(re.search(r"VmRSS:\s+(\d+)", text).group(1))

    def wait_for(self, predicate, timeout=30, what="the server's status"):
        deadline = time.monotonic() + timeout
        while True:
            status = self.status()
            if predicate(status):
                return status
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}: {status}")
            time.sleep(0.05)

    def stop(self):
        """Ctrl-C, as a user stops it; the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self._stderr.close()
        return self.process.returncode


def unpack_frame(data):
    """(header, image bytes) of a binary frame."""
    length = struct.unpack(">I", data[:4])[0]
    return json.loads(data[4:4 + length]), data[4 + length:]


# --- a real browser: Debian's chromium, headless, driven by Selenium through chromium-driver ---

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def chromium_available():
    return os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)


def chromium(download_dir, size=(800, 600)):
    """Headless Chromium with downloads going to ``download_dir``. As root it needs --no-sandbox;
    background tabs are kept running, as two windows side by side would be."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     f"--window-size={size[0]},{size[1]}", "--disable-background-timer-throttling",
                     "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
                     "--no-first-run", "--no-default-browser-check"):
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"download.default_directory": str(download_dir),
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(download_dir)})
    return driver


def last_header(driver):
    return driver.execute_script("return window.zendral ? window.zendral.lastHeader : null")


def wait_for_frame(driver, predicate=lambda header: header["final"], timeout=60):
    """The page's newest frame header once ``predicate`` holds for it."""
    deadline = time.monotonic() + timeout
    while True:
        header = last_header(driver)
        if header is not None and predicate(header):
            return header
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for a frame; the last: {header}")
        time.sleep(0.05)


def drag(driver, dx, dy, button="left", steps=10, pause=0.03):
    """Drags across the 3-D image from its centre by (dx, dy) pixels in ``steps`` moves."""
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
    from selenium.webdriver.common.actions.mouse_button import MouseButton

    left, top, width, height = driver.execute_script(
        "const r = document.getElementById('image').getBoundingClientRect(); return [r.left, r.top, r.width, r.height]")
    x, y = round(left + width / 2), round(top + height / 2)
    which = MouseButton.LEFT if button == "left" else MouseButton.RIGHT
    actions = ActionBuilder(driver)
    pointer = actions.pointer_action
    pointer.move_to_location(x, y)
    pointer.pointer_down(which)
    for i in range(1, steps + 1):
        pointer.move_to_location(x + round(dx * i / steps), y + round(dy * i / steps))
        pointer.pause(pause)
    pointer.pointer_up(which)
    actions.perform()


def screenshot(driver, element="image"):
    """The browser's screenshot of one element of the page (the 3-D image by default) as an [H, W, 3] array."""
    import io

    import numpy as np
    from PIL import Image

    image = np.asarray(Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB"))
    left, top, right, bottom = driver.execute_script(
        "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
        "return [r.left, r.top, r.right, r.bottom].map(Math.round)", element)
    return image[top:bottom, left:right]


def drag_element(driver, element_id, start, delta, button="left", steps=10, pause=0.03):
    """Drags on an element from ``start`` (pixels from its top left corner) by ``delta`` pixels."""
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
    from selenium.webdriver.common.actions.mouse_button import MouseButton

    left, top = driver.execute_script(
        "const e = document.getElementById(arguments[0]); e.scrollIntoView({block: 'center'});"
        "const r = e.getBoundingClientRect(); return [r.left, r.top]", element_id)
    x, y = left + start[0], top + start[1]
    which = MouseButton.LEFT if button == "left" else MouseButton.RIGHT
    actions = ActionBuilder(driver)
    pointer = actions.pointer_action
    pointer.move_to_location(round(x), round(y))
    pointer.pointer_down(which)
    for i in range(1, steps + 1):
        pointer.move_to_location(round(x + delta[0] * i / steps), round(y + delta[1] * i / steps))
        pointer.pause(pause)
    pointer.pointer_up(which)
    actions.perform()
