// Puts the tuning page together into one HTML file that runs from a web
// server and from the file system alike (module scripts and fetch of a
// file:// URL are refused there): the style sheet, the page's modules and
// rawbmp.mjs inlined, rawbmp.wasm in base64, and the table of tuning values,
// read from the settings code through the module.
//
//   node web/build.mjs WASM_DIR OUT_DIR
//
// Each module becomes a function scope that returns what it exports; its
// imports (single `import { a, b } from "./x.mjs";` statements) take those
// names from the scope of the module they name. app.mjs, the entry, stays
// at the top level of the page's one module script.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const webDir = path.dirname(fileURLToPath(import.meta.url));
const [wasmDir, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
if (!wasmDir || !outDir) {
  console.error("usage: node web/build.mjs WASM_DIR OUT_DIR");
  process.exit(2);
}

const where = (name) => (name === "rawbmp.mjs" ? path.join(wasmDir, name) : path.join(webDir, name));
const IMPORT = /^import\s*\{([^}]*)\}\s*from\s*"\.\/([\w.-]+\.mjs)";[ \t]*$/gm;
const EXPORT = /^export (?:async function|function|class|const|let) (\w+)/gm;

const order = [];
const seen = new Set();
function visit(name, stack = []) {
  if (stack.includes(name)) throw new Error(`import cycle: ${[...stack, name].join(" -> ")}`);
  if (seen.has(name)) return;
  const source = readFileSync(where(name), "utf8");
  for (const [, , dependency] of source.matchAll(IMPORT)) visit(dependency, [...stack, name]);
  seen.add(name);
  order.push({ name, source });
}
visit("app.mjs");

const scopeName = (name) => `module_${name.replace(/\W/g, "_")}`;
const chunks = order.map(({ name, source }) => {
  if (/^\s*import\s/m.test(source.replace(IMPORT, ""))) throw new Error(`${name}: an import this build cannot inline`);
  const names = [...source.matchAll(EXPORT)].map((m) => m[1]);
  let body = source
    .replace(IMPORT, (_, list, dependency) => `const {${list}} = ${scopeName(dependency)};`)
    .replace(/^export default \w+;[ \t]*$/gm, "")
    .replace(/^export /gm, "");
  if (/^export\b/m.test(body)) throw new Error(`${name}: an export this build cannot inline`);
  if (name === "app.mjs") return `// ---- ${name}\n${body}`;
  return `// ---- ${name}\nconst ${scopeName(name)} = (() => {\n${body}\nreturn { ${names.join(", ")} };\n})();\n`;
});

const wasm = readFileSync(path.join(wasmDir, "rawbmp.wasm"));
const { createRawbmp } = await import(pathToFileURL(path.join(wasmDir, "rawbmp.mjs")).href);
const table = (await createRawbmp({ wasmBinary: wasm })).tuningValues;

const safe = (text) => text.replace(/<\/(script)/gi, "<\\/$1");
const html = readFileSync(path.join(webDir, "index.html"), "utf8")
  .replace("<!-- rawbmp:style -->", () => `<style>\n${readFileSync(path.join(webDir, "style.css"), "utf8")}</style>`)
  .replace("<!-- rawbmp:script -->", () =>
    `<script>\nglobalThis.RAWBMP_PAGE = {\n  table: ${safe(JSON.stringify(table))},\n` +
    `  wasm: "${wasm.toString("base64")}"\n};\n</script>\n` +
    `<script type="module">\n${safe(chunks.join("\n"))}</script>`);
mkdirSync(outDir, { recursive: true });
writeFileSync(path.join(outDir, "index.html"), html);
