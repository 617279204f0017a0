"""``zendral view``: load a series once, serve the viewer page on a local port (uvicorn), and
render for the pages that connect until Ctrl-C."""

import ipaddress
import os
import pathlib
import socket
import sys
import threading

from .. import RENDERERS
from ..presets import PRESETS, canonical_name, modality_preset
from . import DEFAULT_PASSES

LOG_FILE = pathlib.Path("Save") / "zendral-view.log"
# The film the series is loaded with; a page resizes it to its window.
LOAD_RES = (800, 600)


def add_arguments(parser):
    """The options of ``zendral view``."""
    from ..cli import _add_series_options

    parser.add_argument("input", nargs="?", metavar="INPUT",
                        help="DICOM folder or file, or NIfTI, NRRD or MetaImage file (default: the phantom CT)")
    _add_series_options(parser)
    parser.add_argument("--renderer", choices=RENDERERS, default="raycasting",
                        help="the renderer the page starts with (default: %(default)s)")
    parser.add_argument("--preset", metavar="NAME", choices=PRESETS, type=_preset_name,
                        help="the transfer-function preset the page starts with (default: by modality)")
    parser.add_argument("--envmap", metavar="FILE",
                        help="an environment image (.exr, .hdr or .png, equirectangular) the page offers beside the "
                             "studio, constant and no environment, and starts with")
    parser.add_argument("--host", default="127.0.0.1",
                        help="address to listen on (default: %(default)s, this machine only)")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default: a free one)")
    parser.add_argument("--no-browser", action="store_true", help="do not open a browser")
    parser.add_argument("--passes", metavar="N", type=int,
                        help="passes into the average before the final image (default: "
                             + ", ".join(f"{k} {v}" for k, v in DEFAULT_PASSES.items()) + ")")
    parser.add_argument("--verbose", action="store_true", help="show the renderer's log on the console too")


def _preset_name(text):
    try:
        return canonical_name(text)
    except ValueError:
        return text   # argparse's choices reports it


def listening_socket(host, port):
    """A bound socket: the port given, or a free one the system picks."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    sock.listen(64)
    return sock


def is_loopback(host):
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


def address(sock):
    host, port = sock.getsockname()[:2]
    return f"http://[{host}]:{port}/" if ":" in host else f"http://{host}:{port}/"


def serve(loop, sock, title="Zendral", out=None, open_browser=False):
    """Serves the viewer for a started ``RenderLoop`` on a bound socket until the server stops
    (Ctrl-C)."""
    import uvicorn

    from .app import LOOPBACK_HOSTS, create_app

    bound = sock.getsockname()[0]
    # Host names are checked on IPv4 loopback; Starlette's check cannot read an IPv6 Host header.
    hosts = LOOPBACK_HOSTS if is_loopback(bound) and ":" not in bound else None
    config = uvicorn.Config(create_app(loop, title=title, allowed_hosts=hosts), log_level="warning",
                            ws_max_size=64 * 1024, lifespan="off", access_log=False)
    server = uvicorn.Server(config)
    url = address(sock)
    print(f"Zendral viewer on {url} (Ctrl-C stops it)", file=out or sys.stdout, flush=True)
    if open_browser and _has_display():
        threading.Thread(target=_open_browser, args=(url,), daemon=True).start()
    server.run(sockets=[sock])


def _has_display():
    """Whether a graphical browser can open: without a display, Python's webbrowser would start a
    text browser in the terminal the server prints to."""
    if sys.platform == "darwin" or sys.platform.startswith("win"):
        return True
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


def _open_browser(url):
    import webbrowser

    try:
        webbrowser.get().open(url)
    except webbrowser.Error:
        pass   # no browser here: the address is on the console


def _load(zdl, source, args, options):
    """The volume (the series chosen in a DICOM folder) into the module's scene; a ZendralError says why not."""
    import contextlib

    from ..dicom_series import series_folder
    from ..objects import call_core, open as open_volume

    opened = open_volume(source, series=getattr(args, "series", None), frame_group=getattr(args, "frame_group", None) or 0)
    if opened.volume is not None:
        volume = opened.volume
        call_core(zdl.load_array, "init_scene_from_array", volume.array, spacing=volume.spacing, origin=volume.origin,
                  direction=volume.direction, modality=volume.modality, **options)
        return
    with contextlib.ExitStack() as stack:
        folder = opened.path
        if opened.series is not None:
            folder = stack.enter_context(series_folder(opened.series, opened.phase))
        call_core(zdl.load_data_from_dcm, "init_scene_from_dcm", folder, **options)


def _environments(envmap):
    """({name: [environment] table} of the images the page may light by, the one it starts with): the
    studio (written on first use, as `zendral render` does) and the file of --envmap."""
    from ..environment import ensure_studio_environment
    from ..scene import RENDER_ENVIRONMENT

    tables = {"studio": {**RENDER_ENVIRONMENT, "lightFilePath": os.path.abspath(ensure_studio_environment())}}
    if envmap is None:
        return tables, "studio"
    name = pathlib.Path(envmap).name
    tables[name] = {**RENDER_ENVIRONMENT, "lightFilePath": os.path.abspath(envmap)}
    return tables, name


def run(args, source, fail):
    """The command: exit status 0 after Ctrl-C, 1 when the series cannot be shown, 2 bad input."""
    import pyzendral as zdl

    from .._session import initialise_module
    from ..command_log import command_logging
    from ..errors import ZendralError
    from ..volume_files import VolumeInputError
    from .render_loop import RenderLoop, View

    if args.passes is not None and args.passes < 1:
        fail("--passes must be a positive integer")
        return 2
    if args.envmap is not None:
        import pyzendral_core

        try:   # what the header promises, before anything is loaded
            pyzendral_core.image_info(args.envmap, "environment")
        except ValueError as error:
            fail(str(error))
            return 2
    if not 0 <= args.port <= 65535:
        fail(f"--port must be within 0 and 65535, got {args.port}")
        return 2
    try:
        sock = listening_socket(args.host, args.port)
    except (OSError, OverflowError) as error:
        fail(f"cannot listen on {args.host}:{args.port}: {getattr(error, 'strerror', None) or error}")
        return 2
    with sock, command_logging(LOG_FILE, verbose=args.verbose):
        if not is_loopback(args.host):
            print(f"zendral: warning: listening on {args.host}: other machines can reach the viewer",
                  file=sys.stderr, flush=True)
        initialise_module(zdl._core())   # quietly, leaving no Save folders; shut down at exit
        options = dict(renderer=args.renderer, res=LOAD_RES, preset=args.preset or "auto", view="anterior")
        try:
            _load(zdl, source, args, options)
        except VolumeInputError as error:
            fail(str(error))
            return 2
        except ZendralError as error:
            fail(f"could not build a scene from {source}: {error} (see {LOG_FILE})")
            return 1
        core = zdl._core()
        preset = args.preset or modality_preset(core.volume_info()["modality"]) or "MR-Default"
        passes = {name: args.passes for name in RENDERERS} if args.passes else None
        environments, environment = _environments(args.envmap)
        loop = RenderLoop(core, passes=passes, environments=environments,
                          initial=View(preset=preset, renderer=args.renderer, environment=environment))
        loop.start()
        try:
            serve(loop, sock, title=pathlib.Path(source).name, out=sys.stdout,
                  open_browser=not args.no_browser)
        except KeyboardInterrupt:
            pass   # uvicorn hands Ctrl-C on once it has closed the pages: the way the viewer stops
        finally:
            loop.stop()
    return 0
