"""A session of the extension module for the object API: ``new_session()``.

With ``pyzendral_core.Session`` (one scene per object, several at once) it is that class. An
older module has only the process-wide scene of its functions: the stand-in below forwards each
method to the module function of the same name, so the object API runs on it with one scene at
a time (a second session takes over the first one's scene).
"""

import atexit
import os
import shutil
import tempfile
import threading

from . import _core
from .log import into_logging

_lock = threading.Lock()
_module_ready = False


def new_session():
    """A fresh session: ``pyzendral_core.Session()``, or the stand-in over the module's own scene."""
    core = _core()
    session_class = getattr(core, "Session", None)
    if session_class is not None:
        with into_logging():
            return session_class()
    initialise_module(core)
    return _ModuleSession(core)


def initialise_module(core):
    """``init()`` once, quietly and without leaving its ``Save/`` folders in the working directory."""
    global _module_ready
    with _lock:
        if _module_ready:
            return
        scratch = tempfile.mkdtemp(prefix="zendral-init-")
        previous = os.getcwd()
        try:
            with into_logging():
                os.chdir(scratch)
                try:
                    core.init()
                finally:
                    os.chdir(previous)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        # The module's objects live until exit; their lines then go to logging, not the console.
        atexit.register(_shut_down_module, core)
        _module_ready = True


def _shut_down_module(core):
    with into_logging():
        core.shutdown()


class _ModuleSession:
    """The module's functions as the methods of a session; ``close()`` releases its scene."""

    def __init__(self, core):
        self._core = core
        self._closed = False

    def __getattr__(self, name):
        if self._closed:
            raise AttributeError(f"the session is closed: {name}")
        return getattr(self._core, name)

    def close(self):
        if not self._closed:
            self._closed = True
            with into_logging():
                self._core.release()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
