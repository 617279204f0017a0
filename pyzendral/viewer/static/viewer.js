// The viewer page: sends the hand's moves to the server, draws the frames that come back.
// Left drag turns the volume, the wheel zooms, right drag moves the window (vertical: level,
// horizontal: width). window.zendral holds what the page knows, for the curious and for tests.
"use strict";

(function () {
  const canvas = document.getElementById("image");
  const context = canvas.getContext("2d");
  const counter = document.getElementById("counter");
  const presetMenu = document.getElementById("preset");
  const rendererMenu = document.getElementById("renderer");
  const viewButtons = document.getElementById("views");
  const messageBox = document.getElementById("message");

  const state = {
    connected: false, frames: 0, errors: [], lastHeader: null, lastBlob: null, view: null,
    latencies: {raycasting: [], realistic: []},   // ms from a mouse move to the first image showing it
  };
  window.zendral = state;

  const socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
  socket.binaryType = "arraybuffer";
  let seq = 0;
  const dragSentAt = new Map();   // seq of a drag -> time of its first mouse move

  function send(message) {
    if (socket.readyState !== WebSocket.OPEN) return 0;
    seq += 1;
    message.seq = seq;
    socket.send(JSON.stringify(message));
    return seq;
  }

  // Moves are gathered and sent at most once per 16 ms, as one request.
  let pending = null;
  let flushTimer = null;
  let lastFlush = 0;
  function queue(kind, a, b, now) {
    if (pending && pending.kind !== kind) flush();
    if (!pending) pending = {kind: kind, a: kind === "zoom" ? 1 : 0, b: kind === "window" ? 1 : 0, t0: now};
    if (kind === "drag") { pending.a += a; pending.b += b; }
    else if (kind === "zoom") { pending.a *= a; }
    else { pending.b *= a; pending.a += b; }   // window: a = width factor, b = level change
    if (flushTimer === null) flushTimer = setTimeout(flush, Math.max(0, 16 - (now - lastFlush)));
  }
  function clampNumber(value, low, high) { return Math.min(high, Math.max(low, value)); }
  function flush() {
    if (flushTimer !== null) { clearTimeout(flushTimer); flushTimer = null; }
    if (!pending) return;
    const p = pending;
    pending = null;
    lastFlush = performance.now();
    if (p.kind === "drag") {
      const n = send({type: "drag", dx: clampNumber(p.a, -4, 4), dy: clampNumber(p.b, -4, 4)});
      if (n) dragSentAt.set(n, p.t0);
    } else if (p.kind === "zoom") {
      send({type: "zoom", factor: clampNumber(p.a, 0.25, 4)});
    } else {
      send({type: "window", dlevel: clampNumber(p.a, -4, 4), dwidth: clampNumber(p.b, 0.25, 4)});
    }
  }
  function idle() { flush(); send({type: "idle"}); }

  function fitCanvas() {
    canvas.width = Math.max(1, Math.round(canvas.clientWidth));
    canvas.height = Math.max(1, Math.round(canvas.clientHeight));
  }
  let resizeTimer = null;
  window.addEventListener("resize", () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      fitCanvas();
      send({type: "resize", width: canvas.width, height: canvas.height});
      if (state.bitmap) draw(state.bitmap);
    }, 150);
  });

  // --- the hand -------------------------------------------------------------------------
  let dragging = null;
  canvas.addEventListener("contextmenu", (event) => event.preventDefault());
  canvas.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 && event.button !== 2) return;
    dragging = {button: event.button, x: event.clientX, y: event.clientY};
    canvas.setPointerCapture(event.pointerId);
    canvas.classList.add("dragging");
    event.preventDefault();
  });
  canvas.addEventListener("pointermove", (event) => {
    if (!dragging) return;
    const now = performance.now();
    const dx = (event.clientX - dragging.x) / canvas.clientWidth;
    const dy = (event.clientY - dragging.y) / canvas.clientHeight;
    dragging.x = event.clientX;
    dragging.y = event.clientY;
    if (dx === 0 && dy === 0) return;
    if (dragging.button === 0) queue("drag", dx, dy, now);
    else queue("window", Math.exp(dx * 2), -dy, now);   // up raises the level
  });
  function endDrag(event) {
    if (!dragging) return;
    dragging = null;
    canvas.classList.remove("dragging");
    if (event.pointerId !== undefined && canvas.hasPointerCapture(event.pointerId)) canvas.releasePointerCapture(event.pointerId);
    idle();
  }
  canvas.addEventListener("pointerup", endDrag);
  canvas.addEventListener("pointercancel", endDrag);
  let wheelTimer = null;
  canvas.addEventListener("wheel", (event) => {
    event.preventDefault();
    queue("zoom", Math.exp(-event.deltaY * 0.0015), 0, performance.now());
    clearTimeout(wheelTimer);
    wheelTimer = setTimeout(idle, 200);
  }, {passive: false});

  presetMenu.addEventListener("change", () => send({type: "preset", name: presetMenu.value}));
  rendererMenu.addEventListener("change", () => send({type: "renderer", name: rendererMenu.value}));
  document.getElementById("save").addEventListener("click", save);

  // --- frames and messages -------------------------------------------------------------
  function draw(bitmap) {
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = "high";
    context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  }

  function showMessage(text) {
    state.errors.push(text);
    messageBox.textContent = text;
    messageBox.hidden = false;
    clearTimeout(showMessage.timer);
    showMessage.timer = setTimeout(() => { messageBox.hidden = true; }, 4000);
  }

  function fillMenu(menu, names, chosen) {
    menu.replaceChildren(...names.map((name) => new Option(name, name, false, name === chosen)));
  }

  function onHello(hello) {
    document.getElementById("title").textContent = hello.title;
    document.title = "Zendral: " + hello.title;
    fillMenu(presetMenu, hello.presets, hello.view.preset);
    fillMenu(rendererMenu, hello.renderers, hello.view.renderer);
    viewButtons.replaceChildren(...hello.views.map((name) => {
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = name;
      button.dataset.view = name;
      button.addEventListener("click", () => send({type: "view", name: name}));
      return button;
    }));
    state.view = hello.view;
  }

  // Frames are drawn in arrival order; one that arrives while another decodes waits.
  let drawing = Promise.resolve();
  function onFrame(buffer) {
    const arrived = performance.now();
    const length = new DataView(buffer).getUint32(0);
    const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
    const blob = new Blob([new Uint8Array(buffer, 4 + length)], {type: "image/" + header.format});
    drawing = drawing.then(() => createImageBitmap(blob)).then((bitmap) => {
      if (state.bitmap) state.bitmap.close();
      state.bitmap = bitmap;
      draw(bitmap);
      const shown = performance.now();
      for (const [n, t0] of dragSentAt) {
        if (n > header.seq) continue;
        dragSentAt.delete(n);
        if (header.interactive) state.latencies[header.view.renderer].push(shown - t0);
      }
      state.frames += 1;
      state.lastHeader = header;
      state.lastBlob = blob;
      state.lastArrival = arrived;
      state.view = header.view;
      presetMenu.value = header.view.preset;
      rendererMenu.value = header.view.renderer;
      counter.textContent = "pass " + header.passes + " / " + header.target + "  " + header.ms.toFixed(1) +
        " ms/pass  " + header.width + " x " + header.height + (header.final ? "  done" : "");
    }).catch((error) => showMessage("cannot show a frame: " + error));
  }

  socket.addEventListener("open", () => {
    state.connected = true;
    fitCanvas();
    send({type: "resize", width: canvas.width, height: canvas.height});
  });
  socket.addEventListener("message", (event) => {
    if (typeof event.data !== "string") { onFrame(event.data); return; }
    const message = JSON.parse(event.data);
    if (message.type === "hello") onHello(message);
    else if (message.type === "error") showMessage(message.message);
  });
  socket.addEventListener("close", () => {
    state.connected = false;
    counter.textContent = "disconnected";
  });

  // --- saving --------------------------------------------------------------------------
  // The image shown: the final PNG as it came, or the JPEG decoded into a PNG.
  async function pngOfShown() {
    if (!state.lastBlob) return null;
    if (state.lastHeader.format === "png") return state.lastBlob;
    const bitmap = await createImageBitmap(state.lastBlob);
    const scratch = document.createElement("canvas");
    scratch.width = bitmap.width;
    scratch.height = bitmap.height;
    scratch.getContext("2d").drawImage(bitmap, 0, 0);
    bitmap.close();
    return new Promise((resolve) => scratch.toBlob(resolve, "image/png"));
  }
  async function save() {
    const blob = await pngOfShown();
    if (!blob) { showMessage("no image yet"); return; }
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = "zendral-" + new Date().toISOString().replace(/[:.]/g, "-") + ".png";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }
  state.save = save;
})();
