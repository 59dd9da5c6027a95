// rawbmp in WebAssembly: raw 8-bit BGGR Bayer frames to 24-bit color images,
// with the library's own pipeline compiled to rawbmp.wasm.
//
//   import createRawbmp from "rawbmp";
//   const rb = await createRawbmp();
//   const image = rb.process(mosaic, 640, 480, { profile: "rgb" });
//   context.putImageData(new ImageData(image.data, image.width, image.height), 0, 0);
//
// processRawData and setParameters are the library's two C functions as they
// are; setSettings gives the text of a settings file (.reg) that the frames
// which follow read, as they read the settings file on Linux. Each module
// made by createRawbmp has its own state: the parameter word, the settings
// and the tuning values that persist from frame to frame.

export const PARAM_RGB_PROFILE = 0x200000;
export const PARAM_FORCE_INTERNAL = 0x1000000;

// The word process() sets for each profile: never one that hands the frame
// to the outside library.
const PROFILE_WORDS = { indoor: 0, rgb: PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL };

const MAX_PIXELS = 2 ** 30;
const UINT32_MAX = 0xffffffff;

// The library's warnings, in the words of an Error.
const WARNINGS = {
  "Allocate Virtual memory failure": "no memory for the frame's work area (4·W·H bytes)",
  "Committing Virtual memory failure": "no memory for the frame's work area (4·W·H bytes)",
};

// ValueOutcome of the settings code, by number.
const OUTCOMES = ["absent", "taken", "too large", "too small"];

const isNode = typeof process === "object" && process !== null && typeof process.versions?.node === "string";

async function loadBinary(options) {
  if (options.wasmBinary !== undefined) return options.wasmBinary;
  const url = options.wasmUrl !== undefined ? new URL(options.wasmUrl, import.meta.url)
                                            : new URL("./rawbmp.wasm", import.meta.url);
  if (isNode && url.protocol === "file:") {
    const { readFile } = await import("node:fs/promises");
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`rawbmp: cannot load ${url.href}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

// Why the library refuses a frame of this size before it looks at the
// buffer, or null.
export function frameSizeRefusal(width, height) {
  if (width < 2 || height < 2) return "too small (width and height must be at least 2)";
  if (width % 2 !== 0 || height % 2 !== 0) return "odd size (width and height must be even)";
  if (width * height >= MAX_PIXELS) return "too large (width * height must be below 2**30)";
  return null;
}

function checkUint32(value, name) {
  if (typeof value !== "number" || !Number.isInteger(value)) {
    throw new TypeError(`rawbmp: ${name} must be an integer, not ${value === null ? "null" : typeof value}`);
  }
  if (value < 0 || value > UINT32_MAX) throw new RangeError(`rawbmp: ${name} must be in 0 .. 2**32 - 1, not ${value}`);
  return value;
}

function settingsBytes(text) {
  if (typeof text === "string") return new TextEncoder().encode(text);
  if (text instanceof Uint8Array) return text;
  if (text instanceof ArrayBuffer) return new Uint8Array(text);
  if (ArrayBuffer.isView(text)) return new Uint8Array(text.buffer, text.byteOffset, text.byteLength);
  throw new TypeError("rawbmp: settings must be the text of a settings file (a string or its bytes), or null for none");
}

class Rawbmp {
  #exports;
  #broken = null;
  #word = 0;
  #settings = null;  // the bytes of the settings in force, or null
  #table = null;

  constructor(exports) {
    this.#exports = exports;
  }

  get PARAM_RGB_PROFILE() { return PARAM_RGB_PROFILE; }
  get PARAM_FORCE_INTERNAL() { return PARAM_FORCE_INTERNAL; }

  // Runs fn against the module; a trap (which the library never causes by
  // design, only a module out of memory can) ends the module for good.
  #call(fn) {
    if (this.#broken !== null) {
      throw new Error(`rawbmp: this module stopped (${this.#broken}); make a new one with createRawbmp()`);
    }
    try {
      return fn(this.#exports);
    } catch (error) {
      if (error instanceof WebAssembly.RuntimeError) {
        this.#broken = error.message;
        throw new Error(`rawbmp: the module stopped (${error.message}); make a new one with createRawbmp()`);
      }
      throw error;
    }
  }

  #heap() { return new Uint8Array(this.#exports.memory.buffer); }

  #string(pointer) {
    const heap = this.#heap();
    let end = pointer;
    while (heap[end] !== 0) ++end;
    return new TextDecoder().decode(heap.subarray(pointer, end));
  }

  #allocate(bytes) {
    const pointer = this.#call((e) => e.rawbmp_wasm_allocate(Math.max(bytes, 1)));
    return pointer === 0 ? 0 : pointer >>> 0;
  }

  #release(pointer) {
    if (pointer !== 0) this.#call((e) => e.rawbmp_wasm_release(pointer));
  }

  #setWord(word) {
    const cell = this.#allocate(4);
    if (cell === 0) throw new Error("rawbmp: out of memory");
    try {
      new DataView(this.#exports.memory.buffer).setUint32(cell, word, true);
      this.#call((e) => e.SetParameters(cell));
    } finally {
      this.#release(cell);
    }
  }

  // The library's last warning or notice since the last frame began, or "".
  get lastMessage() {
    return this.#call((e) => this.#string(e.rawbmp_wasm_last_message()));
  }

  // SetParameters(&word): the parameter word for the frames that follow.
  setParameters(word) {
    word = checkUint32(word, "word");
    this.#setWord(word);
    this.#word = word;
  }

  // ProcessRawData(buffer, buffer.length, width, height), as the C function
  // is: buffer (a Uint8Array) holds the width*height samples at its start and
  // has room for 3*width*height bytes; on success its first 3*width*height
  // bytes become the bitmap (rows bottom-up, pixels B, G, R) and true is
  // returned; false leaves it unchanged. Bytes from 3*width*height on are
  // neither read nor written. lastMessage tells what the library said.
  processRawData(buffer, width, height) {
    if (!(buffer instanceof Uint8Array)) throw new TypeError("rawbmp: buffer must be a Uint8Array");
    width = checkUint32(width, "width");
    height = checkUint32(height, "height");
    this.#call((e) => e.rawbmp_wasm_clear_message());
    const pixels = width * height;
    // What the library may touch: none of the buffer for a size it refuses
    // at once, else its first 3*W*H bytes (all of a shorter buffer).
    const sizeOk = frameSizeRefusal(width, height) === null;
    const span = sizeOk ? Math.min(buffer.length, 3 * pixels) : 0;
    const length = Math.min(buffer.length, UINT32_MAX);
    const pointer = this.#allocate(span);
    if (pointer === 0) return false;  // the work area, larger still, would not fit either
    try {
      this.#heap().set(buffer.subarray(0, span), pointer);
      const result = this.#call((e) => e.ProcessRawData(pointer, length, width, height));
      if (result === 0) return false;
      if (sizeOk) buffer.set(this.#heap().subarray(pointer, pointer + 3 * pixels));
      return true;
    } finally {
      this.#release(pointer);
    }
  }

  #useSettings(bytes) {
    let pointer = 0;
    let result;
    if (bytes === null) {
      result = this.#call((e) => e.rawbmp_wasm_set_settings(0, 0, 0));
    } else {
      const max = this.#call((e) => e.rawbmp_wasm_max_settings_bytes()) >>> 0;
      if (bytes.length > max) {
        this.#call((e) => e.rawbmp_wasm_set_settings(0, 0, 0));
        this.#settings = null;
        throw new Error(`rawbmp: the settings text is ${bytes.length} bytes, more than the ${max} a settings ` +
                        "file may have; the frames that follow read no settings, as with such a file on Linux");
      }
      pointer = this.#allocate(bytes.length);
      if (pointer === 0) throw new Error("rawbmp: out of memory for the settings text");
      this.#heap().set(bytes, pointer);
      result = this.#call((e) => e.rawbmp_wasm_set_settings(pointer, bytes.length, 1));
      this.#release(pointer);
    }
    if (result === 0) throw new Error("rawbmp: out of memory for the settings text; the settings are as they were");
    this.#settings = bytes;
  }

  #settingsReport() {
    return this.#call((e) => {
      const problems = [];
      const listed = e.rawbmp_wasm_listed_settings_problems() >>> 0;
      for (let i = 0; i < listed; ++i) {
        problems.push({ line: e.rawbmp_wasm_settings_problem_line(i) >>> 0,
                        reason: this.#string(e.rawbmp_wasm_settings_problem_reason(i)) });
      }
      return { header: e.rawbmp_wasm_settings_header() !== 0, problems,
               unlistedProblems: (e.rawbmp_wasm_settings_problems() >>> 0) - listed };
    });
  }

  // The settings the frames that follow read: the text of a settings file
  // (a string, or its bytes in any of the file's encodings: UTF-16 with its
  // byte-order mark, UTF-8, ASCII), or null for none. Lines that cannot be
  // used are left out and the rest counts, as on Linux; the result lists them:
  // { header, problems: [{ line, reason }], unlistedProblems }. A text larger
  // than a settings file may be throws an Error.
  setSettings(text) {
    this.#useSettings(text === null || text === undefined ? null : settingsBytes(text));
    return this.#settingsReport();
  }

  // The table of tuning values the settings code holds (the same for every
  // module): { groups, keys: { indoor, rgb } (the profile keys' paths under
  // HKEY_LOCAL_MACHINE), gamma (the built-in table), values: [{ name, room,
  // profiles, persistent, defaults: { indoor, rgb }, minimum, maximum, group
  // }] } with the values in the order a frame reads them.
  get tuningValues() {
    this.#table ??= JSON.parse(this.#call((e) => this.#string(e.rawbmp_wasm_tuning_table())));
    return this.#table;
  }

  // What a frame of the profile would read from the settings now in force:
  // { opened, values: { NAME: { outcome, value } } } with outcome "taken",
  // "absent", "too large" or "too small" (the last two are skipped by the
  // frames), and for a taken value its number (a signed 32-bit integer) or,
  // for Gamma, its 256 bytes. Changes nothing.
  readProfileKey(profile) {
    if (!Object.hasOwn(PROFILE_WORDS, profile)) throw new Error(`rawbmp: profile must be "indoor" or "rgb", not ${JSON.stringify(profile)}`);
    const names = this.tuningValues.values.map((v) => v.name);
    const outcomes = this.#allocate(4 * names.length);
    const data = this.#allocate(256 * names.length);
    try {
      if (outcomes === 0 || data === 0) throw new Error("rawbmp: out of memory");
      const opened = this.#call((e) => e.rawbmp_wasm_read_profile_key(profile === "rgb" ? 1 : 0, outcomes, data)) !== 0;
      const view = new DataView(this.#exports.memory.buffer);
      const values = {};
      names.forEach((name, i) => {
        const outcome = OUTCOMES[view.getInt32(outcomes + 4 * i, true)];
        const entry = { outcome };
        if (outcome === "taken") {
          entry.value = name === "Gamma" ? this.#heap().slice(data + 256 * i, data + 256 * i + 256)
                                         : view.getInt32(data + 256 * i, true);
        }
        values[name] = entry;
      });
      return { opened, values };
    } finally {
      this.#release(data);
      this.#release(outcomes);
    }
  }

  // One frame through the library, as an image for a canvas.
  //   mosaic   a Uint8Array of width*height BGGR samples, row 0 first
  //            (B G B G ..., then G R G R ...); it is not changed.
  //   profile  "indoor" (the default) or "rgb"; the word setParameters set
  //            is in force again afterwards.
  //   settings the text of a settings file for this frame alone, null for
  //            none; left out, the settings setSettings gave.
  //   bitmap   true: the result also holds bitmap, the 3*width*height bytes
  //            as ProcessRawData gives them (rows bottom-up, B, G, R).
  // Returns { width, height, data }: data a Uint8ClampedArray of rows top
  // down, pixels R, G, B, 255. A frame the library refuses throws an Error
  // that says why.
  process(mosaic, width, height, options = {}) {
    const { profile = "indoor", settings, bitmap = false } = options;
    if (!(mosaic instanceof Uint8Array) && !(mosaic instanceof Uint8ClampedArray)) {
      throw new TypeError("rawbmp: mosaic must be a Uint8Array of width*height samples");
    }
    width = checkUint32(width, "width");
    height = checkUint32(height, "height");
    if (!Object.hasOwn(PROFILE_WORDS, profile)) throw new Error(`rawbmp: profile must be "indoor" or "rgb", not ${JSON.stringify(profile)}`);
    const refusal = frameSizeRefusal(width, height);
    if (refusal !== null) throw new Error(`rawbmp: frame of ${width}x${height} refused: ${refusal}`);
    const pixels = width * height;
    if (mosaic.length !== pixels) {
      throw new Error(`rawbmp: a ${width}x${height} frame has ${pixels} samples; the mosaic has ${mosaic.length}`);
    }
    const saved = this.#settings;
    const own = settings !== undefined;
    if (own) {
      try {
        this.#useSettings(settings === null ? null : settingsBytes(settings));
      } catch (error) {
        if (this.#broken === null) this.#useSettings(saved);  // the settings given before stay
        throw error;
      }
    }
    let frame = 0;
    let rgba = 0;
    try {
      frame = this.#allocate(3 * pixels);
      if (frame === 0) throw new Error(`rawbmp: frame of ${width}x${height} refused: no memory for its buffer (3·W·H bytes)`);
      this.#heap().set(mosaic, frame);
      this.#call((e) => e.rawbmp_wasm_clear_message());
      this.#setWord(PROFILE_WORDS[profile]);
      let result;
      try {
        result = this.#call((e) => e.ProcessRawData(frame, 3 * pixels, width, height));
      } finally {
        if (this.#broken === null) this.#setWord(this.#word);
      }
      if (result === 0) {
        const said = this.lastMessage;
        const reason = WARNINGS[said] ?? (said !== "" ? said : "the library refused it");
        throw new Error(`rawbmp: frame of ${width}x${height} refused: ${reason}`);
      }
      rgba = this.#allocate(4 * pixels);
      if (rgba === 0) throw new Error(`rawbmp: no memory for the ${width}x${height} image`);
      this.#call((e) => e.rawbmp_wasm_bitmap_to_rgba(frame, rgba, width, height));
      const heap = this.#heap();
      const image = { width, height, data: new Uint8ClampedArray(heap.subarray(rgba, rgba + 4 * pixels)) };
      if (bitmap) image.bitmap = heap.slice(frame, frame + 3 * pixels);
      return image;
    } finally {
      if (this.#broken === null) {
        this.#release(rgba);
        this.#release(frame);
        if (own) this.#useSettings(saved);
      }
    }
  }
}

// Makes a module: its own memory and state, the parameter word 0 (the Indoor
// profile) and no settings.
//   wasmBinary  the bytes of rawbmp.wasm (default: loaded from wasmUrl)
//   wasmUrl     where rawbmp.wasm is (default: beside this file)
//   env         environment variables the library reads, for tests:
//               { RAWBMP_PLAIN: "1" } runs the plain stages
export async function createRawbmp(options = {}) {
  const binary = await loadBinary(options);
  const environment = Object.entries(options.env ?? {}).map(([k, v]) => new TextEncoder().encode(`${k}=${v}\0`));
  let memory = null;
  const view = () => new DataView(memory.buffer);
  const imports = {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      proc_exit(code) { throw new WebAssembly.RuntimeError(`exit(${code})`); },
      environ_sizes_get(countPointer, sizePointer) {
        view().setUint32(countPointer, environment.length, true);
        view().setUint32(sizePointer, environment.reduce((n, e) => n + e.length, 0), true);
        return 0;
      },
      environ_get(listPointer, bufferPointer) {
        const heap = new Uint8Array(memory.buffer);
        for (const entry of environment) {
          view().setUint32(listPointer, bufferPointer, true);
          heap.set(entry, bufferPointer);
          listPointer += 4;
          bufferPointer += entry.length;
        }
        return 0;
      },
    },
  };
  const { instance } = await WebAssembly.instantiate(binary, imports);
  memory = instance.exports.memory;
  instance.exports._initialize();  // the library's constructors: the process attach
  return new Rawbmp(instance.exports);
}

export default createRawbmp;
