"""The core's lines in Python's logging (pyzendral.log): levels, locations, defaults, console restored."""

import json
import logging
import os
import re
import shutil
import sys

import pytest

import pyzendral
from pyzendral import log

DUPLICATE_WARNING = "1 slices lie at the position of another slice and are left out."
LIFECYCLE = re.compile(r"(?:Create|Destroy|Init|Initialize) .+ Objects?")
CONSOLE_LOG_LINE = re.compile(rb"\x1b\[1;3[124]m(?:Error|Warning|Info): ")


def small_phantom_with_a_duplicate(folder):
    """A small phantom series plus one slice copied under another name: one Warning line on load."""
    pyzendral.write_phantom(folder, size=64, slices=16)
    shutil.copy(folder / "slice_0003.dcm", folder / "slice_0003_copy.dcm")
    return folder


# A fresh interpreter: init() lists the devices only the first time it runs in a process.
SCRIPT = """
    import json, logging, sys
    import pyzendral as zd, pyzendral_core as core
    from pyzendral import log

    kept = []
    class Keep(logging.Handler):
        def emit(self, r):
            kept.append([r.levelname, r.getMessage(), r.core_level, r.core_file, r.core_line, r.pathname, r.lineno])
    if {configured}:
        logging.getLogger().addHandler(Keep())
    if {level!r}:
        zd.set_log_level({level!r})
    with log.into_logging():
        core.init()
        zd.load_data_from_dcm({series!r}, res=(128, 128))
        core.rendering(1)
    sys.stdout.flush(); sys.stdout.buffer.write(b"<after>"); sys.stdout.flush()
    core.shutdown()
    print(json.dumps({{"records": kept, "threads": core.device_info()["host_threads"]}}))
"""


def run_routed(run_fresh, tmp_path, level="", configured=False):
    series = small_phantom_with_a_duplicate(tmp_path / "series")
    out, err = run_fresh(SCRIPT.format(level=level, configured=configured, series=str(series)))
    inside, after = out.split(b"<after>")
    report = json.loads(after.splitlines()[-1])
    return inside, after, err.decode(), report["records"], report["threads"]


@pytest.mark.parametrize("level, expected_stderr", [
    # Nothing configured: warnings only, on standard error, the CUDA probe silent.
    ("", ["zendral: warning: " + DUPLICATE_WARNING]),
    ("INFO", ["zendral: info: no CUDA device: rendering on the CPU with {threads} threads",
              "zendral: warning: " + DUPLICATE_WARNING]),
])
def test_unconfigured_application_sees_warnings_on_stderr(run_fresh, tmp_path, level, expected_stderr):
    inside, after, err, _, threads = run_routed(run_fresh, tmp_path, level)
    lines = err.splitlines()
    for expected in expected_stderr:
        assert lines.count(expected.format(threads=threads)) == 1, err
    assert not [line for line in lines if "debug" in line or "error" in line or "Object" in line], err
    if not level:
        assert len(lines) == 1, err
    # Inside the block nothing of the log reaches the console (the progress bar does);
    # after it, the module's own console lines are back.
    assert not CONSOLE_LOG_LINE.search(inside) and b"Cuda Support Devices" not in inside, inside
    assert b"100.0 %" in inside
    assert b"\x1b[1;32mInfo: \x1b[mDestroy Scene_zendral Object in " in after


def test_records_carry_the_cores_level_file_and_line(run_fresh, tmp_path):
    _, _, err, records, threads = run_routed(run_fresh, tmp_path, "DEBUG", configured=True)
    assert err == ""  # the application's own handler took them: nothing on stderr
    for levelname, message, core_level, core_file, core_line, pathname, lineno in records:
        assert (pathname, lineno) == (core_file, core_line)
        assert core_file.endswith(".cpp") and os.path.isabs(core_file) and core_line > 0
        expected = {"Error": "ERROR", "Warning": "WARNING", "Info": "INFO"}[core_level]
        if LIFECYCLE.fullmatch(message):
            expected = "DEBUG"
        assert levelname == expected, message

    by_message = {message: levelname for levelname, message, *_ in records}
    assert by_message["Create Scene_zendral Object"] == "DEBUG"
    assert by_message["Init Film Object"] == "DEBUG"
    assert by_message[DUPLICATE_WARNING] == "WARNING"
    assert by_message["Loading Dicoms - Loading images' data"] == "INFO"
    assert [r[0] for r in records if r[0] == "ERROR"] == []
    cuda = [r for r in records if "CUDA" in r[1]]
    assert [(r[0], r[1]) for r in cuda] == [("INFO", f"no CUDA device: rendering on the CPU with {threads} threads")]
    assert cuda[0][3].endswith("DeviceList.cpp")


@pytest.fixture
def loads(zdl_initialised):
    """The session's module, left without a scene afterwards, as the tests after these expect."""
    yield zdl_initialised
    zdl_initialised.release()


def test_caplog_sees_a_load_with_its_levels(loads, tmp_path, caplog, capfd):
    series = small_phantom_with_a_duplicate(tmp_path / "series")
    caplog.set_level(logging.DEBUG, logger="zendral")
    with log.into_logging():
        assert pyzendral.load_data_from_dcm(series, res=(128, 128))
        assert loads.rendering(1)
    out = capfd.readouterr().out.encode()
    assert not CONSOLE_LOG_LINE.search(out), out

    records = [r for r in caplog.records if r.name == "zendral"]
    lifecycle = [r for r in records if r.getMessage() == "Create LoadVolume Object"]
    assert len(lifecycle) == 1 and lifecycle[0].levelno == logging.DEBUG
    assert lifecycle[0].core_file.endswith("LoadVolume.cpp") and lifecycle[0].core_line == lifecycle[0].lineno
    assert [r.levelno for r in records if r.getMessage() == DUPLICATE_WARNING] == [logging.WARNING]

    # The same call outside the block writes the console lines again, and no record.
    caplog.clear()
    assert pyzendral.load_data_from_dcm(series, res=(128, 128))
    out = capfd.readouterr().out
    assert f"\x1b[1;34mWarning: \x1b[m{DUPLICATE_WARNING} in " in out
    assert not [r for r in caplog.records if r.name == "zendral"]


def test_blocks_nest_and_give_the_console_back(zdl_initialised):
    core = zdl_initialised
    with log.into_logging():
        with log.into_logging():
            pass
        # Still routed after the inner block: the handler is the bridge's.
        assert core.set_log_handler(None) is not None
        core.set_log_handler(log._emit)
    assert core.set_log_handler(None) is None


def test_a_failing_handler_does_not_fail_the_call(loads, tmp_path, monkeypatch, capfd):
    core = loads
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: reported.append(info.exc_type))

    def broken(level, message, file, line):
        raise RuntimeError("handler broke")

    with pytest.raises(TypeError, match="^set_log_handler takes a callable .* not int$"):
        core.set_log_handler(3)
    previous = core.set_log_handler(broken)
    try:
        assert pyzendral.load_data_from_dcm(small_phantom_with_a_duplicate(tmp_path / "series"), res=(128, 128))
    finally:
        assert core.set_log_handler(previous) is broken
    assert reported and set(reported) == {RuntimeError}
    assert not CONSOLE_LOG_LINE.search(capfd.readouterr().out.encode())


@pytest.mark.parametrize("name, level", [("INFO", logging.INFO), ("debug", logging.DEBUG), (" Warning ", logging.WARNING),
                                         (logging.ERROR, logging.ERROR)])
def test_set_log_level_takes_names_and_numbers(name, level):
    before = log.logger.level
    try:
        pyzendral.set_log_level(name)
        assert log.logger.level == level
    finally:
        log.logger.setLevel(before)


@pytest.mark.parametrize("bad, error", [("LOUD", ValueError), (None, TypeError), (True, TypeError)])
def test_set_log_level_refuses_in_one_line(bad, error):
    with pytest.raises(error) as caught:
        pyzendral.set_log_level(bad)
    assert "\n" not in str(caught.value)
