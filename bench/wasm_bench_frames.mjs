// The WebAssembly module's timing, the same code under Node.js and in the
// browser: a 1732x1154 frame (2 MP) tiled from a real frame, as
// rawbmp_bench tiles its frames, through processRawData in each profile;
// the median of the timed frames after a few untimed ones, in milliseconds.
export const WIDTH = 1732;
export const HEIGHT = 1154;
export const TILE = { name: "canon550d_colorchart_crop_1200x700.raw", width: 1200, height: 700 };

export function tiledMosaic(tile) {
  const mosaic = new Uint8Array(WIDTH * HEIGHT);
  for (let y = 0; y < HEIGHT; ++y) {
    for (let x = 0; x < WIDTH; ++x) mosaic[y * WIDTH + x] = tile[(y % TILE.height) * TILE.width + (x % TILE.width)];
  }
  return mosaic;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

export async function timeModule(createRawbmp, tile, { warmup = 3, frames = 15 } = {}) {
  const rb = await createRawbmp();
  const mosaic = tiledMosaic(tile);
  const buffer = new Uint8Array(3 * mosaic.length);
  const results = {};
  for (const [profile, word] of [["Indoor", 0], ["RGB", 0x1200000]]) {
    rb.setParameters(word);
    const times = [];
    for (let i = 0; i < warmup + frames; ++i) {
      buffer.set(mosaic);
      const started = performance.now();
      if (!rb.processRawData(buffer, WIDTH, HEIGHT)) throw new Error("the frame was refused");
      if (i >= warmup) times.push(performance.now() - started);
    }
    results[profile] = median(times);
  }
  return results;
}
