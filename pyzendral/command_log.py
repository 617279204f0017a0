"""Where the renderer's lines go while a ``zendral`` command runs.

Every record of the ``zendral`` logger (the core's lines, as ``pyzendral.log`` makes them) goes
to the command's log file, labelled and located as the core wrote it; standard error shows the
warnings (and errors of steps that still succeeded) as ``zendral: warning: ...``, everything
with ``--verbose``. A step that fails raises its first error line as a ``ZendralError``, which
the command reports as its one line.
"""

from __future__ import annotations

import contextlib
import logging
import os
import pathlib
from typing import Iterator

from . import log as _log


@contextlib.contextmanager
def command_logging(log_file: str | os.PathLike[str], verbose: bool = False) -> Iterator[None]:
    path = pathlib.Path(log_file)
    path.parent.mkdir(parents=True, exist_ok=True)
    file = _log.LogFile(path)
    logger, console = _log.logger, _log._default_handler
    previous = logger.level, console.level
    once = _OncePerMessage()
    logger.addHandler(file)
    logger.setLevel(logging.DEBUG)
    console.setLevel(logging.DEBUG if verbose else logging.WARNING)
    console.addFilter(once)
    try:
        with _log.into_logging():
            yield
    finally:
        console.removeFilter(once)
        logger.setLevel(previous[0])
        console.setLevel(previous[1])
        logger.removeHandler(file)
        file.close()


class _OncePerMessage(logging.Filter):
    """A warning the renderer repeats (it reads the volume again when a scene description is
    applied) shows once on the console; the log file keeps every record."""

    def __init__(self):
        super().__init__()
        self.shown = set()

    def filter(self, record):
        if record.levelno != logging.WARNING:
            return True
        message = record.getMessage()
        if message in self.shown:
            return False
        self.shown.add(message)
        return True
