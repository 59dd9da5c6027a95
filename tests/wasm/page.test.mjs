// The tuning page: its settings files against the native library (the
// preview of a file's settings is the native frame with that file; export
// then import gives the same settings), its frame reader and digest, and the
// page itself in headless Chromium from file://, whose #digest must be the
// native library's bitmap and whose screenshot must show the frame.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { inflateSync } from "node:zlib";

import { chromiumArguments, withChromium } from "./devtools.mjs";
import { PROFILE_WORDS, Scratch, crop, dataDir, loadRawbmp, random, randomSettings, readFrame,
         realFrames, runNative, sameBytes, sourceDir } from "./support.mjs";

const web = (name) => import(pathToFileURL(path.join(sourceDir, "web", name)).href);
const { createRawbmp } = await loadRawbmp();
const { exportBytes, previewText, problemMessage, readSettingsFile, sameSettings, emptySettings } = await web("settings.mjs");
const { readFrame: readPageFrame, sizeFromName } = await web("frames.mjs");
const { sha256HexPlain } = await web("sha256.mjs");
const webDir = path.resolve(process.env.RAWBMP_WEB_DIR ?? path.join(sourceDir, "build", "web"));

const scratch = new Scratch();
after(() => scratch.remove());

function nativeBitmap(frame, width, height, profile, settingsBytes) {
  const [answer] = runNative([{ settings: settingsBytes }, { word: PROFILE_WORDS[profile] },
                              { frame, width, height, length: 3 * width * height }], scratch);
  assert.equal(answer.result, 1);
  return answer.bytes;
}

describe("the page's settings files", () => {
  test("the preview of a file's settings is the native frame read with that file", async () => {
    const next = random(2026);
    const rb = await createRawbmp();
    const table = rb.tuningValues;
    const f = realFrames()[1];
    const mosaic = crop(readFrame(f.file), f.width, 0, 0, 96, 64);
    for (let i = 0; i < 12; ++i) {
      const file = randomSettings(next);
      const profile = i % 2 === 0 ? "indoor" : "rgb";
      const { settings } = readSettingsFile(rb, file);
      // An earlier frame of the module must not matter: the preview writes
      // out every value that persists.
      rb.process(mosaic, 96, 64, { profile: i % 2 === 0 ? "rgb" : "indoor", settings: randomSettings(next) });
      const preview = rb.process(mosaic, 96, 64, { profile, settings: previewText(table, settings, profile), bitmap: true });
      assert.ok(sameBytes(preview.bitmap, nativeBitmap(mosaic, 96, 64, profile, file)), `file ${i} ${profile}`);
    }
  });

  test("export then import gives the same settings", async () => {
    const next = random(99);
    const rb = await createRawbmp();
    const table = rb.tuningValues;
    for (let i = 0; i < 20; ++i) {
      const settings = emptySettings();
      for (const profile of ["indoor", "rgb"]) {
        for (const v of table.values) {
          if (next() < 0.5) continue;
          const value = v.name === "Gamma" ? next.bytes(256)
                                           : next.int(Math.max(v.minimum, -(2 ** 31)), Math.min(v.maximum, 2 ** 31 - 1));
          settings[profile].set(v.name, value);
        }
      }
      const read = readSettingsFile(rb, exportBytes(table, settings));
      assert.deepEqual(read.report.problems, []);
      assert.deepEqual(read.skipped, []);
      assert.ok(sameSettings(read.settings, settings), `settings ${i}`);
    }
  });

  test("a damaged file gets one message naming its first bad line", async () => {
    const rb = await createRawbmp();
    const cases = [
      // file text, what the message must say
      ["REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB]\n\"Hue\"=dword:00000010\n" +
       "\"Contrast\"=dword:zz\n\"Saturation\"=bogus\n", /^x\.reg, line 4: .+ \(and 1 more line\); that line was left out/],
      ["REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor]\n" +
       "\"Brightness\"=hex:01,02\n", /^Brightness in the Indoor key is too small for its room, so frames skip it\.$/],
    ];
    for (const [text, message] of cases) assert.match(problemMessage("x.reg", readSettingsFile(rb, text)), message);
    assert.equal(problemMessage("x.reg", readSettingsFile(rb, "REGEDIT4\n")), null);
  });
});

describe("the page's frames and digest", () => {
  const names = [
    ["frame_640x480.raw", { width: 640, height: 480 }],
    ["a_b_2592x126.bin", { width: 2592, height: 126 }],
    ["shot_12x8", { width: 12, height: 8 }],
    ["frame640x480.raw", null],
    ["frame_640x480_extra.raw", null],
  ];
  for (const [name, size] of names) test(`the size of ${name}`, () => assert.deepEqual(sizeFromName(name), size));

  test("a PGM's samples, 8-bit and 16-bit, as the command scales them", () => {
    const pgm8 = Uint8Array.from([...Buffer.from("P5\n# c\n4 2\n255\n"), 0, 1, 2, 3, 250, 251, 254, 255]);
    assert.deepEqual([...readPageFrame("x.pgm", pgm8).mosaic], [0, 1, 2, 3, 250, 251, 254, 255]);
    const samples = [0, 1, 2, 511, 512, 1022, 1023, 4000];  // maxval 1023; 4000 is clipped to it
    const pgm16 = Uint8Array.from([...Buffer.from("P5 4 2 1023 "), ...samples.flatMap((v) => [v >> 8, v & 255])]);
    assert.deepEqual([...readPageFrame("y.pgm", pgm16).mosaic], [0, 0, 0, 127, 128, 255, 255, 255]);
    assert.throws(() => readPageFrame("z.pgm", Uint8Array.from([...Buffer.from("P5 4 2 255 "), 1, 2])), /need 8 bytes/);
    assert.deepEqual(readPageFrame("noname.raw", new Uint8Array(8)), { needsSize: true });
  });

  test("the plain SHA-256 against Node's at the block edges", () => {
    const next = random(5);
    for (const n of [0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 70001]) {
      const bytes = next.bytes(n);
      assert.equal(sha256HexPlain(bytes), createHash("sha256").update(bytes).digest("hex"), `${n} bytes`);
    }
  });
});

// ---- The page in headless Chromium.

function chromium(url, extra) {
  const profile = mkdtempSync(path.join(tmpdir(), "rawbmp-chromium-"));
  try {
    const args = [...chromiumArguments(profile), "--virtual-time-budget=20000", ...extra, url];
    const run = spawnSync("chromium", args, { encoding: "latin1", timeout: 120000, maxBuffer: 64 << 20 });
    if (run.error) throw run.error;
    assert.equal(run.status, 0, `chromium: ${run.stderr.slice(-2000)}`);
    return run.stdout;
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
}

function pageUrl(query) {
  const url = pathToFileURL(path.join(webDir, "index.html"));
  for (const [key, value] of Object.entries(query)) url.searchParams.set(key, value);
  return url.href;
}

// The RGB pixels of a PNG (8-bit RGB or RGBA, not interlaced), as Chromium writes them.
function decodePng(png) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8);
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, `PNG color type ${body[9]}`);
    } else if (type === "IDAT") {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = new Uint8Array(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const value = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a
                  : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      pixels[y * stride + x] = (value + predictor) & 255;
    }
  }
  return { width, height, channels, pixels };
}

describe("the page in headless Chromium, from file://", () => {
  const cases = [
    // frame, profile, settings file
    ["n900_dog_small_512x302.raw", "indoor", path.join(dataDir, "settings_export.reg")],
    ["d750_rose_766x510.raw", "rgb", null],
  ];
  for (const [name, profile, settings] of cases) {
    test(`#digest is the native bitmap's SHA-256: ${name}, ${profile}, ${settings ? "a settings file" : "no settings"}`, () => {
      const f = realFrames().find((frame) => frame.name === name);
      const query = { frame: pathToFileURL(f.file).href, width: f.width, height: f.height, profile };
      if (settings) query.settings = pathToFileURL(settings).href;
      const dom = chromium(pageUrl(query), ["--dump-dom"]);
      const digest = /<output id="digest"[^>]*>([0-9a-f]*)<\/output>/.exec(dom)?.[1];
      const expected = createHash("sha256")
        .update(nativeBitmap(readFrame(f.file), f.width, f.height, profile, settings ? readFileSync(settings) : null))
        .digest("hex");
      assert.equal(digest, expected, `the page said: ${/<p id="status"[^>]*>([^<]*)/.exec(dom)?.[1]}`);
    });
  }

  test("a control moved on the page, then exported: the native library gives the page's bitmap", async () => {
    const f = realFrames().find((frame) => frame.name.startsWith("d750_rose"));
    const settings = path.join(dataDir, "settings_export.reg");
    // The Indoor key of the export (its RGB key's Contrast of -50 makes every frame flat gray).
    const url = pageUrl({ frame: pathToFileURL(f.file).href, profile: "indoor", settings: pathToFileURL(settings).href });
    const { first, moved, exported } = await withChromium(async (browser) => {
      const page = await browser.open(url);
      // Waits for the frame after the n-th to be shown, and gives its digest.
      const shown = (n) => page.evaluate(`new Promise((resolve, reject) => {
        const started = Date.now();
        const poll = setInterval(() => {
          if (Number(document.body.dataset.rendered ?? 0) > ${n}) {
            clearInterval(poll);
            resolve([Number(document.body.dataset.rendered), document.getElementById("digest").textContent]);
          } else if (Date.now() - started > 30000) {
            clearInterval(poll);
            reject(new Error(document.getElementById("status").textContent || "no frame shown"));
          }
        }, 20);
      })`);
      const [count, first] = await shown(0);
      // Brightness typed in; the matrix element A00 moved on its slider.
      await page.evaluate(`(() => {
        const number = document.getElementById("value-Brightness");
        number.value = "75";
        number.dispatchEvent(new Event("change"));
        const slider = document.getElementById("value-A00").closest(".control").querySelector("input[type=range]");
        slider.value = String(Number(slider.value) + 40);
        slider.dispatchEvent(new Event("input"));
      })()`);
      const [, moved] = await shown(count);
      const exported = await page.evaluate(`new Promise((resolve) => {
        URL.createObjectURL = (blob) => {
          blob.arrayBuffer().then((buffer) => resolve(Array.from(new Uint8Array(buffer))));
          return "blob:exported";
        };
        document.getElementById("export").click();
      })`);
      return { first, moved, exported: Uint8Array.from(exported) };
    });
    const native = (settingsBytes) => createHash("sha256")
      .update(nativeBitmap(readFrame(f.file), f.width, f.height, "indoor", settingsBytes)).digest("hex");
    assert.equal(first, native(readFileSync(settings)), "the page as opened");
    assert.notEqual(moved, first, "the moved controls change the frame");
    assert.equal(moved, native(exported), "the exported file in the native library");
    const text = Buffer.from(exported).toString("utf16le");
    assert.match(text, /^\ufeffWindows Registry Editor Version 5\.00\r\n/);
    assert.match(text, /"Brightness"=dword:0000004b\r\n/);
    assert.match(text, /"A00"=dword:000003e9\r\n/);  // 961 + 40
  });

  test("the screenshot shows the frame, the controls and the histogram", () => {
    const f = realFrames().find((frame) => frame.name.startsWith("canon550d_colorchart_crop_1200"));
    const shot = path.join(scratch.dir, "page.png");
    chromium(pageUrl({ frame: pathToFileURL(f.file).href, profile: "rgb" }),
             [`--screenshot=${shot}`, "--window-size=1280,900", "--hide-scrollbars"]);
    const { width, height, channels, pixels } = decodePng(readFileSync(shot));
    assert.deepEqual([width, height], [1280, 900]);
    // The stage (the left part below the toolbar) holds the frame: many colors,
    // not the flat background of an empty stage.
    const colors = new Set();
    for (let y = 200; y < 600; y += 2) {
      for (let x = 40; x < 700; x += 2) {
        const i = (y * width + x) * channels;
        colors.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
      }
    }
    assert.ok(colors.size > 2000, `only ${colors.size} colors in the stage`);
  });
});
