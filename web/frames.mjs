// Frames as the page opens them: a binary PGM (P5; 16-bit samples scaled to
// 8 bits by the maxval, as the rawbmp command scales them) or headerless raw
// bytes whose size comes from a name ending in _WIDTHxHEIGHT (or is asked).

// The size a name gives ("frame_640x480.raw"), or null.
export function sizeFromName(name) {
  const match = /_(\d+)x(\d+)(\.[A-Za-z0-9]+)?$/.exec(name);
  return match ? { width: Number(match[1]), height: Number(match[2]) } : null;
}

function isSpace(c) { return c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d || c === 0x0b || c === 0x0c; }

// { width, height, mosaic } of a P5 file; throws an Error naming what is wrong.
export function readPgm(bytes) {
  if (bytes.length < 2 || bytes[0] !== 0x50 || bytes[1] !== 0x35) throw new Error("not a binary PGM (P5) file");
  let pos = 2;
  const number = () => {
    for (;;) {
      while (pos < bytes.length && isSpace(bytes[pos])) ++pos;
      if (bytes[pos] !== 0x23) break;  // a comment runs to the end of its line
      while (pos < bytes.length && bytes[pos] !== 0x0a && bytes[pos] !== 0x0d) ++pos;
    }
    const start = pos;
    let value = 0;
    while (pos < bytes.length && bytes[pos] >= 0x30 && bytes[pos] <= 0x39) value = value * 10 + (bytes[pos++] - 0x30);
    if (pos === start || value > 2 ** 32) throw new Error("damaged PGM header");
    return value;
  };
  const width = number();
  const height = number();
  const maxval = number();
  if (pos >= bytes.length || !isSpace(bytes[pos])) throw new Error("damaged PGM header");
  ++pos;
  if (maxval < 1 || maxval > 65535) throw new Error("PGM maxval must be 1 to 65535");
  if (width === 0 || height === 0) throw new Error(`PGM size ${width}x${height} is empty`);
  const wide = maxval > 255;
  const count = width * height;
  const need = count * (wide ? 2 : 1);
  if (bytes.length - pos < need) {
    throw new Error(`the PGM's ${width}x${height} samples need ${need} bytes; the file has ${bytes.length - pos} after its header`);
  }
  const data = bytes.subarray(pos, pos + need);
  if (!wide && maxval === 255) return { width, height, mosaic: data.slice() };
  const mosaic = new Uint8Array(count);
  for (let i = 0; i < count; ++i) {
    let v = wide ? (data[2 * i] << 8) | data[2 * i + 1] : data[i];
    if (v > maxval) v = maxval;
    mosaic[i] = Math.floor((v * 255 + Math.floor(maxval / 2)) / maxval);
  }
  return { width, height, mosaic };
}

// The frame in a file's bytes. A PGM (by its "P5" or a .pgm name) gives its
// own size; raw bytes take size, else the size of the name; without either
// it returns { needsSize: true }. Throws an Error for bytes that do not fit.
export function readFrame(name, bytes, size = null) {
  if (/\.pgm$/i.test(name) || (bytes[0] === 0x50 && bytes[1] === 0x35 && !/\.raw$/i.test(name))) return readPgm(bytes);
  const { width, height } = size ?? sizeFromName(name) ?? {};
  if (width === undefined) return { needsSize: true };
  if (bytes.length < width * height) {
    throw new Error(`a ${width}x${height} frame needs ${width * height} bytes; ${name} has ${bytes.length}`);
  }
  return { width, height, mosaic: bytes.slice(0, width * height) };
}
