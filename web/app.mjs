// The tuning page: a frame, the library's image of it with the settings the
// controls hold, and those settings as a file to take home.
//
// build.mjs puts this page together into one file: the modules, the
// module's rawbmp.wasm and the table of tuning values (from the settings
// code, through the module) are written into it, so that it runs from a
// web server and from the file system alike.
import { createRawbmp } from "./rawbmp.mjs";
import { readFrame } from "./frames.mjs";
import { drawHistogram, histogram } from "./histogram.mjs";
import { sha256Hex } from "./sha256.mjs";
import { copySettings, effectiveValue, emptySettings, exportBytes, previewText, problemMessage,
         readSettingsFile, tableValue } from "./settings.mjs";
import { FrameView } from "./view.mjs";

const page = globalThis.RAWBMP_PAGE;  // { wasm: base64 of rawbmp.wasm, table }
const table = page.table;
const $ = (id) => document.getElementById(id);

const state = {
  rb: null,
  frame: null,            // { name, width, height, mosaic }
  profile: "indoor",
  settings: emptySettings(),
  before: emptySettings(),  // what the split view shows on its left
  beforeImage: null,
  beforeKey: "",
  pending: false,
  renders: 0,
};

function say(text, error = false, where = "status") {
  const status = $(where);
  status.textContent = text;
  status.classList.toggle("error", error);
}

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// ---- Controls: one a value of the profile's key, grouped by stage.

const controls = new Map();  // name -> { update() }

function decimal(value) { return String(value); }

function numberControl(v) {
  const row = document.createElement("div");
  row.className = "control";
  const id = `value-${v.name}`;
  const label = document.createElement("label");
  label.htmlFor = id;
  label.textContent = v.name;
  const full = v.minimum <= -(2 ** 31) && v.maximum >= 2 ** 31 - 1;
  const slider = document.createElement("input");
  slider.type = "range";
  slider.min = v.minimum;
  slider.max = v.maximum;
  slider.step = 1;
  slider.setAttribute("aria-label", `${v.name} slider`);
  const number = document.createElement("input");
  number.type = "number";
  number.id = id;
  number.step = 1;
  number.min = v.minimum;
  number.max = v.maximum;
  const reset = document.createElement("button");
  reset.type = "button";
  reset.textContent = "Reset";
  const note = document.createElement("p");
  note.className = "note";
  row.append(label, full ? document.createElement("span") : slider, number, reset, note);

  const set = (value) => {
    state.settings[state.profile].set(v.name, value);
    update();
    schedule();
  };
  slider.addEventListener("input", () => set(Number(slider.value)));
  number.addEventListener("change", () => {
    const value = Math.trunc(Number(number.value));
    if (number.value === "" || !Number.isFinite(value)) { update(); return; }
    set(Math.min(Math.max(value, v.minimum), v.maximum));
  });
  reset.addEventListener("click", () => {
    state.settings[state.profile].delete(v.name);
    update();
    schedule();
  });
  function update() {
    const value = effectiveValue(table, state.settings, state.profile, v.name);
    const isSet = state.settings[state.profile].has(v.name);
    slider.value = value;
    number.value = decimal(value);
    const outside = value < v.minimum || value > v.maximum;
    row.classList.toggle("set", isSet);
    row.classList.toggle("outside", outside);
    const fallback = v.defaults[state.profile];
    reset.setAttribute("aria-label", `Reset ${v.name} to ${fallback}`);
    reset.disabled = !isSet;
    note.textContent = `default ${fallback}; ${full ? "any 32-bit value" : `${v.minimum} to ${v.maximum}`}` +
      (v.persistent ? "; kept across frames" : "") +
      (outside ? `; ${value} is outside the range the tools accept` : "");
  }
  controls.set(v.name, { update });
  return row;
}

function gammaControl(v) {
  const row = document.createElement("div");
  row.className = "control wide";
  const label = document.createElement("label");
  label.htmlFor = "value-Gamma";
  label.textContent = "Gamma";
  const text = document.createElement("textarea");
  text.id = "value-Gamma";
  text.rows = 5;
  text.setAttribute("aria-describedby", "gamma-note");
  const reset = document.createElement("button");
  reset.type = "button";
  reset.textContent = "Reset";
  const curve = document.createElement("div");
  curve.className = "curve";
  const powerLabel = document.createElement("label");
  powerLabel.htmlFor = "gamma-power";
  powerLabel.textContent = "Power curve, exponent";
  const power = document.createElement("input");
  power.type = "number";
  power.id = "gamma-power";
  power.min = "0.1";
  power.max = "10";
  power.step = "0.05";
  power.value = "0.45";
  const make = document.createElement("button");
  make.type = "button";
  make.textContent = "Make table";
  curve.append(powerLabel, power, make);
  const note = document.createElement("p");
  note.className = "note";
  note.id = "gamma-note";
  row.append(label, text, reset, curve, note);

  const set = (entries) => {
    state.settings[state.profile].set("Gamma", entries);
    update();
    schedule();
  };
  text.addEventListener("change", () => {
    const parts = text.value.trim().split(/[\s,]+/).filter((p) => p !== "");
    const entries = parts.map(Number);
    if (entries.length !== 256 || entries.some((e) => !Number.isInteger(e) || e < v.minimum || e > v.maximum)) {
      say(`Gamma takes 256 whole numbers from ${v.minimum} to ${v.maximum}; this has ${entries.length}. Nothing changed.`, true);
      update();
      return;
    }
    set(Uint8Array.from(entries));
  });
  make.addEventListener("click", () => {
    const exponent = Number(power.value);
    if (!(exponent > 0)) return;
    set(Uint8Array.from({ length: 256 }, (_, i) => Math.round(255 * (i / 255) ** exponent)));
  });
  reset.addEventListener("click", () => {
    state.settings[state.profile].delete("Gamma");
    update();
    schedule();
  });
  function update() {
    const entries = effectiveValue(table, state.settings, state.profile, "Gamma");
    const isSet = state.settings[state.profile].has("Gamma");
    text.value = Array.from(entries).join(" ");
    row.classList.toggle("set", isSet);
    reset.disabled = !isSet;
    note.textContent = `${isSet ? "set" : "the built-in table"}: 256 entries, ${v.minimum} to ${v.maximum}, ` +
      "entry i the output for luma i; kept across frames";
  }
  controls.set("Gamma", { update });
  return row;
}

function buildControls() {
  const box = $("controls");
  for (const group of table.groups) {
    const values = table.values.filter((v) => v.group === group);
    if (values.length === 0) continue;
    const fieldset = document.createElement("fieldset");
    const legend = document.createElement("legend");
    legend.textContent = group;
    fieldset.append(legend);
    for (const v of values) fieldset.append(v.room === 4 ? numberControl(v) : gammaControl(v));
    box.append(fieldset);
  }
}

function updateControls() {
  $("controls-profile").textContent = `Values of the ${state.profile === "rgb" ? "RGB" : "Indoor"} profile's key`;
  for (const v of table.values) {
    const row = document.getElementById(`value-${v.name}`)?.closest(".control");
    if (row) row.hidden = !v.profiles.includes(state.profile);
    controls.get(v.name)?.update();
  }
}

// ---- Frames and rendering.

function schedule() {
  if (state.pending || state.frame === null) return;
  state.pending = true;
  // The changes of one task make one frame.
  setTimeout(() => {
    state.pending = false;
    render();
  }, 0);
}

// What the split view's left side was made with: the profile and the settings.
function beforeKey() {
  return `${state.profile}|${previewText(table, state.before, state.profile)}`;
}

async function render() {
  const { frame, rb, profile } = state;
  if (frame === null || rb === null) return;
  const number = ++state.renders;
  let image;
  const started = performance.now();
  try {
    image = rb.process(frame.mosaic, frame.width, frame.height,
                       { profile, settings: previewText(table, state.settings, profile), bitmap: true });
  } catch (error) {
    say(error.message, true);
    return;
  }
  const took = performance.now() - started;
  const after = FrameView.imageCanvas(image);
  if ($("split").checked) {
    const key = beforeKey();
    if (state.beforeKey !== key || state.beforeImage === null) {
      state.beforeImage = FrameView.imageCanvas(rb.process(frame.mosaic, frame.width, frame.height,
        { profile, settings: previewText(table, state.before, profile) }));
      state.beforeKey = key;
    }
  }
  view.show(after, state.beforeImage);
  drawHistogram($("histogram"), histogram(image.data));
  // A clock that did not move (a headless browser's virtual time) gives no figure.
  $("timing").textContent = `${took > 0 ? took.toFixed(1) : "–"} ms/frame (${frame.width}×${frame.height}, ` +
    `${(frame.width * frame.height / 1e6).toFixed(2)} MP)`;
  const digest = await sha256Hex(image.bitmap);
  if (number === state.renders) {
    $("digest").textContent = digest;
    $("digest").dataset.frame = frame.name;
    document.body.dataset.rendered = String(number);
  }
}

function askSize(name, length) {
  const dialog = $("size-dialog");
  $("size-text").textContent = `${name} (${length} bytes) has no _WIDTHxHEIGHT in its name. Its size:`;
  return new Promise((resolve) => {
    dialog.addEventListener("close", () => {
      const width = Number($("size-width").value);
      const height = Number($("size-height").value);
      resolve(dialog.returnValue === "ok" ? { width, height } : null);
    }, { once: true });
    dialog.showModal();
  });
}

async function openFrame(name, bytes, size = null) {
  let frame;
  try {
    frame = readFrame(name, bytes, size);
    if (frame.needsSize) {
      const asked = await askSize(name, bytes.length);
      if (asked === null) return;
      frame = readFrame(name, bytes, asked);
    }
  } catch (error) {
    say(`${name}: ${error.message}`, true);
    return;
  }
  state.frame = { name, ...frame };
  state.beforeImage = null;
  $("placeholder").hidden = true;
  say(`${name}: ${frame.width}×${frame.height}`);
  schedule();
}

function importSettings(name, bytes) {
  let read;
  try {
    read = readSettingsFile(state.rb, bytes);
  } catch (error) {
    say(`${name}: ${error.message}`, true, "settings-status");
    return false;
  }
  state.settings = read.settings;
  state.before = copySettings(read.settings);
  state.beforeImage = null;
  updateControls();
  const problem = problemMessage(name, read);
  if (problem !== null) say(problem, true, "settings-status");
  else say(`${name}: read`, false, "settings-status");
  schedule();
  return true;
}

function exportSettings() {
  const blob = new Blob([exportBytes(table, state.settings)], { type: "text/plain" });
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = "rawbmp.reg";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  say("Exported rawbmp.reg (see “About the exported file” for where it goes).", false, "settings-status");
}

async function fileBytes(file) { return new Uint8Array(await file.arrayBuffer()); }

async function fetchBytes(url) {
  let response;
  try {
    response = await fetch(url);
  } catch (error) {
    if (url.protocol !== "file:") throw error;
    throw new Error("this browser does not let a page opened from the file system read other files " +
                    "(Chromium does with --allow-file-access-from-files); open it with the file picker, " +
                    "or serve the page (make serve-web)");
  }
  if (!response.ok && response.status !== 0) throw new Error(`HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

// ---- Wiring.

const view = new FrameView($("view"));

function wire() {
  $("open-frame").addEventListener("change", async (e) => {
    const file = e.target.files[0];
    if (file) await openFrame(file.name, await fileBytes(file));
    e.target.value = "";
  });
  $("import").addEventListener("change", async (e) => {
    const file = e.target.files[0];
    if (file) importSettings(file.name, await fileBytes(file));
    e.target.value = "";
  });
  $("export").addEventListener("click", exportSettings);
  $("reset-all").addEventListener("click", () => {
    state.settings = emptySettings();
    updateControls();
    schedule();
  });
  $("take-before").addEventListener("click", () => {
    state.before = copySettings(state.settings);
    state.beforeImage = null;
    schedule();
  });
  for (const radio of document.querySelectorAll("input[name=profile]")) {
    radio.addEventListener("change", () => {
      state.profile = radio.value;
      state.beforeImage = null;
      updateControls();
      schedule();
    });
  }
  for (const radio of document.querySelectorAll("input[name=zoom]")) {
    radio.addEventListener("change", () => view.setMode(radio.value));
  }
  const split = () => {
    $("split-at").disabled = !$("split").checked;
    view.setSplit($("split").checked ? Number($("split-at").value) / 100 : null);
    if ($("split").checked) schedule();
  };
  $("split").addEventListener("change", split);
  $("split-at").addEventListener("input", split);
  const stage = $("stage");
  stage.addEventListener("keydown", (e) => { if (view.key(e)) e.preventDefault(); });
  stage.addEventListener("dragover", (e) => { e.preventDefault(); stage.classList.add("dragging"); });
  stage.addEventListener("dragleave", () => stage.classList.remove("dragging"));
  stage.addEventListener("drop", async (e) => {
    e.preventDefault();
    stage.classList.remove("dragging");
    const file = e.dataTransfer.files[0];
    if (!file) return;
    if (/\.reg$/i.test(file.name)) importSettings(file.name, await fileBytes(file));
    else await openFrame(file.name, await fileBytes(file));
  });
}

// URL parameters: frame (a URL of a raw frame or PGM), width, height,
// profile (indoor or rgb), settings (a URL of a settings file).
async function fromParameters() {
  const query = new URLSearchParams(location.search);
  const profile = query.get("profile");
  if (profile === "indoor" || profile === "rgb") {
    state.profile = profile;
    document.querySelector(`input[name=profile][value=${profile}]`).checked = true;
    updateControls();
  } else if (profile !== null) {
    say(`profile must be indoor or rgb, not ${profile}`, true);
  }
  const settings = query.get("settings");
  if (settings !== null) {
    try {
      if (!importSettings(settings.split("/").pop(), await fetchBytes(new URL(settings, location.href)))) return;
    } catch (error) {
      say(`cannot load the settings ${settings}: ${error.message}`, true, "settings-status");
      return;
    }
  }
  const frame = query.get("frame");
  if (frame !== null) {
    const width = Number(query.get("width"));
    const height = Number(query.get("height"));
    const size = query.has("width") && query.has("height") ? { width, height } : null;
    try {
      await openFrame(decodeURIComponent(frame.split("/").pop()), await fetchBytes(new URL(frame, location.href)), size);
    } catch (error) {
      say(`cannot load the frame ${frame}: ${error.message}`, true);
    }
  }
}

buildControls();
updateControls();
wire();
try {
  state.rb = await createRawbmp({ wasmBinary: decodeBase64(page.wasm) });
  await fromParameters();
} catch (error) {
  say(`the module could not start: ${error.message}`, true);
}
