// The page's settings: for each profile key the values set in it (a number,
// or for Gamma its 256 entries), turned into settings files (.reg) and read
// back from them through the module, which reads a file exactly as the
// frames do.
//
// table is the module's tuningValues: the one table of the settings code,
// with each value's name, room, profiles, defaults, range and group.

export const PROFILES = ["indoor", "rgb"];

export function emptySettings() {
  return { indoor: new Map(), rgb: new Map() };
}

export function copySettings(settings) {
  const copy = emptySettings();
  for (const profile of PROFILES) {
    for (const [name, value] of settings[profile]) copy[profile].set(name, value instanceof Uint8Array ? value.slice() : value);
  }
  return copy;
}

export function sameSettings(a, b) {
  return PROFILES.every((profile) => a[profile].size === b[profile].size &&
    [...a[profile]].every(([name, value]) => {
      const other = b[profile].get(name);
      if (value instanceof Uint8Array) return other instanceof Uint8Array && value.every((x, i) => x === other[i]);
      return other === value;
    }));
}

export function tableValue(table, name) {
  return table.values.find((v) => v.name === name);
}

// What a frame of the profile uses for the value when the file it reads is
// made of these settings: the value set in the profile's key, else its
// default (for Gamma, the built-in table).
export function effectiveValue(table, settings, profile, name) {
  if (settings[profile].has(name)) return settings[profile].get(name);
  return name === "Gamma" ? Uint8Array.from(table.gamma) : tableValue(table, name).defaults[profile];
}

function dword(value) { return `dword:${(value >>> 0).toString(16).padStart(8, "0")}`; }

// A binary value in the registry editor's layout: lines of at most 80
// characters, continued with a backslash, the next ones indented by two.
function hexLines(prefix, bytes) {
  const parts = Array.from(bytes, (b) => b.toString(16).padStart(2, "0"));
  const lines = [];
  let line = `${prefix}hex:`;
  parts.forEach((part, i) => {
    const piece = part + (i + 1 < parts.length ? "," : "");
    if (line.length + piece.length > 78 && i > 0) {
      lines.push(`${line}\\`);
      line = "  ";
    }
    line += piece;
  });
  lines.push(line);
  return lines;
}

function valueLines(name, value) {
  return value instanceof Uint8Array ? hexLines(`"${name}"=`, value) : [`"${name}"=${dword(value)}`];
}

function keyLines(table, key, values) {
  const lines = [`[HKEY_LOCAL_MACHINE\\${table.keys[key]}]`];
  for (const v of table.values) if (values.has(v.name)) lines.push(...valueLines(v.name, values.get(v.name)));
  return lines;
}

// The settings as a settings file: the RGB key, then its Indoor subkey, each
// with the values set in it, in the order the frames read them; CRLF line
// ends as the registry editor writes them.
export function settingsText(table, settings) {
  const lines = ["Windows Registry Editor Version 5.00", ""];
  for (const key of ["rgb", "indoor"]) {
    if (settings[key].size === 0) continue;
    lines.push(...keyLines(table, key, settings[key]), "");
  }
  return lines.join("\r\n");
}

// The file the page writes: settingsText in UTF-16LE with its byte-order
// mark, as the registry editor exports, which reg import takes and the
// library on Linux reads as well.
export function exportBytes(table, settings) {
  const text = "\ufeff" + settingsText(table, settings);
  const bytes = new Uint8Array(2 * text.length);
  for (let i = 0; i < text.length; ++i) {
    bytes[2 * i] = text.charCodeAt(i) & 0xff;
    bytes[2 * i + 1] = text.charCodeAt(i) >> 8;
  }
  return bytes;
}

// The settings text for one preview frame of the profile: its key alone, with
// every value that persists in the library (Threshold, Gamma, the matrix)
// written out, so that the frame is what the first frame of a process
// reading settingsText would be, whatever the page's earlier frames read.
export function previewText(table, settings, profile) {
  const values = new Map();
  for (const v of table.values) {
    if (!v.profiles.includes(profile)) continue;
    if (settings[profile].has(v.name) || v.persistent) values.set(v.name, effectiveValue(table, settings, profile, v.name));
  }
  return ["REGEDIT4", "", ...keyLines(table, profile, values), ""].join("\r\n");
}

// Reads a settings file through the module: the values each profile key
// holds that a frame takes (those of exactly their room), the values it
// would skip (of another size), and the lines it could not use.
export function readSettingsFile(rb, bytes) {
  const report = rb.setSettings(bytes);
  const settings = emptySettings();
  const skipped = [];
  for (const profile of PROFILES) {
    const { values } = rb.readProfileKey(profile);
    for (const [name, { outcome, value }] of Object.entries(values)) {
      if (outcome === "taken") settings[profile].set(name, value);
      else if (outcome !== "absent") skipped.push({ profile, name, outcome });
    }
  }
  return { settings, report, skipped };
}

const PROFILE_NAMES = { indoor: "Indoor", rgb: "RGB" };

// One message for a file with lines the reader could not use or values the
// frames skip, naming the first line; null for a clean file.
export function problemMessage(fileName, { report, skipped }) {
  const parts = [];
  const total = report.problems.length + report.unlistedProblems;
  if (total > 0) {
    const first = report.problems[0];
    const more = total > 1 ? ` (and ${total - 1} more line${total > 2 ? "s" : ""})` : "";
    parts.push(`${fileName}, line ${first.line}: ${first.reason}${more}; that line was left out and the rest read`);
  }
  for (const { profile, name, outcome } of skipped) {
    parts.push(`${name} in the ${PROFILE_NAMES[profile]} key is ${outcome} for its room, so frames skip it`);
  }
  return parts.length > 0 ? parts.join(". ") + "." : null;
}
