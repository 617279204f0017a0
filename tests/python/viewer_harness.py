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
        self.process = subprocess.Popen(
            [sys.executable, "-m", "pyzendral", "view", str(series), "--no-browser", "--port", "0", *options],
            cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, PYTHONUNBUFFERED="1"))
        line = self.process.stdout.readline()
        match = ADDRESS.search(line)
        if match is None:
            self.process.kill()
            raise RuntimeError(f"no address from the viewer: {line!r} {self.process.stderr.read()}")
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
        self.process.stderr.close()
        return self.process.returncode


def unpack_frame(data):
    """(header, image bytes) of a binary frame."""
    length = struct.unpack(">I", data[:4])[0]
    return json.loads(data[4:4 + length]), data[4 + length:]
