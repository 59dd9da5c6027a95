// Headless Chromium driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: requests on fd 3, answers on fd 4), for the
// page's tests and the module's benchmark: open a page, evaluate in it.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

// The flags every run takes: a new empty profile, nothing fetched from
// anywhere, file:// pages allowed to fetch file:// URLs.
export function chromiumArguments(profile) {
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`,
                "--allow-file-access-from-files"];
  if (process.getuid?.() === 0) args.unshift("--no-sandbox");
  return args;
}

// Runs use(browser) with a fresh browser and closes it after; browser.open(url)
// gives a page with evaluate(expression), which awaits a promise the
// expression gives and returns its value (or throws what the page threw).
export async function withChromium(use) {
  const dir = mkdtempSync(path.join(tmpdir(), "rawbmp-chromium-"));
  const browser = spawn("chromium", [...chromiumArguments(path.join(dir, "profile")), "--remote-debugging-pipe",
                                     "about:blank"], { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] });
  const exited = new Promise((resolve) => browser.once("exit", resolve));
  const [toBrowser, fromBrowser] = [browser.stdio[3], browser.stdio[4]];
  const waiting = new Map();
  const events = new Map();  // method -> handler of the next such event
  let pending = "";
  fromBrowser.on("data", (chunk) => {
    pending += chunk.toString("utf8");
    let end;
    while ((end = pending.indexOf("\0")) >= 0) {
      const message = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      if (message.id !== undefined && waiting.has(message.id)) {
        waiting.get(message.id)(message);
        waiting.delete(message.id);
      } else if (message.method !== undefined && events.has(message.method)) {
        const handler = events.get(message.method);
        events.delete(message.method);
        handler(message.params);
      }
    }
  });
  let next = 0;
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = ++next;
    waiting.set(id, (m) => (m.error ? reject(new Error(`${method}: ${m.error.message}`)) : resolve(m.result)));
    toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + "\0");
  });
  const open = async (url) => {
    const { targetId } = await send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
    await send("Page.enable", {}, sessionId);
    const loaded = new Promise((resolve) => events.set("Page.loadEventFired", resolve));
    await send("Page.navigate", { url }, sessionId);
    await loaded;
    return {
      async evaluate(expression) {
        const { result, exceptionDetails } = await send("Runtime.evaluate", {
          expression, awaitPromise: true, returnByValue: true }, sessionId);
        if (exceptionDetails) {
          throw new Error(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
        }
        return result.value;
      },
    };
  };
  try {
    return await use({ open, version: async () => (await send("Browser.getVersion")).product });
  } finally {
    await send("Browser.close").catch(() => {});
    const timer = setTimeout(() => browser.kill(), 5000);
    await exited;
    clearTimeout(timer);
    rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
  }
}
