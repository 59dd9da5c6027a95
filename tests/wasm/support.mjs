// What the WebAssembly module's tests share: where the build and the data
// are, the native library's answers (reference_runner), random settings
// files, and a seeded random source so that every failure can be run again.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, "../..");
const buildDir = path.resolve(process.env.RAWBMP_BUILD_DIR ?? path.join(sourceDir, "build"));
export const wasmDir = path.resolve(process.env.RAWBMP_WASM_DIR ?? path.join(buildDir, "wasm"));
export const referenceRunner = process.env.RAWBMP_WASM_REFERENCE ??
                               path.join(buildDir, "tests", "rawbmp_wasm_reference");
export const dataDir = path.join(sourceDir, "tests", "data");

export async function loadRawbmp() {
  return import(pathToFileURL(path.join(wasmDir, "rawbmp.mjs")).href);
}

// The real frames of tests/data/frames, with the size from their names.
export function realFrames() {
  const dir = path.join(dataDir, "frames");
  return readdirSync(dir).filter((name) => name.endsWith(".raw")).sort().map((name) => {
    const [, width, height] = name.match(/_(\d+)x(\d+)\.raw$/);
    return { name, file: path.join(dir, name), width: Number(width), height: Number(height) };
  });
}

export const PROFILE_WORDS = { indoor: 0, rgb: 0x1200000 };

// mulberry32: small, seeded, good enough for test inputs.
export function random(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.int = (low, high) => low + Math.floor(next() * (high - low + 1));
  next.pick = (list) => list[Math.floor(next() * list.length)];
  next.bytes = (n) => Uint8Array.from({ length: n }, () => Math.floor(next() * 256));
  return next;
}

export class Scratch {
  constructor() { this.dir = mkdtempSync(path.join(tmpdir(), "rawbmp-wasm-")); this.count = 0; }
  file(bytes, name = `f${this.count++}`) {
    const file = path.join(this.dir, name);
    writeFileSync(file, bytes);
    return file;
  }
  remove() { rmSync(this.dir, { recursive: true, force: true }); }
}

// Runs the steps through the native library in one process. Steps:
// { word }, { settings: bytes | null }, { frame: bytes, width, height, length }.
// Returns one { result, bytes } per frame.
export function runNative(steps, scratch) {
  const lines = [];
  for (const step of steps) {
    if ("word" in step) lines.push(`word ${step.word}`);
    else if ("settings" in step) lines.push(`settings ${step.settings === null ? "/dev/null" : scratch.file(step.settings)}`);
    else lines.push(`frame ${scratch.file(step.frame)} ${step.width} ${step.height} ${step.length}`);
  }
  const run = spawnSync(referenceRunner, [], { input: lines.join("\n") + "\n", maxBuffer: 1 << 30,
                                               env: { ...process.env, RAWBMP_THREADS: "1" } });
  if (run.error) throw run.error;
  if (run.status !== 0) throw new Error(`reference_runner: status ${run.status}: ${run.stderr}`);
  const out = run.stdout;
  const answers = [];
  for (let at = 0; at < out.length;) {
    const result = out.readUInt32LE(at);
    const size = out.readUInt32LE(at + 4);
    answers.push({ result, bytes: new Uint8Array(out.subarray(at + 8, at + 8 + size)) });
    at += 8 + size;
  }
  return answers;
}

// The same steps through a module; the same answers.
export function runModule(rb, steps) {
  const answers = [];
  for (const step of steps) {
    if ("word" in step) rb.setParameters(step.word);
    else if ("settings" in step) rb.setSettings(step.settings);
    else {
      const buffer = new Uint8Array(step.length);
      buffer.set(step.frame.subarray(0, step.length));
      const result = rb.processRawData(buffer, step.width, step.height) ? 1 : 0;
      answers.push({ result, bytes: buffer.subarray(0, Math.min(step.length, 3 * step.width * step.height)) });
    }
  }
  return answers;
}

export function sameBytes(a, b) {
  return a.length === b.length && Buffer.compare(Buffer.from(a.buffer, a.byteOffset, a.length),
                                                 Buffer.from(b.buffer, b.byteOffset, b.length)) === 0;
}

export function readFrame(file) { return new Uint8Array(readFileSync(file)); }

// A window of a frame at even offsets, so that it keeps the BGGR phase.
export function crop(frame, width, x, y, w, h) {
  const out = new Uint8Array(w * h);
  for (let row = 0; row < h; ++row) out.set(frame.subarray((y + row) * width + x, (y + row) * width + x + w), row * w);
  return out;
}

const KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB";
const NUMBERS = ["Threshold", "Brightness", "Contrast", "Saturation", "Hue", "Awb", "AwbRangeTop",
                 "AwbRangeBottom", "Sharpness", "A00", "A01", "A02", "A10", "A11", "A12", "A20", "A21", "A22"];

function hexBytes(bytes) { return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join(","); }

// A random settings file: both keys or one, random values (in range and far
// out of it, of the wrong size now and then), a random gamma table, random
// casing, the odd damaged line, in one of the file's encodings.
export function randomSettings(next) {
  const lines = [next() < 0.8 ? "Windows Registry Editor Version 5.00" : "REGEDIT4", ""];
  const number = () => next.pick([
    () => next.int(-5, 300), () => next.int(-100000, 100000), () => next.int(-2147483648, 2147483647),
    () => next.pick([0, 1, -1, 2147483647, -2147483648, 84, 83, -715827765, 2147483597]),
  ])();
  for (const [suffix, chance] of [["", 0.7], ["\\Indoor", 0.7]]) {
    if (next() >= chance) continue;
    lines.push(`[${next() < 0.2 ? KEY.toLowerCase() : KEY}${suffix}]`);
    for (const name of NUMBERS) {
      if (next() < 0.55) continue;
      const shown = next() < 0.1 ? name.toUpperCase() : name;
      const kind = next();
      if (kind < 0.8) lines.push(`"${shown}"=dword:${(number() >>> 0).toString(16).padStart(8, "0")}`);
      else if (kind < 0.9) lines.push(`"${shown}"=hex:${hexBytes(next.bytes(next.pick([1, 3, 4, 8])))}`);
      else lines.push(`"${shown}"=hex(4):${hexBytes(next.bytes(4))}`);
    }
    if (next() < 0.4) {
      let entry = 0;
      const table = Uint8Array.from({ length: next.pick([256, 256, 256, 255, 300]) },
                                    () => (entry = Math.min(255, entry + next.int(0, 2))));
      lines.push(`"Gamma"=hex:${hexBytes(table)}`);
    }
    if (next() < 0.15) lines.push(next.pick(['"Hue"=not a value', '"Contrast"=dword:12345678901', "junk line"]));
  }
  const text = lines.join(next() < 0.5 ? "\r\n" : "\n") + "\r\n";
  if (next() < 0.4) {
    const utf16 = Buffer.from("\ufeff" + text, "utf16le");
    return new Uint8Array(utf16);
  }
  return new TextEncoder().encode(text);
}
