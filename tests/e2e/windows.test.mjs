// The configuration page in a real headless Chromium, served by telvora.exe
// under Wine: the page embedded in the Windows program, its settings kept
// under the Data Protection API, and the Windows client library's absence
// shown to the user. Run by the Windows tests (scripts/windows-tests.sh).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { env, portOpen, start, stopAll, waitFor, winPath } from "../windows/wine.mjs";

const CONSOLE = "http://127.0.0.1:17891";
const artifacts = process.env.TELVORA_ARTIFACTS ?? path.join(tmpdir(), "telvora-artifacts");
let local, browser;

before(async () => {
  assert.equal(await portOpen(), false, "port 17891 must be free for these tests");
  local = mkdtempSync(path.join(tmpdir(), "telvora-wine-page-"));
  mkdirSync(artifacts, { recursive: true });
  start(env("TELVORA_EXE"), [`LOCALAPPDATA=${winPath(local)}`]);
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

test("the Windows program's page keeps the settings and says what is missing", async () => {
  const page = await openPage();
  assert.equal(await page.title(), "Telvora Connector");
  assert.equal(await page.locator("#out").textContent(), "Prêt.");

  const typed = {
    firebird_host: "srv-caisse",
    firebird_port: "3050",
    database_path: "C:\\Données\\GESTION.FDB",
    username: "SYSDBA",
    password: "mötdepasse",
    depot: "000002",
    cloud_api_url: "https://ingest.example/api/ingest.php",
    connector_key: "clé-secrète",
  };
  for (const [name, value] of Object.entries(typed)) await page.fill(`[name=${name}]`, value);
  await page.selectOption("[name=price_field]", "PV2_HT");
  await page.getByRole("button", { name: "Tester Firebird" }).click();
  await page.waitForFunction(() => document.getElementById("out").textContent !== "Traitement…");
  const shown = await page.locator("#out").textContent();
  assert.equal(
    shown,
    JSON.stringify({ error: "Connexion Firebird impossible: bibliothèque cliente Firebird introuvable" }, null, 2),
  );
  await page.screenshot({ path: path.join(artifacts, "windows-page.png"), fullPage: true });

  // Stored by the Windows program, secrets sealed; a new page shows the rest.
  const file = path.join(local, "Telvora", "config.json");
  assert.ok(existsSync(file));
  const text = readFileSync(file, "utf8");
  assert.ok(!text.includes("mötdepasse") && !text.includes("clé-secrète"));
  assert.ok(text.includes('"database_path": "C:\\\\Données\\\\GESTION.FDB"'), text);

  const again = await openPage();
  await again.waitForFunction(() => document.querySelector("[name=firebird_host]").value === "srv-caisse");
  for (const [name, value] of Object.entries(typed)) {
    const want = name === "password" || name === "connector_key" ? "" : value;
    assert.equal(await again.inputValue(`[name=${name}]`), want, name);
  }
  assert.equal(await again.inputValue("[name=price_field]"), "PV2_HT");
});
