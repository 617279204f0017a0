"""Scenes in a Jupyter notebook.

    import pyzendral as zd
    zd.show("series")                         # a volume, rendered and shown: no other call first
    scene = zd.Scene(zd.open("series"), preset="CT-Bone")
    scene.show(passes=16)                     # or just `scene`, or an Image: each shows itself

    from pyzendral.notebook import Viewer     # needs anywidget
    viewer = Viewer(scene)                    # drag, wheel, right drag, as on `zendral view`'s page
    viewer                                    # ... and viewer.close() when done

The module's own scene works the same way (``pyzendral.load_data_from_dcm(...)``, then
``pyzendral.show(16)`` and ``Viewer()``). While a ``Viewer`` is open its render thread owns the
scene: render nothing else with it until ``close()``.
"""

import json

from .viewer import encode


class Frame:
    """An [H, W, 4] image that Jupyter shows as PNG."""

    def __init__(self, array):
        self.array = array

    def png(self):
        return encode.png(self.array)

    def __repr__(self):
        return f"<pyzendral.notebook.Frame {self.array.shape[1]} x {self.array.shape[0]}>"

    def _repr_png_(self):
        return self.png()

    def save(self, path):
        with open(path, "wb") as file:
            file.write(self.png())


def _in_ipython():
    try:
        from IPython import get_ipython
    except ImportError:
        return False
    return get_ipython() is not None


def show(passes=0):
    """Shows the loaded scene's current image inline in Jupyter, after ``passes`` more passes into
    its average. Outside IPython (or when nothing could be shown) returns the ``Frame`` instead."""
    from . import _core

    core = _core()
    if passes:
        result = core.render_passes(int(passes))
        if not result["ok"]:
            raise RuntimeError("the passes failed (see the module's messages)")
    image = core.get_final_result_uchar4_buffer()
    if image.size == 0:
        raise RuntimeError("no scene is loaded")
    if not passes and not image.any():   # straight after a load the film holds no pass yet
        if not core.render_passes(1)["ok"]:
            raise RuntimeError("the pass failed (see the module's messages)")
        image = core.get_final_result_uchar4_buffer()
    frame = Frame(image)
    if not _in_ipython():
        return frame
    from IPython.display import display

    display(frame)
    return None


_WIDGET_ESM = """
export default {
  render({ model, el }) {
    const img = document.createElement("img");
    img.style.cssText = "width:100%;max-width:" + model.get("width") + "px;cursor:grab;user-select:none";
    img.draggable = false;
    el.appendChild(img);
    const show = () => {
      const frame = model.get("frame");
      if (!frame || !frame.byteLength) return;
      const header = JSON.parse(model.get("header") || "{}");
      const url = URL.createObjectURL(new Blob([frame], {type: "image/" + (header.format || "jpeg")}));
      img.onload = () => URL.revokeObjectURL(url);
      img.src = url;
    };
    model.on("change:frame", show);
    show();
    let drag = null;
    img.addEventListener("contextmenu", (e) => e.preventDefault());
    img.addEventListener("pointerdown", (e) => {
      drag = {button: e.button, x: e.clientX, y: e.clientY};
      img.setPointerCapture(e.pointerId);
      e.preventDefault();
    });
    img.addEventListener("pointermove", (e) => {
      if (!drag) return;
      const dx = (e.clientX - drag.x) / img.clientWidth, dy = (e.clientY - drag.y) / img.clientHeight;
      drag.x = e.clientX; drag.y = e.clientY;
      if (drag.button === 2) model.send({type: "window", dlevel: Math.max(-4, Math.min(4, -dy)),
                                         dwidth: Math.max(0.25, Math.min(4, Math.exp(dx * 2)))});
      else model.send({type: "drag", dx: Math.max(-4, Math.min(4, dx)), dy: Math.max(-4, Math.min(4, dy))});
    });
    const end = () => { if (drag) { drag = null; model.send({type: "idle"}); } };
    img.addEventListener("pointerup", end);
    img.addEventListener("pointercancel", end);
    let wheelTimer = null;
    img.addEventListener("wheel", (e) => {
      e.preventDefault();
      model.send({type: "zoom", factor: Math.max(0.25, Math.min(4, Math.exp(-e.deltaY * 0.0015)))});
      clearTimeout(wheelTimer);
      wheelTimer = setTimeout(() => model.send({type: "idle"}), 200);
    }, {passive: false});
  }
};
"""


def Viewer(scene=None, width=640, height=480, renderer=None, preset=None, passes=None):
    """The viewer as a notebook widget (anywidget) over a ``pyzendral.Scene`` (or, without one, the
    module's loaded scene): the same render thread and requests as ``zendral view``'s page. ``view``,
    ``preset`` and ``renderer`` can also be set from Python with
    ``viewer.request({"type": "view", "name": "left"})``. A scene's core lines go to logging while
    the viewer is open."""
    if isinstance(scene, int) and not isinstance(scene, bool):   # Viewer(640, 480): the old order
        scene, width, height = None, scene, width
    try:
        import anywidget
        import traitlets
    except ImportError:
        raise ImportError("the notebook viewer needs anywidget: pip install anywidget") from None

    from . import _core
    from .presets import modality_preset
    from .viewer.app import changes_for, parse_message
    from .viewer.render_loop import RenderLoop, View

    import contextlib

    quiet = contextlib.ExitStack()
    if scene is None:
        core = _core()
    else:
        from .log import into_logging

        core = scene._live()._session    # the render loop reads the module's True/False itself
        scene._applied.clear()           # what the viewer changes, the next render sets again
        quiet.enter_context(into_logging())
        if preset is None and scene.preset not in (None, "auto"):
            preset = scene.preset
        renderer = renderer or scene.renderer
    info = core.volume_info()
    if not info:
        quiet.close()
        raise RuntimeError("no scene is loaded")
    initial = View(preset=preset or modality_preset(info["modality"]) or "MR-Default",
                   renderer=renderer or "raycasting", size=(width, height))
    loop = RenderLoop(core, passes={"raycasting": passes, "realistic": passes} if passes else None,
                      initial=initial)

    shown_width = width

    class _Viewer(anywidget.AnyWidget):
        _esm = _WIDGET_ESM
        frame = traitlets.Bytes(b"").tag(sync=True)
        header = traitlets.Unicode("").tag(sync=True)
        width = traitlets.Int(shown_width).tag(sync=True)
        error = traitlets.Unicode("").tag(sync=True)

        def request(self, message):
            """A request as the page sends it (a dict); a bad one sets ``error``."""
            try:
                kind, fields, seq = parse_message(json.dumps(message), tuple(loop.views))
            except ValueError as problem:
                self.error = str(problem)
                return
            loop.update(self._client, seq=seq, **changes_for(kind, fields))

        def close(self):
            if not getattr(self, "_stopped", False):   # ipywidgets closes again when collected
                self._stopped = True
                loop.remove_client(self._client)
                loop.stop()
                quiet.close()
            super().close()

    widget = _Viewer()

    def deliver(header, payload):
        if payload is None:
            widget.error = header.get("message", "error")
            return
        widget.header = json.dumps(header)
        widget.frame = payload

    widget._client = loop.add_client(deliver)
    widget.on_msg(lambda _widget, content, _buffers: widget.request(content))
    loop.start()
    return widget
