// The viewer page: sends the hand's moves to the server, draws the frames that come back.
// Left drag turns the volume, the wheel zooms, right drag moves the window (vertical: level,
// horizontal: width), middle or shift drag pans. The side panel holds the views, the crop box, the
// transfer-function editor, the lights and the movie button; the slices sit beside the image when
// shown.
// window.zendral holds what the page knows, for the curious and for tests.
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
    lastInteractiveBlob: null, hello: null, tf: null, slices: null, crosshairs: {}, point: null,
    crop: [0, 0, 0, 1, 1, 1], lights: {turn: [0, 0], key: [86, 279], intensity: 5},
    sliceWindow: {level: 40, width: 400},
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
    if (kind === "drag" || kind === "pan") { pending.a += a; pending.b += b; }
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
    if (p.kind === "drag" || p.kind === "pan") {
      const n = send({type: p.kind, dx: clampNumber(p.a, -4, 4), dy: clampNumber(p.b, -4, 4)});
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
    if (event.button > 2) return;
    const pan = event.button === 1 || (event.button === 0 && event.shiftKey);
    dragging = {button: pan ? 1 : event.button, x: event.clientX, y: event.clientY};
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
    else if (dragging.button === 1) queue("pan", dx * canvas.clientWidth / canvas.clientHeight, dy, now);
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

  canvas.addEventListener("auxclick", (event) => event.preventDefault());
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
    state.hello = hello;
    document.getElementById("title").textContent = hello.title;
    document.title = "Zendral: " + hello.title;
    fillMenu(presetMenu, hello.presets, hello.view.preset);
    fillMenu(rendererMenu, hello.renderers, hello.view.renderer);
    fillMenu(environmentMenu, hello.environments, hello.view.environment);
    viewButtons.replaceChildren(...hello.views.map((name) => {
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = name;
      button.dataset.view = name;
      button.title = name + " (" + name[0].toUpperCase() + ")";
      button.addEventListener("click", () => send({type: "view", name: name}));
      return button;
    }));
    state.view = hello.view;
    state.lights = {turn: hello.view.turn.slice(), key: hello.key.slice(), intensity: hello.key_intensity};
    exposureSlider.value = Math.round(hello.exposure * 1000);
    keySlider.value = Math.round(hello.key_intensity * 10);
    state.point = hello.box[0].map((low, i) => (low + hello.box[1][i]) / 2);
    if (hello.unit !== "HU") {   // no fixed scale: the slices' window from the histogram's range
      const range = hello.histogram.range;
      state.sliceWindow = {level: (range[0] + range[1]) / 2, width: range[1] - range[0]};
    }
    setTransferFunction(hello.tf);
    drawSphere();
    setUpMovie(hello.movie);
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
      if (header.interactive) state.lastInteractiveBlob = blob;
      state.lastArrival = arrived;
      state.view = header.view;
      presetMenu.value = header.view.preset;
      rendererMenu.value = header.view.renderer;
      environmentMenu.value = header.view.environment;
      if (header.tf) setTransferFunction(header.tf);
      drawMarker(header.rotation);
      drawScaleBar(header.mm_per_pixel);
      counter.textContent = "pass " + header.passes + " / " + header.target + "  " + header.ms.toFixed(1) +
        " ms/pass  " + header.width + " x " + header.height + (header.denoised ? "  denoised" : "") +
        (header.final ? "  done" : "");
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
    else if (message.type === "slices") onSlices(message);
    else if (message.type === "movie") onMovie(message);
    else if (message.type === "transfer_function") download(new Blob([message.text], {type: "text/plain"}),
                                                            message.name + ".txt");
  });
  socket.addEventListener("close", () => {
    state.connected = false;
    counter.textContent = "disconnected";
  });

  // --- views, reset, fullscreen, keys ---------------------------------------------------
  document.getElementById("reset").addEventListener("click", () => send({type: "reset"}));
  function fullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen().catch((error) => showMessage("no fullscreen: " + error));
  }
  document.getElementById("fullscreen").addEventListener("click", fullscreen);
  const VIEW_KEYS = {a: "anterior", p: "posterior", l: "left", r: "right", s: "superior", i: "inferior"};
  document.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const target = event.target;
    if (target && (target.tagName === "SELECT" || (target.tagName === "INPUT" && target.type !== "range" &&
                                                   target.type !== "checkbox" && target.type !== "radio"))) return;
    const key = event.key.toLowerCase();
    if (VIEW_KEYS[key] && state.hello && state.hello.views.includes(VIEW_KEYS[key])) {
      send({type: "view", name: VIEW_KEYS[key]});
    } else if (key === "0" || event.key === "Home") {
      send({type: "reset"});
    } else if (key === "f") {
      fullscreen();
    } else if ((event.key === "Delete" || event.key === "Backspace") && editor.selected !== null) {
      removeNode(editor.selected);
    } else {
      return;
    }
    event.preventDefault();
  });

  // --- orientation marker and scale bar -------------------------------------------------
  // The rotation maps the patient frame (LPS) into the world, whose x runs to the image's left and
  // y up: a patient axis a shows on the screen at (-R[0][a], -R[1][a]), facing the viewer when R[2][a] < 0.
  const marker = document.getElementById("marker");
  const FACES = [[0, 1, "L"], [0, -1, "R"], [1, 1, "P"], [1, -1, "A"], [2, 1, "S"], [2, -1, "I"]];
  function drawMarker(rotation) {
    if (!rotation || rotation.length !== 9) return;
    const g = marker.getContext("2d");
    const size = marker.width, half = size / 2, scale = size * 0.26;
    g.clearRect(0, 0, size, size);
    const axis = (a) => [-rotation[a], -rotation[3 + a], rotation[6 + a]];   // screen x, screen y, depth
    const faces = FACES.map(([a, sign, label]) => {
      const n = axis(a).map((v) => v * sign);
      const others = [0, 1, 2].filter((b) => b !== a).map(axis);
      return {n, others, label};
    }).filter((f) => f.n[2] < -1e-3).sort((f, h) => h.n[2] - f.n[2]);
    state.marker = {};
    for (const face of faces) {
      const [u, v] = face.others;
      const corner = (su, sv) => [half + scale * (face.n[0] + su * u[0] + sv * v[0]),
                                  half + scale * (face.n[1] + su * u[1] + sv * v[1])];
      g.beginPath();
      [[-1, -1], [1, -1], [1, 1], [-1, 1]].forEach(([a, b], i) => {
        const [x, y] = corner(a, b);
        if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
      });
      g.closePath();
      const shade = Math.round(60 + 120 * -face.n[2]);
      g.fillStyle = "rgba(" + shade + "," + shade + "," + (shade + 30) + ",0.85)";
      g.fill();
      g.strokeStyle = "#ddd";
      g.stroke();
      const x = half + scale * face.n[0], y = half + scale * face.n[1];
      g.fillStyle = "#fff";
      g.font = "bold " + Math.round(10 + 10 * -face.n[2]) + "px system-ui, sans-serif";
      g.textAlign = "center";
      g.textBaseline = "middle";
      g.fillText(face.label, x, y);
      state.marker[face.label] = [x / size, y / size];
    }
    // The directions at the marker's edges as well: what lies towards each side of the image.
    for (const [a, sign, label] of FACES) {
      const n = axis(a).map((v) => v * sign);
      if (Math.hypot(n[0], n[1]) < 0.7) continue;
      g.fillStyle = "#9cf";
      g.font = "11px system-ui, sans-serif";
      g.fillText(label, half + half * 0.86 * n[0], half + half * 0.86 * n[1]);
    }
  }
  const scaleLine = document.getElementById("scalebar-line");
  const scaleText = document.getElementById("scalebar-text");
  function drawScaleBar(mmPerPixel) {
    if (!mmPerPixel) return;
    const mmPerCss = mmPerPixel * canvas.height / canvas.clientHeight;
    let length = 1;
    for (const nice of [1, 2, 5, 10, 20, 50, 100, 200, 500]) if (nice / mmPerCss <= 140) length = nice;
    scaleLine.style.width = Math.round(length / mmPerCss) + "px";
    scaleText.textContent = length + " mm";
    state.scaleBar = {mm: length, pixels: length / mmPerCss};
  }

  // --- clip plane: the side cut away and how deep (-1 all, 0 half, 1 nothing) --------------
  const clipSide = document.getElementById("clip-side");
  const clipPlace = document.getElementById("clip-place");
  let clipTimer = null;
  const clipChanged = () => {
    clearTimeout(clipTimer);
    clipTimer = setTimeout(() => send({type: "clip", side: clipSide.value, place: Number(clipPlace.value) / 1000}), 60);
  };
  clipSide.addEventListener("change", clipChanged);
  clipPlace.addEventListener("input", clipChanged);

  // --- crop box ---------------------------------------------------------------------------
  const CROP_ENDS = [["R", "L"], ["A", "P"], ["I", "S"]];
  let cropTimer = null;
  document.querySelectorAll(".crop-row").forEach((row) => {
    const axis = Number(row.dataset.axis);
    const [low, high] = row.querySelectorAll("input");
    row.querySelector(".ends").textContent = CROP_ENDS[axis].join("–");
    low.title = "cut from the " + CROP_ENDS[axis][0] + " side";
    high.title = "cut from the " + CROP_ENDS[axis][1] + " side";
    const changed = (moved) => {
      let a = Number(low.value) / 1000, b = Number(high.value) / 1000;
      if (b - a < 0.02) {   // the two ends do not cross: the one not moved gives way
        if (moved === low) { b = Math.min(1, a + 0.02); a = b - 0.02; } else { a = Math.max(0, b - 0.02); b = a + 0.02; }
        low.value = Math.round(a * 1000);
        high.value = Math.round(b * 1000);
      }
      state.crop[axis] = a;
      state.crop[axis + 3] = b;
      clearTimeout(cropTimer);
      cropTimer = setTimeout(() => send({type: "crop", box: state.crop.slice()}), 60);
    };
    low.addEventListener("input", () => changed(low));
    high.addEventListener("input", () => changed(high));
  });

  // --- transfer-function editor ------------------------------------------------------------
  const tfCanvas = document.getElementById("tf");
  const tfWindow = document.getElementById("tf-window");
  const nodeColour = document.getElementById("node-colour");
  const editor = {nodes: [], selected: null, dragging: null, range: [0, 1]};
  state.editor = editor;
  const PAD = 6;
  function toX(value) { return PAD + (value - editor.range[0]) / (editor.range[1] - editor.range[0]) * (tfCanvas.width - 2 * PAD); }
  function toY(opacity) { return tfCanvas.height - PAD - opacity * (tfCanvas.height - 2 * PAD); }
  function fromX(x) { return editor.range[0] + (x - PAD) / (tfCanvas.width - 2 * PAD) * (editor.range[1] - editor.range[0]); }
  function fromY(y) { return clampNumber((tfCanvas.height - PAD - y) / (tfCanvas.height - 2 * PAD), 0, 1); }
  editor.position = (i) => [toX(editor.nodes[i][0]), toY(editor.nodes[i][1])];
  function hex(node) {
    return "#" + node.slice(2, 5).map((c) => Math.round(c * 255).toString(16).padStart(2, "0")).join("");
  }
  function setTransferFunction(tf) {
    state.tf = tf;
    if (editor.dragging) return;   // the hand's own nodes stay under it
    editor.nodes = tf.nodes.map((n) => n.slice());
    if (state.hello) editor.range = state.hello.histogram.range;
    if (editor.selected !== null && editor.selected >= editor.nodes.length) editor.selected = null;
    drawEditor();
  }
  function drawEditor() {
    const g = tfCanvas.getContext("2d");
    const w = tfCanvas.width, h = tfCanvas.height;
    g.clearRect(0, 0, w, h);
    const histogram = state.hello ? state.hello.histogram.counts : [];
    const top = Math.max(1e-6, ...histogram);
    g.fillStyle = "#3a3a44";
    histogram.forEach((c, i) => {
      const x0 = PAD + i / histogram.length * (w - 2 * PAD), x1 = PAD + (i + 1) / histogram.length * (w - 2 * PAD);
      const bar = c / top * (h - 2 * PAD);
      g.fillRect(x0, h - PAD - bar, Math.max(1, x1 - x0), bar);
    });
    if (!editor.nodes.length) return;
    const gradient = g.createLinearGradient(PAD, 0, w - PAD, 0);
    for (const n of editor.nodes) gradient.addColorStop(clampNumber((toX(n[0]) - PAD) / (w - 2 * PAD), 0, 1), hex(n));
    g.beginPath();
    g.moveTo(toX(editor.nodes[0][0]), toY(0));
    for (const n of editor.nodes) g.lineTo(toX(n[0]), toY(n[1]));
    g.lineTo(toX(editor.nodes[editor.nodes.length - 1][0]), toY(0));
    g.closePath();
    g.globalAlpha = 0.35;
    g.fillStyle = gradient;
    g.fill();
    g.globalAlpha = 1;
    g.beginPath();
    editor.nodes.forEach((n, i) => { if (i === 0) g.moveTo(toX(n[0]), toY(n[1])); else g.lineTo(toX(n[0]), toY(n[1])); });
    g.strokeStyle = "#ddd";
    g.stroke();
    editor.nodes.forEach((n, i) => {
      g.beginPath();
      g.arc(toX(n[0]), toY(n[1]), i === editor.selected ? 6 : 4.5, 0, 2 * Math.PI);
      g.fillStyle = hex(n);
      g.fill();
      g.strokeStyle = i === editor.selected ? "#fff" : "#888";
      g.stroke();
    });
    const win = windowOf(editor.nodes);
    const unit = state.hello && state.hello.unit ? " " + state.hello.unit : "";
    tfWindow.textContent = win ? "W " + Math.round(win[1]) + " L " + Math.round(win[0]) + unit : "nothing visible";
    state.tfWindow = win;
  }
  // The visible ramp's middle and width, as the server's window reads it.
  function windowOf(nodes) {
    const visible = nodes.map((n, i) => (n[1] > 0 ? i : -1)).filter((i) => i >= 0);
    if (!visible.length) return null;
    const start = nodes[Math.max(visible[0] - 1, 0)][0], end = nodes[visible[visible.length - 1]][0];
    return [(start + end) / 2, end - start];
  }
  function nodeAt(x, y) {
    let best = null, distance = 8;
    editor.nodes.forEach((n, i) => {
      const d = Math.hypot(toX(n[0]) - x, toY(n[1]) - y);
      if (d < distance) { best = i; distance = d; }
    });
    return best;
  }
  let nodesTimer = null, nodesSentAt = 0;
  function sendNodes(now) {
    clearTimeout(nodesTimer);
    const go = () => { nodesSentAt = performance.now(); send({type: "nodes", nodes: editor.nodes.map((n) => n.slice())}); };
    const wait = now ? 0 : Math.max(0, 120 - (performance.now() - nodesSentAt));
    nodesTimer = setTimeout(go, wait);
  }
  function canvasPoint(event, element) {
    const r = element.getBoundingClientRect();
    return [(event.clientX - r.left) * element.width / r.width, (event.clientY - r.top) * element.height / r.height];
  }
  tfCanvas.addEventListener("pointerdown", (event) => {
    const [x, y] = canvasPoint(event, tfCanvas);
    const i = nodeAt(x, y);
    editor.selected = i;
    if (i !== null) {
      nodeColour.value = hex(editor.nodes[i]);
      editor.dragging = {index: i};
      tfCanvas.setPointerCapture(event.pointerId);
    }
    drawEditor();
  });
  tfCanvas.addEventListener("pointermove", (event) => {
    if (!editor.dragging) return;
    const [x, y] = canvasPoint(event, tfCanvas);
    const i = editor.dragging.index, nodes = editor.nodes;
    const step = (editor.range[1] - editor.range[0]) * 0.002;
    const value = clampNumber(fromX(x), editor.range[0] + i * step, editor.range[1] - (nodes.length - 1 - i) * step);
    nodes[i][0] = value;
    nodes[i][1] = fromY(y);
    // Nodes in the way are pushed along, so the order stays and the ramp moves with the hand.
    for (let j = i + 1; j < nodes.length; j++) nodes[j][0] = Math.max(nodes[j][0], nodes[j - 1][0] + step);
    for (let j = i - 1; j >= 0; j--) nodes[j][0] = Math.min(nodes[j][0], nodes[j + 1][0] - step);
    drawEditor();
    sendNodes(false);
  });
  function endNodeDrag(event) {
    if (!editor.dragging) return;
    editor.dragging = null;
    if (tfCanvas.hasPointerCapture(event.pointerId)) tfCanvas.releasePointerCapture(event.pointerId);
    sendNodes(true);
  }
  tfCanvas.addEventListener("pointerup", endNodeDrag);
  tfCanvas.addEventListener("pointercancel", endNodeDrag);
  function removeNode(i) {
    if (editor.nodes.length <= 2) return;
    editor.nodes.splice(i, 1);
    editor.selected = null;
    drawEditor();
    sendNodes(true);
  }
  tfCanvas.addEventListener("dblclick", (event) => {
    const [x, y] = canvasPoint(event, tfCanvas);
    const i = nodeAt(x, y);
    if (i !== null) { removeNode(i); return; }
    const value = fromX(x), nodes = editor.nodes;
    const after = nodes.findIndex((n) => n[0] > value);
    if (after <= 0 || nodes.length >= 48) return;
    const a = nodes[after - 1], b = nodes[after], f = (value - a[0]) / (b[0] - a[0]);
    const node = a.map((v, k) => v + (b[k] - v) * f);
    node[0] = value;
    node[1] = fromY(y);
    nodes.splice(after, 0, node);
    editor.selected = after;
    drawEditor();
    sendNodes(true);
  });
  nodeColour.addEventListener("input", () => {
    if (editor.selected === null) return;
    const c = nodeColour.value;
    const node = editor.nodes[editor.selected];
    [1, 3, 5].forEach((k, j) => { node[2 + j] = parseInt(c.slice(k, k + 2), 16) / 255; });
    drawEditor();
    sendNodes(false);
  });
  document.getElementById("save-tf").addEventListener("click", () => send({type: "export"}));

  // --- lights -------------------------------------------------------------------------------
  const environmentMenu = document.getElementById("environment");
  const exposureSlider = document.getElementById("exposure");
  const keySlider = document.getElementById("key-intensity");
  const sphere = document.getElementById("sphere");
  environmentMenu.addEventListener("change", () => send({type: "environment", name: environmentMenu.value}));
  exposureSlider.addEventListener("input", () => {
    clearTimeout(exposureSlider.timer);
    exposureSlider.timer = setTimeout(() => send({type: "exposure", value: Number(exposureSlider.value) / 1000}), 60);
  });
  function wrapDegrees(d) { return ((d + 180) % 360 + 360) % 360 - 180; }
  function sendLights() {
    clearTimeout(sendLights.timer);
    sendLights.timer = setTimeout(() => send({type: "lights", turn: state.lights.turn.slice(),
                                              key: state.lights.key.slice(), intensity: state.lights.intensity}), 60);
  }
  keySlider.addEventListener("input", () => { state.lights.intensity = Number(keySlider.value) / 10; sendLights(); });
  // The sphere as seen from the camera: the key light's direction (theta from up, phi from +x towards +z,
  // the world's x to the left) and the environment's turn as a meridian.
  function drawSphere() {
    const g = sphere.getContext("2d");
    const w = sphere.width, r = w * 0.42, c = w / 2;
    g.clearRect(0, 0, w, w);
    const shade = g.createRadialGradient(c - r * 0.3, c - r * 0.3, r * 0.1, c, c, r);
    shade.addColorStop(0, "#777");
    shade.addColorStop(1, "#222");
    g.fillStyle = shade;
    g.beginPath(); g.arc(c, c, r, 0, 2 * Math.PI); g.fill();
    const yaw = state.lights.turn[1] * Math.PI / 180, pitch = state.lights.turn[0] * Math.PI / 180;
    g.strokeStyle = "#6af";
    g.beginPath();
    for (let t = -90; t <= 90; t += 6) {   // the environment's front meridian, turned
      const a = t * Math.PI / 180;
      let x = Math.cos(a) * Math.sin(yaw), y = Math.sin(a), z = -Math.cos(a) * Math.cos(yaw);
      const y2 = y * Math.cos(pitch) - z * Math.sin(pitch);
      z = y * Math.sin(pitch) + z * Math.cos(pitch);
      if (z > 0) { g.moveTo(c - x * r, c - y2 * r); continue; }
      g.lineTo(c - x * r, c - y2 * r);
    }
    g.stroke();
    const theta = state.lights.key[0] * Math.PI / 180, phi = state.lights.key[1] * Math.PI / 180;
    const kx = Math.sin(theta) * Math.cos(phi), ky = Math.cos(theta), kz = Math.sin(theta) * Math.sin(phi);
    g.fillStyle = kz <= 0 ? "#ffd75a" : "rgba(255, 215, 90, 0.35)";
    g.beginPath(); g.arc(c - kx * r, c - ky * r, 5, 0, 2 * Math.PI); g.fill();
  }
  let turning = null;
  sphere.addEventListener("pointerdown", (event) => {
    turning = {x: event.clientX, y: event.clientY,
               what: document.querySelector("input[name=turn]:checked").value};
    sphere.setPointerCapture(event.pointerId);
  });
  sphere.addEventListener("pointermove", (event) => {
    if (!turning) return;
    const dx = (event.clientX - turning.x) / sphere.clientWidth * 180;   // the widget's width: half a turn
    const dy = (event.clientY - turning.y) / sphere.clientHeight * 180;
    turning.x = event.clientX;
    turning.y = event.clientY;
    if (turning.what === "environment") {
      state.lights.turn = [clampNumber(state.lights.turn[0] + dy, -90, 90), wrapDegrees(state.lights.turn[1] + dx)];
    } else {
      state.lights.key = [clampNumber(state.lights.key[0] + dy, 0, 180), wrapDegrees(state.lights.key[1] - dx)];
    }
    drawSphere();
    sendLights();
  });
  sphere.addEventListener("pointerup", () => { turning = null; });

  // --- slices ---------------------------------------------------------------------------------
  const slicesBox = document.getElementById("slices");
  const sliceReadout = document.getElementById("slice-readout");
  const showSlices = document.getElementById("show-slices");
  const sliceImages = {};
  function requestSlices() {
    if (slicesBox.hidden || !state.point) return;
    send({type: "slices", point: state.point.slice(), level: state.sliceWindow.level,
          width: Math.max(1, state.sliceWindow.width), size: 256});
  }
  showSlices.addEventListener("change", () => {
    slicesBox.hidden = !showSlices.checked;
    window.dispatchEvent(new Event("resize"));
    requestSlices();
  });
  function onSlices(message) {
    state.slices = message;
    state.point = message.point;
    const unit = state.hello && state.hello.unit ? " " + state.hello.unit : "";
    sliceReadout.textContent = "W " + Math.round(message.width) + " L " + Math.round(message.level) + unit +
      "   at + " + (message.value === null ? "outside" : Math.round(message.value) + unit);
    for (const [name, plane] of Object.entries(message.planes)) {
      const image = new Image();
      image.onload = () => { sliceImages[name] = {image, plane}; drawSlice(name); };
      image.src = plane.image;
    }
  }
  // Where a slice's image sits in its canvas: centred, its aspect kept.
  function sliceFit(canvasEl, plane) {
    const scale = Math.min(canvasEl.width / plane.width, canvasEl.height / plane.height);
    return {scale, x0: (canvasEl.width - plane.width * scale) / 2, y0: (canvasEl.height - plane.height * scale) / 2};
  }
  function drawSlice(name) {
    const entry = sliceImages[name];
    const el = slicesBox.querySelector("canvas[data-plane=" + name + "]");
    if (!entry || !el) return;
    el.width = Math.max(1, el.clientWidth);
    el.height = Math.max(1, el.clientHeight);
    const g = el.getContext("2d");
    const {image, plane} = entry;
    const fit = sliceFit(el, plane);
    g.fillStyle = "#000";
    g.fillRect(0, 0, el.width, el.height);
    g.imageSmoothingEnabled = true;
    g.drawImage(image, fit.x0, fit.y0, plane.width * fit.scale, plane.height * fit.scale);
    const p = state.slices.point;
    const col = (p[plane.across[0]] - plane.across[1]) / plane.across[2];
    const row = (p[plane.down[0]] - plane.down[1]) / plane.down[2];
    const x = fit.x0 + col * fit.scale, y = fit.y0 + row * fit.scale;
    g.strokeStyle = "rgba(80, 220, 120, 0.8)";
    g.beginPath();
    g.moveTo(x, 0); g.lineTo(x, el.height);
    g.moveTo(0, y); g.lineTo(el.width, y);
    g.stroke();
    state.crosshairs[name] = [col, row];
  }
  let sliceDrag = null;
  slicesBox.querySelectorAll("canvas").forEach((el) => {
    el.addEventListener("contextmenu", (event) => event.preventDefault());
    el.addEventListener("pointerdown", (event) => {
      const entry = sliceImages[el.dataset.plane];
      if (!entry) return;
      if (event.button === 2) {   // right drag: the slices' window
        sliceDrag = {x: event.clientX, y: event.clientY};
        el.setPointerCapture(event.pointerId);
        return;
      }
      const [x, y] = canvasPoint(event, el);
      const fit = sliceFit(el, entry.plane);
      const col = (x - fit.x0) / fit.scale, row = (y - fit.y0) / fit.scale;
      const point = state.point.slice();
      point[entry.plane.across[0]] = entry.plane.across[1] + col * entry.plane.across[2];
      point[entry.plane.down[0]] = entry.plane.down[1] + row * entry.plane.down[2];
      state.point = point;
      requestSlices();
    });
    el.addEventListener("pointermove", (event) => {
      if (!sliceDrag) return;
      const w = state.sliceWindow;
      w.width = clampNumber(w.width * Math.exp((event.clientX - sliceDrag.x) / 150), 1, 1e5);
      w.level -= (event.clientY - sliceDrag.y) * w.width / 300;
      sliceDrag = {x: event.clientX, y: event.clientY};
      requestSlices();
    });
    el.addEventListener("pointerup", () => { sliceDrag = null; });
  });
  window.addEventListener("resize", () => { for (const name in sliceImages) drawSlice(name); });

  // --- movie ---------------------------------------------------------------------------------
  // The server renders a whole turn of the view shown between the page's own passes, tells how far it
  // is, and hands the GIF over once from a one-time address; the page keeps it as a download.
  const moviePanel = document.getElementById("movie-panel");
  const movieButton = document.getElementById("movie");
  const movieFrames = document.getElementById("movie-frames");
  const moviePasses = document.getElementById("movie-passes");
  const movieProgress = document.getElementById("movie-progress");
  const movieStatus = document.getElementById("movie-status");
  const movieLink = document.getElementById("movie-link");
  const MOVIE_RUNNING = ["asked", "waiting", "rendering", "encoding"];
  const movieTitle = movieButton.title;
  state.movie = {state: "none", done: 0, frames: 0, blob: null};
  function setUpMovie(options) {
    if (!options) return;
    moviePanel.hidden = false;
    movieFrames.max = options.max_frames;
    movieFrames.value = options.frames;
    moviePasses.max = options.max_passes;
    moviePasses.value = options.passes;
  }
  function wholeNumber(input) {
    const value = Math.round(Number(input.value));
    return clampNumber(Number.isFinite(value) ? value : Number(input.min), Number(input.min), Number(input.max));
  }
  function showMovie() {
    const movie = state.movie;
    const running = MOVIE_RUNNING.includes(movie.state);
    movieButton.textContent = running ? "Cancel" : "Movie";
    movieButton.title = running ? "stop the movie" : movieTitle;
    movieProgress.hidden = !running;
    movieProgress.value = movie.frames ? movie.done / movie.frames : 0;
    const text = {
      asked: "asked", waiting: "waiting for the image to finish", encoding: "writing the GIF",
      rendering: "frame " + movie.done + " of " + movie.frames, cancelled: "cancelled",
      failed: movie.message || "failed", fetching: "fetching the GIF",
      done: movie.frames + " frames, " + movie.width + " x " + movie.height + ", " +
            (movie.bytes / 1048576).toFixed(1) + " MB",
    }[movie.state];
    movieStatus.textContent = text || "";
  }
  movieButton.addEventListener("click", () => {
    if (MOVIE_RUNNING.includes(state.movie.state)) { send({type: "movie_cancel"}); return; }
    const frames = wholeNumber(movieFrames), passes = wholeNumber(moviePasses);
    movieFrames.value = frames;
    moviePasses.value = passes;
    if (!send({type: "movie", frames: frames, passes: passes})) return;
    state.movie = {state: "asked", done: 0, frames: frames, blob: null};
    showMovie();
  });
  async function onMovie(message) {
    const blob = state.movie.blob;
    state.movie = Object.assign({}, message, {blob: message.state === "done" ? null : blob});
    if (message.state === "failed") showMessage(message.message);
    if (message.state !== "done") { showMovie(); return; }
    state.movie.state = "fetching";
    showMovie();
    try {
      const response = await fetch(message.url, {cache: "no-store"});
      if (!response.ok) throw new Error("the server answered " + response.status);
      const gif = await response.blob();
      if (movieLink.href) URL.revokeObjectURL(movieLink.href);
      movieLink.href = URL.createObjectURL(gif);
      movieLink.download = "zendral-turntable-" + new Date().toISOString().replace(/[:.]/g, "-") + ".gif";
      movieLink.hidden = false;
      state.movie = Object.assign({}, message, {blob: gif});
    } catch (error) {
      state.movie = Object.assign({}, message, {state: "failed", message: "cannot fetch the movie: " + error});
      showMessage(state.movie.message);
    }
    showMovie();
  }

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
  function download(blob, name) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }
  async function save() {
    const blob = await pngOfShown();
    if (!blob) { showMessage("no image yet"); return; }
    download(blob, "zendral-" + new Date().toISOString().replace(/[:.]/g, "-") + ".png");
  }
  state.save = save;
})();
