// The configuration page in a real headless Chromium, served by telvora.exe
// under Wine: the page embedded in the Windows program, its settings kept
// under the Data Protection API, the connection test and the preview of the
// tests' Firebird server (TELVORA_FB_*) shown to the user. Run by the Windows
// tests (scripts/windows-tests.sh).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { RT_VERSION, resources, versionInfo } from "../windows/pe.mjs";
import { env, portOpen, start, stopAll, waitFor, winPath } from "../windows/wine.mjs";

const CONSOLE = "http://127.0.0.1:17891";
const artifacts = process.env.TELVORA_ARTIFACTS ?? path.join(tmpdir(), "telvora-artifacts");
let local, browser, program;

before(async () => {
  assert.equal(await portOpen(), false, "port 17891 must be free for these tests");
  local = mkdtempSync(path.join(tmpdir(), "telvora-wine-page-"));
  mkdirSync(artifacts, { recursive: true });
  program = start(env("TELVORA_EXE"), [`LOCALAPPDATA=${winPath(local)}`]);
  await waitFor(portOpen, "telvora.exe to listen");
  browser = await chromium.launch({
    executablePath: process.env.TELVORA_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run", "--disable-quic"],
  });
});

after(async () => {
  await browser?.close();
  await stopAll();
  if (local) rmSync(local, { recursive: true, force: true });
});

async function openPage() {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const loaded = page.waitForResponse((r) => r.url().endsWith("/api/config"));
  await page.goto(CONSOLE);
  await loaded;
  return page;
}

const out = (page) => page.locator("#out").textContent();

// Presses a button and waits until the page has shown the answer.
async function press(page, label) {
  await page.getByRole("button", { name: label }).click();
  await page.waitForFunction(() => document.getElementById("out").textContent !== "Traitement…", null, {
    timeout: 120000,
  });
  return out(page);
}

test("the Windows program's page keeps the settings, tests the connection and shows the preview", async () => {
  const page = await openPage();
  assert.equal(await page.title(), "Telvora Connector");
  assert.equal(await out(page), "Prêt.");

  const typed = {
    firebird_host: env("TELVORA_FB_HOST"),
    firebird_port: env("TELVORA_FB_PORT"),
    database_path: "C:\\Données\\GESTION.FDB",
    username: env("TELVORA_FB_USER"),
    password: env("TELVORA_FB_PASSWORD"),
    depot: "000001",
    cloud_api_url: "https://ingest.example/api/ingest.php",
    connector_key: "clé-secrète",
  };
  for (const [name, value] of Object.entries(typed)) await page.fill(`[name=${name}]`, value);
  await page.selectOption("[name=price_field]", "PV2_HT");

  // A path the server does not know: its refusal, and the settings kept.
  assert.match(JSON.parse(await press(page, "Tester Firebird")).error, /^Connexion Firebird impossible: ./);
  const file = path.join(local, "Telvora", "config.json");
  assert.ok(existsSync(file));
  const text = readFileSync(file, "utf8");
  assert.ok(!text.includes(typed.password) && !text.includes("clé-secrète"));
  assert.ok(text.includes('"database_path": "C:\\\\Données\\\\GESTION.FDB"'), text);

  // The fixture catalogue, through the Windows program's own Firebird client.
  typed.database_path = "catalogue";
  await page.fill("[name=database_path]", typed.database_path);
  assert.equal(await press(page, "Tester Firebird"), JSON.stringify({ message: "Connexion Firebird réussie", ok: true }, null, 2));
  await page.screenshot({ path: path.join(artifacts, "windows-page.png"), fullPage: true });

  const shown = await press(page, "Aperçu");
  const preview = JSON.parse(shown);
  assert.ok(preview.items?.length > 0, shown);
  assert.equal(preview.selected, preview.items.length);
  assert.ok(preview.items.some((item) => item.name === "Crème brûlée"), shown);
  assert.equal(shown, JSON.stringify(preview, null, 2));
  await page.screenshot({ path: path.join(artifacts, "windows-preview.png"), fullPage: true });

  // Stored by the Windows program, secrets sealed; a new page shows the rest.
  assert.ok(!readFileSync(file, "utf8").includes(typed.password));
  const again = await openPage();
  await again.waitForFunction(() => document.querySelector("[name=database_path]").value === "catalogue");
  for (const [name, value] of Object.entries(typed)) {
    const want = name === "password" || name === "connector_key" ? "" : value;
    assert.equal(await again.inputValue(`[name=${name}]`), want, name);
  }
  assert.equal(await again.inputValue("[name=price_field]"), "PV2_HT");
});

test("the Windows program's page shows the version of its version resource, and quits", async () => {
  const [block] = resources(readFileSync(env("TELVORA_EXE"))).filter((r) => r.type === RT_VERSION);
  const version = Object.values(versionInfo(block.data).strings)[0].ProductVersion;
  const page = await openPage();
  assert.equal(await page.locator("#version").textContent(), `Telvora Connector · version ${version}`);

  // Nothing runs: no question; telvora.exe ends with status 0 and the page
  // says so.
  const dialogs = [];
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    d.accept();
  });
  await page.getByRole("button", { name: "Quitter Telvora Connector" }).click();
  assert.equal(await program.exited, 0);
  assert.deepEqual(dialogs, []);
  await page.waitForFunction(() => /^Telvora Connector est arrêté\./.test(document.getElementById("stopped").textContent));
  await waitFor(async () => !(await portOpen()), "the console's port to close");
});
