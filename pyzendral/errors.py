"""The exceptions of the object API (``pyzendral.open``, ``Scene``, ``Image``).

Every failure raises a subclass of :class:`ZendralError` whose message is one line: what is
wrong and with which file or value. Where the core refused (a module call answered False),
the line is the core's own error line, which then does not also go to the console.

The classes also derive from the built-in exception a caller would expect (``ValueError`` for
bad input, ``MemoryError`` for memory), so ``except ValueError`` keeps working.
"""

from __future__ import annotations

import re

__all__ = ["ZendralError", "InputError", "PresetError", "ArgumentError", "RenderError", "OutOfMemoryError",
           "ClosedSceneError", "OutputError"]


class ZendralError(Exception):
    """Base of every error of the object API; the message is one line."""


class InputError(ZendralError, ValueError):
    """A volume input that cannot be read: missing, not a volume, damaged, refused by the loader."""


class PresetError(ZendralError, ValueError):
    """An unknown preset name, or a transfer-function file the renderer cannot use."""


class ArgumentError(ZendralError, ValueError):
    """An argument outside what the renderer takes (view, size, passes, seed, renderer ...)."""


class RenderError(ZendralError, RuntimeError):
    """A render, or a step of building the scene, that failed inside the renderer."""


class OutOfMemoryError(ZendralError, MemoryError):
    """The renderer (or NumPy) could not get the memory a step needs."""


class ClosedSceneError(ZendralError, RuntimeError):
    """A scene used after ``close()``."""


class OutputError(ZendralError, OSError):
    """An image that cannot be written: unknown extension, no radiance for EXR, an unwritable path."""


# Lines of the core that say an allocation failed, whatever the step.
_MEMORY = re.compile(r"memory|bad_alloc|allocat", re.IGNORECASE)


def from_core_line(line: object, default: type[ZendralError] = RenderError) -> ZendralError:
    """The exception for a core error line: ``OutOfMemoryError`` for a failed allocation, else ``default``."""
    line = " ".join(str(line).split())   # one line, whatever the core wrote
    if _MEMORY.search(line):
        return OutOfMemoryError(line)
    return default(line)
