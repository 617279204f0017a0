import subprocess
import sys

import pyzendral_core as zdl


def test_hello_world():
    assert zdl.HelloWorld() == "Hello world!"


def test_module_exports_its_symbols():
    # The interpreter loads the module through PyInit_; drivers read NvOptimusEnablementCuda.
    out = subprocess.run(["nm", "-D", "--defined-only", zdl.__file__], capture_output=True, text=True, check=True).stdout
    symbols = {line.split()[-1]: line.split()[1] for line in out.splitlines() if len(line.split()) == 3}
    assert symbols.get("PyInit_pyzendral_core") == "T"
    assert symbols.get("NvOptimusEnablementCuda") in ("D", "d")


def test_nv_optimus_value_is_one():
    import ctypes

    value = ctypes.c_int32.in_dll(ctypes.CDLL(zdl.__file__), "NvOptimusEnablementCuda")
    assert value.value == 1


def test_help_prints_the_ten_lines(capfd):
    zdl.help()
    out = capfd.readouterr().out.splitlines()
    assert len(out) == 10
    assert out[0] == "zendral-->>> import pyzendral as zdl"
    assert out[3] == ('zendral-->>> zdl.load_data_from_dcm("DcmFileDir", renderer="realistic", '
                      'res=(1024,768) datamapper="datamapper.txt")')
    assert out[9] == "zendral-->>> release()"


def test_device_list_falls_back_to_the_host():
    # A fresh interpreter: the device probe runs once per process.
    code = "import pyzendral_core as z; z.init()"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    assert lines[0] == "\x1b[1;34mCuda Support Devices\x1b[m"
    assert "device kernels run on the host with" in lines[-1]
    assert lines[-1].startswith("\x1b[1;32mInfo: \x1b[m")
