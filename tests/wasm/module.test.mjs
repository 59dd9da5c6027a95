// The WebAssembly module against the native library: the same bytes for the
// real frames in both profiles, for random settings and sequences of frames
// (the persistent tuning values carried from frame to frame), for refused
// frames; process() against processRawData; the npm package installed.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import { PROFILE_WORDS, Scratch, crop, dataDir, loadRawbmp, random, randomSettings, readFrame,
         realFrames, runModule, runNative, sameBytes, wasmDir } from "./support.mjs";

const { createRawbmp } = await loadRawbmp();
const scratch = new Scratch();
after(() => scratch.remove());

// Compares answer by answer, naming the first frame that differs.
function assertSameAnswers(native, module, names) {
  assert.equal(module.length, native.length);
  native.forEach((expected, i) => {
    assert.equal(module[i].result, expected.result, `result of ${names[i]}`);
    assert.ok(sameBytes(module[i].bytes, expected.bytes), `bytes of ${names[i]}`);
  });
}

function frameStep(frame, width, height, length = 3 * width * height) {
  return { frame, width, height, length };
}

describe("the module gives the native library's bytes", () => {
  test("every real frame, both profiles, no settings", async () => {
    const steps = [{ settings: null }];
    const names = [];
    for (const [profile, word] of Object.entries(PROFILE_WORDS)) {
      steps.push({ word });
      for (const f of realFrames()) {
        steps.push(frameStep(readFrame(f.file), f.width, f.height));
        names.push(`${f.name} ${profile}`);
      }
    }
    assertSameAnswers(runNative(steps, scratch), runModule(await createRawbmp(), steps), names);
  });

  test("random settings in sequences of frames, with the persistent values carried over", async () => {
    const next = random(26);
    const frames = realFrames();
    const sources = frames.map((f) => ({ ...f, bytes: readFrame(f.file) }));
    const steps = [];
    const names = [];
    for (let i = 0; i < 40; ++i) {
      if (next() < 0.6) steps.push({ settings: next() < 0.1 ? null : randomSettings(next) });
      if (next() < 0.5) steps.push({ word: next.pick([0, 0x1200000, 0x1000000, 0x12345, 0x1a00000]) });
      const f = next.pick(sources);
      // A window of the frame (even offsets and sizes), small so that many fit.
      const w = 2 * next.int(1, Math.min(120, f.width / 2));
      const h = 2 * next.int(1, Math.min(80, f.height / 2));
      const x = 2 * next.int(0, (f.width - w) / 2);
      const y = 2 * next.int(0, (f.height - h) / 2);
      steps.push(frameStep(crop(f.bytes, f.width, x, y, w, h), w, h));
      names.push(`step ${i}: ${w}x${h} of ${f.name}`);
    }
    assertSameAnswers(runNative(steps, scratch), runModule(await createRawbmp(), steps), names);
  });

  test("random frames at the smallest and odd-shaped sizes", async () => {
    const next = random(7);
    const steps = [];
    const names = [];
    for (const [w, h] of [[2, 2], [4, 2], [2, 4], [6, 6], [8, 2], [2, 10], [34, 18], [66, 4], [130, 6]]) {
      for (const word of Object.values(PROFILE_WORDS)) {
        steps.push({ word }, frameStep(next.bytes(w * h), w, h));
        names.push(`${w}x${h} word ${word}`);
      }
    }
    assertSameAnswers(runNative(steps, scratch), runModule(await createRawbmp(), steps), names);
  });

  test("refused frames: the same result, the buffer left as it was", async () => {
    const frame = readFrame(path.join(dataDir, "truth", "chelsea_bggr_450x300.raw")).subarray(0, 64 * 64);
    const cases = [
      // width, height, buffer length
      [3, 2, 18], [2, 3, 18], [1, 8, 24], [0, 8, 64], [8, 0, 64], [7, 7, 147],
      [8, 8, 191],               // one byte short of 3*W*H
      [8, 8, 64],                // the mosaic alone
      [32768, 32768, 64],        // W*H = 2^30
      [65536, 65536, 64],        // W*H wraps to 0 in 32 bits
      [8, 8, 0],
    ];
    const steps = [{ settings: null }];
    for (const [w, h, length] of cases) steps.push(frameStep(frame, w, h, length));
    steps.push({ word: 0x200000 }, frameStep(frame, 8, 8));  // the outside library, which neither has
    const names = [...cases.map((c) => c.join("x")), "outside word"];
    const native = runNative(steps, scratch);
    assertSameAnswers(native, runModule(await createRawbmp(), steps), names);
    native.forEach((answer, i) => assert.equal(answer.result, 0, names[i]));
  });

  test("a module runs the plain stages as it runs the fast path", async () => {
    const next = random(11);
    const fast = await createRawbmp();
    const plain = await createRawbmp({ env: { RAWBMP_PLAIN: "1" } });
    for (const [w, h] of [[2, 2], [6, 4], [40, 30], [258, 10]]) {
      for (const profile of Object.keys(PROFILE_WORDS)) {
        const settings = randomSettings(next);
        const mosaic = next.bytes(w * h);
        const a = fast.process(mosaic, w, h, { profile, settings, bitmap: true });
        const b = plain.process(mosaic, w, h, { profile, settings, bitmap: true });
        assert.ok(sameBytes(a.bitmap, b.bitmap), `${w}x${h} ${profile}`);
      }
    }
  });
});

describe("process()", () => {
  let rb;
  let mosaic;
  const [w, h] = [128, 96];
  before(async () => {
    rb = await createRawbmp();
    mosaic = crop(readFrame(realFrames()[0].file), realFrames()[0].width, 64, 32, w, h);
  });

  test("gives the bitmap of processRawData as top-down RGBA rows", () => {
    const buffer = new Uint8Array(3 * w * h);
    buffer.set(mosaic);
    assert.equal(rb.processRawData(buffer, w, h), true);
    const image = rb.process(mosaic, w, h, { bitmap: true });
    assert.deepEqual([image.width, image.height, image.data.length], [w, h, 4 * w * h]);
    assert.ok(image.data instanceof Uint8ClampedArray);
    assert.ok(sameBytes(image.bitmap, buffer));
    for (const [x, y] of [[0, 0], [w - 1, 0], [0, h - 1], [w - 1, h - 1], [37, 50]]) {
      const bgr = 3 * ((h - 1 - y) * w + x);
      const rgba = 4 * (y * w + x);
      assert.deepEqual([...image.data.subarray(rgba, rgba + 4)],
                       [buffer[bgr + 2], buffer[bgr + 1], buffer[bgr], 255], `pixel ${x},${y}`);
    }
  });

  test("profile and settings hold for its own frame; the word and settings set before stay", () => {
    const settings = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB]\n" +
                     '"Brightness"=dword:00000064\n"Saturation"=dword:00000000\n';
    const reference = async (word, text) => {
      const fresh = await createRawbmp();
      fresh.setParameters(word);
      fresh.setSettings(text);
      const buffer = new Uint8Array(3 * w * h);
      buffer.set(mosaic);
      assert.equal(fresh.processRawData(buffer, w, h), true);
      return buffer;
    };
    return (async () => {
      rb.setParameters(0);
      rb.setSettings(null);
      const rgbWithSettings = rb.process(mosaic, w, h, { profile: "rgb", settings, bitmap: true });
      assert.ok(sameBytes(rgbWithSettings.bitmap, await reference(0x1200000, settings)));
      const after = new Uint8Array(3 * w * h);
      after.set(mosaic);
      assert.equal(rb.processRawData(after, w, h), true);
      assert.ok(sameBytes(after, await reference(0, null)), "word 0 and no settings again");
    })();
  });

  const refusals = [
    // width, height, samples, what the Error says
    [3, 2, 6, /frame of 3x2 refused: odd size/],
    [0, 4, 0, /frame of 0x4 refused: too small/],
    [32768, 32768, 16, /frame of 32768x32768 refused: too large/],
    [8, 8, 63, /has 64 samples; the mosaic has 63/],
  ];
  for (const [width, height, samples, message] of refusals) {
    test(`refuses ${width}x${height} with ${samples} samples with an Error that says why`, () => {
      assert.throws(() => rb.process(new Uint8Array(samples), width, height), message);
    });
  }

  test("bad arguments are TypeErrors and RangeErrors, not traps", () => {
    assert.throws(() => rb.process([1, 2, 3, 4], 2, 2), TypeError);
    assert.throws(() => rb.process(new Uint8Array(4), 2, 2, { profile: "outdoor" }), /profile must be "indoor" or "rgb"/);
    assert.throws(() => rb.processRawData(new Uint8Array(12), 2.5, 2), TypeError);
    assert.throws(() => rb.processRawData(new Uint8Array(12), -2, 2), RangeError);
    assert.throws(() => rb.setParameters(2 ** 32), RangeError);
    assert.throws(() => rb.setSettings(42), TypeError);
  });

  test("a frame for the outside library, which a module has not, is refused by name", () => {
    rb.setParameters(0x200000);
    const buffer = new Uint8Array(3 * w * h);
    assert.equal(rb.processRawData(buffer, w, h), false);
    assert.match(rb.lastMessage, /outside library \(BMPProc\)/);
    rb.setParameters(0);
  });
});

describe("setSettings()", () => {
  test("lists the lines it could not use, and uses the rest as Linux does", async () => {
    const rb = await createRawbmp();
    const report = rb.setSettings(readFileSync(path.join(dataDir, "settings_export.reg")));
    assert.equal(report.header, true);
    assert.deepEqual(report.problems.map((p) => p.line), [31]);
    assert.match(report.problems[0].reason, /./);
  });

  test("a text larger than a settings file may be is an Error, and the frames read no settings", async () => {
    const rb = await createRawbmp();
    const big = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor]\n" +
                '"Brightness"=dword:000000c8\n' + ";".repeat(1 << 20);
    const small = big.slice(0, 200);
    const [w, h] = [16, 16];
    const mosaic = random(3).bytes(w * h);
    const none = (await createRawbmp()).process(mosaic, w, h, { bitmap: true });
    const withSmall = (await createRawbmp()).process(mosaic, w, h, { settings: small, bitmap: true });
    assert.ok(!sameBytes(withSmall.bitmap, none.bitmap), "the small text changes the frame");
    // For one frame of process(): an Error, and the settings given before stay.
    rb.setSettings(small);
    assert.throws(() => rb.process(mosaic, w, h, { settings: big }), /more than the 1048576/);
    assert.ok(sameBytes(rb.process(mosaic, w, h, { bitmap: true }).bitmap, withSmall.bitmap));
    // Through setSettings: an Error, and the frames read no settings, as on Linux.
    assert.throws(() => rb.setSettings(big), /more than the 1048576 a settings file may have/);
    assert.ok(sameBytes(rb.process(mosaic, w, h, { bitmap: true }).bitmap, none.bitmap));
  });
});

test("the npm package installs without the network and works", async () => {
  const tarball = readdirSync(wasmDir).find((name) => /^rawbmp-\d+\.\d+\.\d+\.tgz$/.test(name));
  assert.ok(tarball, `no rawbmp-VERSION.tgz in ${wasmDir}`);
  const project = path.join(scratch.dir, "project");
  mkdirSync(project);
  execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", "--silent", path.join(wasmDir, tarball)],
               { cwd: project, stdio: "pipe" });
  const installed = path.join(project, "node_modules", "rawbmp");
  assert.ok(existsSync(path.join(installed, "rawbmp.wasm")));
  const version = JSON.parse(readFileSync(path.join(installed, "package.json"), "utf8")).version;
  assert.equal(tarball, `rawbmp-${version}.tgz`);
  const { default: create } = await import(pathToFileURL(path.join(installed, "rawbmp.mjs")).href);
  const f = realFrames()[0];
  const image = (await create()).process(readFrame(f.file), f.width, f.height, { bitmap: true });
  const [native] = runNative([{ settings: null }, { word: 0 }, frameStep(readFrame(f.file), f.width, f.height)], scratch);
  assert.ok(sameBytes(image.bitmap, native.bytes));
});
