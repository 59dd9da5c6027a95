// The RGB histogram of an image's RGBA pixels: 256 bins a channel, drawn as
// three curves on one canvas. The tallest bin among 1..254 sets the scale, so
// that clipped blacks and whites do not flatten the rest.

export function histogram(rgba) {
  const bins = [new Uint32Array(256), new Uint32Array(256), new Uint32Array(256)];
  const [r, g, b] = bins;
  for (let i = 0; i < rgba.length; i += 4) {
    ++r[rgba[i]];
    ++g[rgba[i + 1]];
    ++b[rgba[i + 2]];
  }
  return bins;
}

export function drawHistogram(canvas, bins) {
  const context = canvas.getContext("2d");
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  let top = 1;
  for (const channel of bins) for (let i = 1; i < 255; ++i) top = Math.max(top, channel[i]);
  context.globalCompositeOperation = "lighter";
  ["rgb(230,40,40)", "rgb(40,200,40)", "rgb(50,90,255)"].forEach((color, c) => {
    context.fillStyle = color;
    context.beginPath();
    context.moveTo(0, height);
    for (let i = 0; i < 256; ++i) {
      const y = height - Math.min(1, bins[c][i] / top) * (height - 2);
      context.lineTo((i / 255) * width, y);
    }
    context.lineTo(width, height);
    context.closePath();
    context.globalAlpha = 0.8;
    context.fill();
  });
  context.globalAlpha = 1;
  context.globalCompositeOperation = "source-over";
}
