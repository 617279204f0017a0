"""Where the extension module's console output goes when the ``zendral`` command runs it.

The module writes its log lines, its plain messages and its progress bar through
``sys.stdout`` and ``sys.stderr``. While a ``ModuleConsole`` is active, everything it writes
goes to a log file (without colour codes); the terminal gets the progress bar, and each
Warning or Error line once, short (``zendral: warning: ...``); away from a terminal the bar
becomes a plain line per tenth of the render done. With ``verbose`` the terminal
also gets everything the module writes, as it wrote it. While ``holding_errors`` is active the
Error lines are kept back instead, so that a step that fails can be reported in one line (its
first Error line is the reason, the module's later lines follow from it).
"""

import contextlib
import re
import sys

_COLOUR = re.compile(rb"\x1b\[[0-9;]*m")
_LOCATION = re.compile(r" in (\S+) at line \d+$")
_PERCENT = re.compile(rb"\] (\d+(?:\.\d+)?) %  Time: ([\d.]+) s\r$")


class ModuleConsole:
    def __init__(self, log_path, verbose=False):
        self.log_path = log_path
        self.verbose = verbose
        self.echo_problems = True
        self._holding = False
        self._held = []   # (message, source file of the line or None)
        self._bar_open = False   # True: a bar on the terminal; "plain": progress lines
        self._tenths = 0         # the last tenth a progress line was written for
        self._log = None
        self._streams = None

    def __enter__(self):
        self._log = open(self.log_path, "wb")
        self._streams = (sys.stdout, sys.stderr)
        sys.stdout = _ModuleStream(self, self._streams[0])
        sys.stderr = _ModuleStream(self, self._streams[1])
        return self

    def __exit__(self, *exc):
        sys.stdout, sys.stderr = self._streams
        self._log.close()
        return False

    @property
    def out(self):
        """The terminal's standard output, for the command's own lines."""
        return self._streams[0]

    @property
    def err(self):
        return self._streams[1]

    @contextlib.contextmanager
    def quiet(self):
        """Warning and Error lines go to the log only (the device probe's, for example)."""
        self.echo_problems = False
        try:
            yield
        finally:
            self.echo_problems = True

    @contextlib.contextmanager
    def holding_errors(self):
        """Error lines are kept (see take_errors) rather than echoed; an exception echoes them."""
        self._holding = True
        try:
            yield
        except BaseException:
            self.echo_errors(self.take_errors())
            raise
        finally:
            self._holding = False

    def take_errors(self):
        """The Error lines held so far, as (message, source file or None), oldest first."""
        held, self._held = self._held, []
        return held

    def echo_errors(self, errors):
        if self.verbose:
            return   # shown already, as the module wrote them
        for message, _ in errors:
            self.err.write(f"zendral: error: {message}\n")
        self.err.flush()

    def route(self, data, terminal):
        # The bar is flushed on its own: "[" ... "\r"; the loop ends it with a line end. Where
        # the terminal is no terminal (a pipe, a log), a plain line per tenth done stands for it.
        if data.startswith(b"[") and data.endswith(b"\r"):
            if _is_terminal(terminal):
                self._bar_open = True
                _write_bytes(terminal, data)
            else:
                self._bar_open = "plain"
                self._plain_progress(data, terminal)
            return
        if self._bar_open and data in (b"\n", b"\r\n"):
            if self._bar_open is True:
                _write_bytes(terminal, data)
            self._bar_open = False
            self._tenths = 0
            return
        plain = _COLOUR.sub(b"", data)
        self._log.write(plain)
        self._log.flush()
        if self.verbose:
            _write_bytes(terminal, data)
        if not self.echo_problems:
            return
        for line in plain.decode("utf-8", "replace").splitlines():
            for label in ("Warning", "Error"):
                if line.startswith(label + ": "):
                    text = line[len(label) + 2:]
                    where = _LOCATION.search(text)
                    message = _LOCATION.sub("", text)
                    if label == "Error" and self._holding:
                        self._held.append((message, where.group(1) if where else None))
                    elif not self.verbose:
                        self.err.write(f"zendral: {label.lower()}: {message}\n")
                        self.err.flush()


    def _plain_progress(self, data, terminal):
        found = _PERCENT.search(data)
        if found is None:
            return
        percent = float(found.group(1))
        tenths = int(percent // 10)
        if tenths <= self._tenths:
            return
        self._tenths = tenths
        terminal.write(f"Rendering: {percent:.0f} %  Time: {found.group(2).decode()} s\n")
        terminal.flush()


def _is_terminal(stream):
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


def _write_bytes(stream, data):
    buffer = getattr(stream, "buffer", None)
    stream.flush()
    if buffer is not None:
        buffer.write(data)
        buffer.flush()
    else:
        stream.write(data.decode("utf-8", "replace"))
        stream.flush()


class _ModuleStream:
    """Stands in for sys.stdout or sys.stderr; the module writes bytes to its buffer."""

    def __init__(self, console, terminal):
        self._console = console
        self._terminal = terminal
        self.buffer = _ModuleBuffer(console, terminal)

    @property
    def encoding(self):
        return getattr(self._terminal, "encoding", None) or "utf-8"

    def write(self, text):
        self.buffer.write(text.encode(self.encoding, "replace"))
        return len(text)

    def flush(self):
        pass

    def isatty(self):
        return False


class _ModuleBuffer:
    def __init__(self, console, terminal):
        self._console = console
        self._terminal = terminal

    def write(self, data):
        self._console.route(bytes(data), self._terminal)
        return len(data)

    def flush(self):
        pass
