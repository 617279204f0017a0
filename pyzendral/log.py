"""The core's log lines in Python's :mod:`logging`, under the logger ``zendral``.

Inside :func:`into_logging` every line the C++ core writes (and the device list that
``init()`` prints) becomes a :class:`logging.LogRecord` instead of a coloured console line.
Each record carries the core's own location and label::

    record.core_level   "Error", "Warning" or "Info"
    record.core_file    the C++ source file (also record.pathname / record.filename)
    record.core_line    its line (also record.lineno)

Levels: Error -> ERROR, Warning -> WARNING, Info -> INFO, except the object lifecycle lines
("Create Film Object", "Destroy Camera Object", "Init Filter Object", ...) -> DEBUG. On a
machine without a CUDA device, ``init()`` logs one INFO record, "no CUDA device: rendering on
the CPU with N threads".

Only warnings and errors show by default: while the application has configured no logging
handler, they go to standard error as ``zendral: warning: ...`` (the way SimpleITK and VTK
show theirs); once it has (``logging.basicConfig``, a handler on ``zendral`` or the root
logger), records go only where it says. ``set_log_level("INFO")`` (or
``logging.getLogger("zendral").setLevel``) shows more.

Outside :func:`into_logging` the module's functions write the console lines they always have.
"""

from __future__ import annotations

import contextlib
import logging
import os
import re
import sys
import threading
from typing import Iterator

__all__ = ["LOGGER_NAME", "into_logging", "set_log_level", "record_level", "LogFile"]

LOGGER_NAME = "zendral"
logger = logging.getLogger(LOGGER_NAME)

_LEVELS = {"Error": logging.ERROR, "Warning": logging.WARNING, "Info": logging.INFO}
# Objects announcing their creation, initialisation and destruction: noise for a user.
_LIFECYCLE = re.compile(r"(?:Create|Destroy|Init|Initialize) .+ Objects?")


def record_level(core_level: str, message: str) -> int:
    """The :mod:`logging` level of a core line with this label ("Error", "Warning", "Info") and message."""
    level = _LEVELS.get(core_level, logging.INFO)
    if level == logging.INFO and _LIFECYCLE.fullmatch(message):
        return logging.DEBUG
    return level


def _emit(core_level: str, message: str, file: str, line: int) -> None:
    message = message.rstrip("\n")
    level = record_level(core_level, message)
    if not logger.isEnabledFor(level):
        return
    record = logger.makeRecord(LOGGER_NAME, level, file, line, message, (), None,
                               extra={"core_level": core_level, "core_file": file, "core_line": line})
    logger.handle(record)


class _UntilConfigured(logging.StreamHandler):
    """Standard error, for as long as the application has set no handler of its own (like
    :data:`logging.lastResort`, but following the ``zendral`` logger's level, so that
    ``set_log_level("INFO")`` shows INFO records without any other set-up)."""

    def __init__(self):
        super().__init__()
        self.setFormatter(logging.Formatter("zendral: %(levelname_lower)s: %(message)s"))

    @property
    def stream(self):
        return sys.stderr  # the one in place when the record comes (pytest and notebooks swap it)

    @stream.setter
    def stream(self, _value):
        pass

    def emit(self, record):
        if _configured_elsewhere(self):
            return
        record.levelname_lower = record.levelname.lower()
        super().emit(record)


class LogFile(logging.FileHandler):
    """Every record, as the core labels it ("Info: ... in FILE at line N"), in a file: a copy kept
    beside the console, so the records still show where they would without it."""

    def __init__(self, path: str | os.PathLike[str]) -> None:
        super().__init__(path, mode="w", encoding="utf-8")
        self.setFormatter(_CoreLineFormat())


class _CoreLineFormat(logging.Formatter):
    def format(self, record):
        level = getattr(record, "core_level", None)
        if level is None:
            return f"{record.levelname.capitalize()}: {record.getMessage()}"
        return f"{level}: {record.getMessage()} in {record.core_file} at line {record.core_line}"


def _configured_elsewhere(default):
    current = logger
    while current:
        if any(handler is not default and not isinstance(handler, LogFile) for handler in current.handlers):
            return True
        if not current.propagate:
            return False
        current = current.parent
    return False


_default_handler = _UntilConfigured()
logger.addHandler(_default_handler)


def set_log_level(level: int | str) -> None:
    """Shows the core's records from ``level`` up: a name ("DEBUG", "info", "WARNING", "ERROR") or a number.

    The default is WARNING; "DEBUG" adds the objects' lifecycle lines.
    """
    if isinstance(level, str):
        number = logging.getLevelName(level.strip().upper())
        if not isinstance(number, int):
            raise ValueError(f"unknown log level {level!r}; the levels are DEBUG, INFO, WARNING, ERROR and CRITICAL")
        level = number
    elif not isinstance(level, int) or isinstance(level, bool):
        raise TypeError(f"the log level must be a name such as 'INFO' or a number, not {type(level).__name__}")
    logger.setLevel(level)


_lock = threading.Lock()
_depth = 0
_previous = None


@contextlib.contextmanager
def into_logging() -> Iterator[logging.Logger]:
    """Within the block, the core's lines go to the ``zendral`` logger instead of the console.

    The core has one log for the whole process: blocks may nest and overlap across threads,
    and the console comes back when the last one ends.
    """
    import pyzendral_core

    global _depth, _previous
    with _lock:
        if _depth == 0:
            _previous = pyzendral_core.set_log_handler(_emit)
        _depth += 1
    try:
        yield logger
    finally:
        with _lock:
            _depth -= 1
            if _depth == 0:
                pyzendral_core.set_log_handler(_previous)
                _previous = None
