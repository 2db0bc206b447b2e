// The configuration page in a real headless Chromium, against the real
// connector binary, the test run's Firebird server and an ingestion stand-in.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { CONSOLE, artifacts, env, fixtureSettings, sleep, startConsole } from "./harness.mjs";

let run, home, standinPort, browser, standinCounts;

// The settings the page would send for the fixture catalogue.
function goodSettings(overrides = {}) {
  return fixtureSettings(standinPort, { price_field: "PV3_HT", ...overrides });
}

const settingsFile = () => path.join(home, "Telvora", "config.json");
const readSettings = () => (existsSync(settingsFile()) ? readFileSync(settingsFile(), "utf8") : "");

before(async () => {
  run = await startConsole();
  ({ home, standinPort, browser, standinCounts } = run);
});

after(async () => run?.stop());

async function openPage(width = 1280) {
  const context = await browser.newContext({ viewport: { width, height: 900 } });
  const page = await context.newPage();
  const requests = [];
  page.on("request", (r) => requests.push(r));
  const loaded = page.waitForResponse((r) => r.url().endsWith("/api/config"));
  await page.goto(CONSOLE);
  await loaded;
  return { page, requests, context };
}

const out = (page) => page.locator("#out").textContent();
const buttonsDisabled = (page) =>
  page.$$eval("button[data-action]", (buttons) => buttons.map((b) => b.disabled));

// Presses a button and waits until the page has shown the answer.
async function press(page, label) {
  await page.getByRole("button", { name: label }).click();
  await page.waitForFunction(() => document.getElementById("out").textContent !== "Traitement…");
  return out(page);
}

describe("configuration page", () => {
  test("shows its texts and controls, and loads nothing else", async () => {
    const { page, requests, context } = await openPage();
    assert.equal(await page.title(), "Telvora Connector");
    assert.equal(await page.getAttribute("html", "lang"), "fr");
    assert.equal(await page.locator("meta[charset]").getAttribute("charset"), "utf-8");
    assert.equal(await page.locator("meta[name=viewport]").getAttribute("content"), "width=device-width,initial-scale=1");
    assert.equal(await page.locator(".brand").textContent(), "QUARVELT");
    assert.equal(await page.locator(".tagline").textContent(), "Telvora Connector · synchronisation locale sécurisée");
    assert.deepEqual(await page.locator("h2").allTextContents(), ["Configuration", "Résultat", "Rapport du catalogue"]);
    assert.equal(await page.locator("#report").isVisible(), false);  // no read has ended yet
    assert.equal(await page.locator(".note").textContent(),
      "Les secrets sont protégés par Windows DPAPI et ne sont jamais affichés ni journalisés.");
    assert.equal(await out(page), "Prêt.");

    const controls = await page.$$eval("#cfg label", (labels) => labels.map((label) => {
      const c = label.querySelector("input, select");
      return [label.firstChild.textContent.trim(), c.name, c.tagName === "SELECT" ? "select" : c.type,
        c.required, c.getAttribute("autocomplete"), c.getAttribute("placeholder"), c.getAttribute("maxlength"),
        label.classList.contains("wide")];
    }));
    const keep = "Laisser vide pour conserver";
    assert.deepEqual(controls, [
      ["Hôte Firebird", "firebird_host", "text", true, null, null, null, false],
      ["Port", "firebird_port", "number", true, null, null, null, false],
      ["Chemin base de données", "database_path", "text", true, null, null, null, true],
      ["Utilisateur", "username", "text", true, "username", null, null, false],
      ["Mot de passe", "password", "password", false, "current-password", keep, null, false],
      ["Dépôt", "depot", "text", true, null, null, "32", false],
      ["Champ prix", "price_field", "select", false, null, null, null, false],
      ["URL API Cloud", "cloud_api_url", "url", true, null, null, null, true],
      ["Clé connecteur", "connector_key", "password", false, null, keep, null, true],
    ]);
    assert.deepEqual(await page.$$eval("select[name=price_field] option", (o) => o.map((x) => [x.value, x.textContent])),
      ["PV1_HT", "PV2_HT", "PV3_HT", "PV4_HT", "PV5_HT", "PV6_HT"].map((v) => [v, v]));
    assert.deepEqual(await page.$$eval("button[data-action]", (b) => b.map((x) => [x.textContent, x.dataset.action, x.type, x.className])), [
      ["Tester Firebird", "test-firebird", "button", "primary"],
      ["Aperçu", "preview", "button", "secondary"],
      ["Lancer Dry Run", "dry-run", "button", "primary"],
    ]);
    // The stop button shows only while an action runs, the send despite a
    // depot without stock lines only after such a refusal; the quit stands
    // below the cards.
    assert.equal(await page.locator("button").count(), 6);
    assert.equal(await page.locator("#stop").isVisible(), false);
    assert.equal(await page.locator("#send-anyway").isVisible(), false);
    assert.deepEqual(requests.map((r) => new URL(r.url()).pathname).sort(),
      ["/", "/api/config", "/api/report", "/api/status"]);
    await context.close();
  });

  test("fills the form from the stored settings and never shows the secrets", async () => {
    const saved = await fetch(`${CONSOLE}/api/test-firebird`, {
      method: "POST", body: JSON.stringify(goodSettings()),
    });
    assert.equal(saved.status, 200);
    const { page, context } = await openPage();
    const value = (name) => page.inputValue(`[name=${name}]`);
    await page.waitForFunction(() => document.querySelector("[name=database_path]").value === "catalogue");
    assert.equal(await value("firebird_host"), "127.0.0.1");
    assert.equal(await value("firebird_port"), env("TELVORA_FB_PORT"));
    assert.equal(await value("username"), "SYSDBA");
    assert.equal(await value("price_field"), "PV3_HT");
    assert.equal(await value("password"), "");
    assert.equal(await value("connector_key"), "");
    const html = await page.content();
    assert.ok(!html.includes(env("TELVORA_FB_PASSWORD")));
    assert.ok(!html.includes("cle-e2e"));
    await context.close();
  });

  test("runs each action, busy while it runs, and shows the reply indented", async () => {
    const { page, context } = await openPage();
    await page.waitForFunction(() => document.querySelector("[name=database_path]").value === "catalogue");
    await page.fill("[name=database_path]", "large");  // a dry run long enough to watch
    const before = await standinCounts();

    // Held back a moment on its way, so that the busy state can be seen.
    await page.route("**/api/test-firebird", async (route) => {
      await sleep(400);
      await route.continue();
    });
    await page.getByRole("button", { name: "Tester Firebird" }).click();
    assert.equal(await out(page), "Traitement…");
    assert.deepEqual(await buttonsDisabled(page), [true, true, true]);
    await page.waitForFunction(() => document.getElementById("out").textContent !== "Traitement…");
    assert.equal(await out(page), JSON.stringify({ message: "Connexion Firebird réussie", ok: true }, null, 2));
    assert.deepEqual(await buttonsDisabled(page), [false, false, false]);

    const preview = JSON.parse(await press(page, "Aperçu"));
    assert.equal(preview.items.length, 50);
    assert.equal(preview.selected, 50);
    assert.equal(preview.skipped, 0);
    assert.equal(await out(page), JSON.stringify(preview, null, 2));

    const dryRun = JSON.parse(await press(page, "Lancer Dry Run"));
    assert.deepEqual(dryRun, {
      batches: 200, dry_run: true, message: "Dry Run envoyé à Telvora Cloud; aucune écriture WooCommerce",
      sent: 100000, skipped: 0,
    });
    assert.equal(await out(page), JSON.stringify(dryRun, null, 2));
    const after = await standinCounts();
    assert.equal(after.requests - before.requests, 200);
    assert.equal(after.items - before.items, 100000);

    // The settings were not reloaded: what the user typed stays.
    assert.equal(await page.inputValue("[name=database_path]"), "large");
    assert.equal(await page.inputValue("[name=password]"), "");
    await context.close();
  });

  test("shows error objects indented and other replies as an error", async () => {
    const { page, context } = await openPage();
    await page.waitForFunction(() => document.querySelector("[name=database_path]").value !== "");
    const saved = readSettings();

    await page.fill("[name=depot]", "   ");
    assert.equal(await press(page, "Aperçu"), JSON.stringify({ error: "dépôt invalide" }, null, 2));

    // An empty port travels as 0, which the server refuses.
    await page.fill("[name=depot]", "000001");
    await page.fill("[name=firebird_port]", "");
    const sent = page.waitForRequest((r) => r.url().endsWith("/api/test-firebird"));
    const shown = press(page, "Tester Firebird");
    const request = await sent;
    assert.equal(request.headers()["content-type"], "application/json");
    const body = request.postDataJSON();
    assert.equal(body.firebird_port, 0);
    assert.deepEqual(Object.keys(body), ["firebird_host", "firebird_port", "database_path", "username", "password",
      "depot", "price_field", "cloud_api_url", "connector_key"]);
    assert.equal(body.password, "");
    assert.equal(await shown, JSON.stringify({ error: "configuration Firebird incomplète" }, null, 2));
    assert.equal(readSettings(), saved);

    // Replies that are not JSON: the guard's plain-text 403 (the request made
    // to look as if it came from another site) and a plain-text 404.
    await page.route("**/api/test-firebird", (route) =>
      route.continue({ headers: { ...route.request().headers(), origin: "http://evil.example" } }));
    const refused = page.waitForResponse((r) => r.url().endsWith("/api/test-firebird"));
    const shownRefusal = await press(page, "Tester Firebird");
    assert.equal((await refused).status(), 403);
    assert.equal(shownRefusal, "Erreur: accès local uniquement");
    assert.deepEqual(await buttonsDisabled(page), [false, false, false]);
    await page.$eval("button[data-action=preview]", (b) => { b.dataset.action = "status"; });
    assert.equal(await press(page, "Aperçu"), "Erreur: 404 page not found");
    assert.deepEqual(await buttonsDisabled(page), [false, false, false]);
    assert.equal(readSettings(), saved);
    await context.close();
  });

  test("shows a reply that is not JSON by its own text", async () => {
    const { page, context } = await openPage();
    // A proxy between the page and the console, or a busy console.
    const replies = [
      [503, "text/plain; charset=utf-8", "serveur occupé\n", "Erreur: serveur occupé"],
      [502, "text/html", "<html><body>Bad Gateway</body></html>", "Erreur: <html><body>Bad Gateway</body></html>"],
      [403, "text/html", "", "Erreur: 403 Forbidden"],
    ];
    for (const [status, contentType, body, shown] of replies) {
      await page.route("**/api/preview", (route) => route.fulfill({ status, contentType, body }));
      assert.equal(await press(page, "Aperçu"), shown);
      assert.deepEqual(await buttonsDisabled(page), [false, false, false]);
      await page.unroute("**/api/preview");
    }
    await context.close();
  });

  test("says why the form is empty when the stored settings cannot be read", async () => {
    const saved = readSettings();
    try {
      // A secret sealed elsewhere: the settings cannot be restored.
      mkdirSync(path.dirname(settingsFile()), { recursive: true });
      writeFileSync(settingsFile(), JSON.stringify({ firebird_host: "h", protected_password: "c2NlbGzDqSBhaWxsZXVycw==" }));
      const reply = await fetch(`${CONSOLE}/api/config`);
      assert.equal(reply.status, 500);
      const { error } = await reply.json();
      assert.ok(error);
      const { page, context } = await openPage();
      await page.waitForFunction(() => document.getElementById("out").textContent !== "Prêt.");
      assert.equal(await out(page), `Erreur: ${error}`);
      assert.equal(await page.inputValue("[name=firebird_host]"), "");
      await context.close();
    } finally {
      if (saved) writeFileSync(settingsFile(), saved);
      else rmSync(settingsFile());
    }
  });

  test("never submits the form", async () => {
    const { page, requests, context } = await openPage();
    const count = requests.length;
    await page.focus("[name=firebird_host]");
    await page.keyboard.press("Enter");
    await page.focus("[name=depot]");
    await page.keyboard.press("Enter");
    await sleep(300);
    assert.equal(requests.length, count);
    assert.equal(page.url(), `${CONSOLE}/`);
    await context.close();
  });

  test("lays out two columns on wide windows and one on narrow ones", async () => {
    for (const [width, columns, taglineShown] of [[1280, 2, true], [600, 1, false]]) {
      const { page, context } = await openPage(width);
      await page.screenshot({ path: path.join(artifacts, `page-${width}.png`), fullPage: true });
      const grid = await page.$eval("#cfg", (f) => getComputedStyle(f).gridTemplateColumns.split(" ").length);
      assert.equal(grid, columns, `columns at ${width} px`);
      assert.equal(await page.$eval(".tagline", (t) => getComputedStyle(t).display !== "none"), taglineShown);
      const wide = await page.$eval("[name=database_path]", (c) => c.parentElement.getBoundingClientRect().width);
      const narrow = await page.$eval("[name=firebird_host]", (c) => c.parentElement.getBoundingClientRect().width);
      if (columns === 2) assert.ok(wide > narrow * 1.8, "the database path spans both columns");
      else assert.equal(Math.round(wide), Math.round(narrow));
      await context.close();
    }
  });

  test("a page from another local origin cannot change anything", async () => {
    const saved = readSettings();
    const before = await standinCounts();
    const attack = JSON.stringify(goodSettings({ database_path: "empty", depot: "999999" }));
    const evil = createServer((req, res) => {
      res.setHeader("Content-Type", "text/html; charset=utf-8");
      res.end(`<!doctype html><form method="post" enctype="text/plain" action="${CONSOLE}/api/dry-run">
        <input name='${attack.slice(0, -1)},"x":"' value='"}'></form>
        <script>document.forms[0].submit()</script>`);
    });
    await new Promise((resolve) => evil.listen(0, "127.0.0.1", resolve));
    const { page, context } = await openPage();
    const refused = page.waitForResponse((r) => r.url() === `${CONSOLE}/api/dry-run`);
    await page.goto(`http://127.0.0.1:${evil.address().port}/`);
    const response = await refused;
    assert.equal(response.status(), 403);
    assert.equal(await response.text(), "accès local uniquement\n");
    assert.equal(readSettings(), saved);
    assert.deepEqual(await standinCounts(), before);
    await context.close();
    await new Promise((resolve) => evil.close(resolve));
  });
});
