// The frame on the page's canvas: fit to the stage or one image pixel per
// device pixel (1:1), panned by dragging or with the arrow keys, and the
// before/after split (before on the left of the split line).

export class FrameView {
  constructor(canvas) {
    this.canvas = canvas;
    this.after = null;   // canvases holding the images at their own size
    this.before = null;
    this.mode = "fit";
    this.split = null;   // null, or the split line's place, 0..1 of the image width
    this.pan = { x: 0, y: 0 };  // image pixel at the stage's centre, in 1:1
    this.drag = null;
    canvas.addEventListener("pointerdown", (e) => {
      if (this.mode !== "actual") return;
      this.drag = { x: e.clientX, y: e.clientY, pan: { ...this.pan } };
      canvas.setPointerCapture(e.pointerId);
    });
    canvas.addEventListener("pointermove", (e) => {
      if (this.drag === null) return;
      const ratio = globalThis.devicePixelRatio || 1;
      this.pan = { x: this.drag.pan.x - (e.clientX - this.drag.x) * ratio,
                   y: this.drag.pan.y - (e.clientY - this.drag.y) * ratio };
      this.draw();
    });
    const stop = () => { this.drag = null; };
    canvas.addEventListener("pointerup", stop);
    canvas.addEventListener("pointercancel", stop);
    new ResizeObserver(() => this.draw()).observe(canvas);
  }

  static imageCanvas(image) {
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    canvas.getContext("2d").putImageData(new ImageData(image.data, image.width, image.height), 0, 0);
    return canvas;
  }

  show(after, before = this.before) {
    const first = this.after === null || this.after.width !== after.width || this.after.height !== after.height;
    this.after = after;
    this.before = before;
    if (first) this.pan = { x: after.width / 2, y: after.height / 2 };
    this.draw();
  }

  setMode(mode) { this.mode = mode; this.draw(); }
  setSplit(split) { this.split = split; this.draw(); }

  // Arrow keys pan by a tenth of the stage (a whole stage with Shift).
  key(event) {
    if (this.mode !== "actual" || this.after === null) return false;
    const step = (event.shiftKey ? 1 : 0.1) * Math.min(this.canvas.width, this.canvas.height);
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    const move = moves[event.key];
    if (move === undefined) return false;
    this.pan = { x: this.pan.x + move[0], y: this.pan.y + move[1] };
    this.draw();
    return true;
  }

  draw() {
    const canvas = this.canvas;
    const ratio = globalThis.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const context = canvas.getContext("2d");
    context.clearRect(0, 0, width, height);
    if (this.after === null) return;
    const image = this.after;
    let scale;
    let left;
    let top;
    if (this.mode === "fit") {
      scale = Math.min(width / image.width, height / image.height);
      left = (width - image.width * scale) / 2;
      top = (height - image.height * scale) / 2;
    } else {
      scale = 1;
      // Keep the image on the stage: the pan stays within it.
      const halfW = Math.max(0, image.width - width) / 2;
      const halfH = Math.max(0, image.height - height) / 2;
      this.pan.x = Math.min(Math.max(this.pan.x, image.width / 2 - halfW), image.width / 2 + halfW);
      this.pan.y = Math.min(Math.max(this.pan.y, image.height / 2 - halfH), image.height / 2 + halfH);
      left = Math.round(width / 2 - this.pan.x);
      top = Math.round(height / 2 - this.pan.y);
    }
    context.imageSmoothingEnabled = scale < 1;
    context.drawImage(image, left, top, image.width * scale, image.height * scale);
    if (this.split !== null && this.before !== null) {
      const cut = Math.round(this.split * image.width);
      if (cut > 0) context.drawImage(this.before, 0, 0, cut, image.height, left, top, cut * scale, image.height * scale);
      const x = Math.round(left + cut * scale) + 0.5;
      context.strokeStyle = "#fff";
      context.lineWidth = 1;
      context.setLineDash([6, 4]);
      context.beginPath();
      context.moveTo(x, Math.max(0, top));
      context.lineTo(x, Math.min(height, top + image.height * scale));
      context.stroke();
      context.setLineDash([]);
      context.font = `${Math.round(13 * ratio)}px system-ui, sans-serif`;
      context.fillStyle = "#fff";
      context.textBaseline = "top";
      context.fillText("before", Math.max(4, x - 60 * ratio), Math.max(4, top + 4));
      context.fillText("after", Math.min(width - 40 * ratio, x + 8 * ratio), Math.max(4, top + 4));
    }
  }
}
