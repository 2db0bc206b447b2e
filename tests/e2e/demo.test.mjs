// scripts/demo.sh as a newcomer runs it: in the foreground of its own process
// group, read from the page's API with the secrets it stored, then stopped
// with Ctrl-C (SIGINT to the whole group, as a terminal sends it).
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const CONSOLE = "http://127.0.0.1:17891";
const root = process.env.TELVORA_ROOT ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const artifacts = process.env.TELVORA_ARTIFACTS ?? path.join(tmpdir(), "telvora-artifacts");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// No real browser is opened by the connector that the demo starts.
const fakeBin = mkdtempSync(path.join(tmpdir(), "telvora-demo-bin-"));
writeFileSync(path.join(fakeBin, "xdg-open"), "#!/bin/sh\nexit 0\n");
chmodSync(path.join(fakeBin, "xdg-open"), 0o755);

let output = "";
const demo = spawn(path.join(root, "scripts/demo.sh"), [], {
  detached: true,  // a process group of its own, as in a terminal
  env: { ...process.env, PATH: `${fakeBin}:${process.env.PATH}` },
  stdio: ["ignore", "pipe", "pipe"],
});
demo.stdout.on("data", (d) => { output += d; });
demo.stderr.on("data", (d) => { output += d; });
const exited = new Promise((resolve) => demo.on("exit", (code, signal) => resolve({ code, signal })));

after(() => {
  try { process.kill(-demo.pid, "SIGKILL"); } catch {}
  rmSync(fakeBin, { recursive: true, force: true });
});

async function waitFor(check, what, ms) {
  const until = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}; demo said:\n${output}`);
    await sleep(200);
  }
}

const post = async (route, body) => {
  const r = await fetch(`${CONSOLE}${route}`, { method: "POST", body: JSON.stringify(body) });
  return { status: r.status, body: await r.json() };
};
const processesOf = (needles) => readdirSync("/proc").filter((p) => /^\d+$/.test(p)).filter((pid) => {
  try {
    const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8");
    return needles.some((n) => cmdline.includes(n));
  } catch {
    return false;
  }
});

test("the demo brings up the whole road and takes it all down on Ctrl-C", { timeout: 30 * 60 * 1000 }, async () => {
  // Building the release program comes first: minutes on a fresh machine.
  await waitFor(() => output.includes("Ctrl-C stops") || demo.exitCode !== null, "the demo", 25 * 60 * 1000);
  assert.equal(demo.exitCode, null, output);

  const figures = output.match(/Aperçu\s+(\d+) products of the first 50 rows, (\d+) rows skipped/);
  const road = output.match(/Lancer Dry Run\s+(\d+) items sent in (\d+) batches, (\d+) rows skipped/);
  const work = output.match(/Files:\s+(\S+)/)?.[1];
  assert.ok(figures && road && work, output);
  const [preview, previewSkipped] = figures.slice(1).map(Number);
  const [sent, batches, skipped] = road.slice(1).map(Number);
  assert.ok(sent > 1000 && skipped > 0 && batches === Math.ceil(sent / 500), output);
  assert.ok(existsSync(work));
  assert.match(output, /Page:\s+http:\/\/127\.0\.0\.1:17891/);

  // The form as the page sends it: the stored secrets fill the empty ones.
  const stored = await (await fetch(`${CONSOLE}/api/config`)).json();
  assert.equal(stored.database_path, "sample");
  const form = { ...stored, password: "", connector_key: "" };

  const shown = await post("/api/preview", form);
  assert.equal(shown.status, 200, JSON.stringify(shown.body));
  assert.equal(shown.body.selected, preview);
  assert.equal(shown.body.skipped, previewSkipped);
  assert.ok(shown.body.items.some((item) => /[éèêàâôûœ]/i.test(item.name)), "accented names read");

  const run = await post("/api/dry-run", form);
  assert.equal(run.status, 200, JSON.stringify(run.body));
  assert.deepEqual([run.body.sent, run.body.batches, run.body.skipped], [sent, batches, skipped]);

  // The stand-in printed one line per batch, with the key present, never its value.
  await waitFor(() => (output.match(/\[cloud stand-in\] batch/g) ?? []).length >= batches, "the batch lines", 10000);
  const lines = [...output.matchAll(/\[cloud stand-in\] batch (\d+): (\d+) items, (\d+) bytes, bearer key (\w+)/g)];
  assert.equal(lines.length, batches);
  assert.equal(lines.reduce((sum, l) => sum + Number(l[2]), 0), sent);
  assert.ok(lines.every((l) => l[4] === "present"));
  assert.doesNotMatch(output, /Bearer /);

  // The page after a preview of the sample, for the README; docs/ is
  // refreshed only when the page itself has changed.
  const browser = await chromium.launch({
    executablePath: process.env.TELVORA_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--no-first-run", "--disable-sync", "--disable-quic"],
  });
  try {
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 1500 } })).newPage();
    const loaded = page.waitForResponse((r) => r.url().endsWith("/api/config"));
    await page.goto(CONSOLE);
    await loaded;
    await page.getByRole("button", { name: "Aperçu" }).click();
    await page.waitForFunction(() => document.getElementById("out").textContent !== "Traitement…");
    assert.equal(JSON.parse(await page.locator("#out").textContent()).selected, preview);
    mkdirSync(artifacts, { recursive: true });
    const shot = path.join(artifacts, "demo-preview.png");
    await page.screenshot({ path: shot });
    const pageHash = createHash("sha256").update(readFileSync(path.join(root, "web/index.html"))).digest("hex");
    const docs = path.join(root, "docs");
    const recorded = path.join(docs, "preview.png.page-sha256");
    if (!existsSync(recorded) || readFileSync(recorded, "utf8").trim() !== pageHash) {
      mkdirSync(docs, { recursive: true });
      writeFileSync(path.join(docs, "preview.png"), readFileSync(shot));
      writeFileSync(recorded, `${pageHash}\n`);
    }
  } finally {
    await browser.close();
  }

  // Ctrl-C: everything stops and the temporary folder goes.
  const firebirdPid = readFileSync(path.join(work, "firebird/server.pid"), "utf8").trim();
  process.kill(-demo.pid, "SIGINT");
  const end = await Promise.race([exited, sleep(60000).then(() => "still running")]);
  assert.notEqual(end, "still running", output);
  assert.equal(end.code, 130, output);
  assert.ok(!existsSync(work), `${work} is left`);
  // Ended, or ended and not yet reaped by whoever adopted it.
  const gone = (pid) => {
    try {
      return /^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, "utf8"));
    } catch {
      return true;  // no such process
    }
  };
  assert.ok(gone(firebirdPid), "the Firebird server is left");
  assert.deepEqual(processesOf([work, "build/release/src/telvora", "build/release/demo/ingest_sink"]), []);
  await assert.rejects(fetch(`${CONSOLE}/api/status`));
});
