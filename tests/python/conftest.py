import os
import subprocess
import sys
import textwrap

import pytest


@pytest.fixture
def run_fresh(tmp_path):
    """Runs a script in a new interpreter (fresh module state) inside tmp_path; returns (stdout, stderr) as bytes."""

    def run(script, check=True):
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], cwd=tmp_path,
                                capture_output=True, env=dict(os.environ, PYTHONUNBUFFERED="1"))
        if check:
            assert result.returncode == 0, result.stderr.decode(errors="replace")
        return result.stdout, result.stderr

    return run


@pytest.fixture(scope="session")
def zdl_initialised(tmp_path_factory):
    """The module of this test process, initialised once in a scratch working directory."""
    import pyzendral_core

    previous = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("module"))
    try:
        pyzendral_core.init()
    finally:
        os.chdir(previous)
    return pyzendral_core
