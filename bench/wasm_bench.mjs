// ms per 2 MP frame: the WebAssembly module under Node.js and in headless
// Chromium against the native library on one thread (its fast path with the
// best kernel set of the CPU, with the AVX2 set, and with the baseline set),
// measured in one run on one machine. Run by bench/wasm-bench.sh, which
// builds what it needs.
//
//   node bench/wasm_bench.mjs BUILD_DIR
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { cpus, tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { withChromium } from "../tests/wasm/devtools.mjs";
import { TILE, timeModule } from "./wasm_bench_frames.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, "..");
const build = path.resolve(process.argv[2] ?? path.join(source, "build"));
const wasmDir = path.join(build, "wasm");
const tileFile = path.join(source, "tests", "data", "frames", TILE.name);

function cpuName() {
  const line = readFileSync("/proc/cpuinfo", "utf8").split("\n").find((l) => l.startsWith("model name"));
  return line ? line.split(":")[1].trim() : cpus()[0]?.model ?? "unknown CPU";
}

// rawbmp_bench's ProcessRawData/PROFILE/fast/2MP on one thread: the median
// of its repetitions, in milliseconds.
function nativeTimes(kernels) {
  const out = path.join(mkdtempSync(path.join(tmpdir(), "rawbmp-bench-")), "native.json");
  const run = spawnSync(path.join(build, "bench", "rawbmp_bench"), [
    "--benchmark_filter=^ProcessRawData/(Indoor|RGB)/fast/2MP/", "--benchmark_report_aggregates_only=true",
    `--benchmark_out=${out}`, "--benchmark_out_format=json"],
    { encoding: "utf8", env: { ...process.env, RAWBMP_KERNELS: kernels, RAWBMP_THREADS: "1" }, maxBuffer: 1 << 26 });
  if (run.status !== 0) throw new Error(`rawbmp_bench: ${run.stderr}`);
  const json = JSON.parse(readFileSync(out, "utf8"));
  rmSync(path.dirname(out), { recursive: true, force: true });
  const times = {};
  for (const b of json.benchmarks) {
    const match = /^ProcessRawData\/(Indoor|RGB)\/fast\/2MP\/.*_median$/.exec(b.name);
    if (match) times[match[1]] = b.real_time * { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[b.time_unit];
  }
  if (!times.Indoor || !times.RGB) throw new Error("rawbmp_bench gave no 2 MP medians");
  times.kernels = /kernels: (\w+)/.exec(run.stdout)?.[1] ?? (kernels || "best");
  return times;
}

// The module in headless Chromium (tests/wasm/devtools.mjs drives it).
async function chromiumTimes() {
  const dir = mkdtempSync(path.join(tmpdir(), "rawbmp-bench-"));
  const page = path.join(dir, "bench.html");
  writeFileSync(page, `<!doctype html><meta charset="utf-8"><script type="module">
import { createRawbmp } from ${JSON.stringify(pathToFileURL(path.join(wasmDir, "rawbmp.mjs")).href)};
import { timeModule } from ${JSON.stringify(pathToFileURL(path.join(here, "wasm_bench_frames.mjs")).href)};
const tile = new Uint8Array(await (await fetch(${JSON.stringify(pathToFileURL(tileFile).href)})).arrayBuffer());
window.benchResult = timeModule(createRawbmp, tile);
</script>`);
  try {
    return await withChromium(async (browser) => {
      const tab = await browser.open(pathToFileURL(page).href);
      const times = await tab.evaluate(`new Promise((resolve, reject) => {
        const started = Date.now();
        const poll = setInterval(() => {
          if (window.benchResult) { clearInterval(poll); window.benchResult.then(resolve, (e) => reject(String(e))); }
          else if (Date.now() - started > 60000) { clearInterval(poll); reject("the bench page did not start"); }
        }, 50);
      })`);
      return { times, version: await browser.version() };
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const { createRawbmp } = await import(pathToFileURL(path.join(wasmDir, "rawbmp.mjs")).href);
const tile = new Uint8Array(readFileSync(tileFile));
const best = nativeTimes("");
const avx2 = nativeTimes("avx2");
const baseline = nativeTimes("baseline");
const node = await timeModule(createRawbmp, tile);
const chromium = await chromiumTimes();

console.log(`CPU: ${cpuName()}; Node.js ${process.version}; ${chromium.version}`);
console.log("ms per 2 MP frame (1732x1154), one thread, median; the wasm times over each native one");
const sets = [best, avx2, baseline].filter((set, i, all) => all.findIndex((o) => o.kernels === set.kernels) === i);
console.log(`profile ${sets.map((set) => `native ${set.kernels}`.padStart(16)).join("")}  wasm Node  wasm Chromium` +
            `   Node / ${sets.map((set) => set.kernels).join(", ")}   Chromium / same`);
for (const profile of ["Indoor", "RGB"]) {
  const cells = [...sets.map((set) => set[profile]), node[profile], chromium.times[profile]]
    .map((v, i) => v.toFixed(2).padStart(i < sets.length ? 16 : 11));
  const ratios = (t) => sets.map((set) => `${(t / set[profile]).toFixed(2)}x`).join(", ").padStart(22);
  console.log(`${profile.padEnd(7)}${cells.join("")}  ${ratios(node[profile])}  ${ratios(chromium.times[profile])}`);
}
