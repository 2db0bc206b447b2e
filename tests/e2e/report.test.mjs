// The card "Rapport du catalogue" in a real headless Chromium, against the
// real connector binary, the test run's Firebird server (its report
// catalogue) and an ingestion stand-in.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { CONSOLE, artifacts, fixtureSettings, saveSettings, startConsole } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const readBack = path.join(here, "../integration/read_report_csv.py");
const readWorkbook = path.join(here, "../support/read_workbook.py");
let run;

before(async () => {
  run = await startConsole();
  // The settings the page will show: the report catalogue.
  await saveSettings(fixtureSettings(run.standinPort, { database_path: "report", connector_key: "cle-rapport" }));
});

after(async () => run?.stop());

async function openPage(width = 1280) {
  const context = await run.browser.newContext({ viewport: { width, height: 900 }, acceptDownloads: true });
  const page = await context.newPage();
  const requests = [];
  page.on("request", (r) => requests.push(new URL(r.url()).pathname));
  // A name with markup must never run.
  page.on("dialog", (dialog) => assert.fail(`a dialog opened: ${dialog.message()}`));
  const report = page.waitForResponse((r) => r.url().endsWith("/api/report"));
  await page.goto(CONSOLE);
  await page.waitForFunction(() => document.querySelector("[name=database_path]").value === "report");
  // The card's first refresh has ended before a test hides it.
  await (await report).finished();
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
  // Each test starts from the same settings, whatever the one before saved.
  await page.fill("[name=depot]", "000001");
  await page.selectOption("[name=price_field]", "PV1_HT");
  return { page, requests, context };
}

const text = (page, selector) => page.locator(selector).textContent();
const rows = (page, part) =>
  page.$$eval(`#${part} tbody tr`, (trs) => trs.map((tr) => Array.from(tr.cells,
    (td) => td.textContent.replace(/[\u00a0\u202f]/g, " "))));

// Presses a button, waits for the reply in the result pane and for the card
// of this read (`when` begins its line): the card is hidden here first, and
// only the refresh after the action shows it again.
async function press(page, label, when) {
  await page.$eval("#report", (card) => { card.hidden = true; });
  await page.getByRole("button", { name: label }).click();
  await page.waitForFunction(() => document.getElementById("out").textContent !== "Traitement…");
  await page.waitForFunction((starts) => !document.getElementById("report").hidden &&
    document.getElementById("report-when").textContent.startsWith(starts), when);
  return JSON.parse(await text(page, "#out"));
}

const figures = "13 lignes lues · 6 articles · 7 lignes écartées (code-barres vide : 2, nom vide : 2, " +
  "prix absent ou non positif : 3) · 2 codes-barres partagés (5 articles)";
const markup = "<img src=x onerror=alert(1)><b>gras</b>";

describe("catalogue report", () => {
  test("shows no card before a read has ended", async () => {
    const { page, requests, context } = await openPage();
    assert.equal(await page.locator("#report").isVisible(), false);
    assert.ok(requests.includes("/api/report"));
    await context.close();
  });

  test("shows the preview's rows left out and shared barcodes, names as text", async () => {
    const { page, context } = await openPage();
    const reply = await press(page, "Aperçu", "Aperçu du ");
    // The result pane shows the reply as before.
    assert.equal(reply.selected, 6);
    assert.equal(reply.skipped, 7);
    assert.equal(await text(page, "#out"), JSON.stringify(reply, null, 2));
    assert.equal(await text(page, "#report h2"), "Rapport du catalogue");
    assert.match(await text(page, "#report-when"), /^Aperçu du \d\d\/\d\d\/\d{4} à \d\d:\d\d · dépôt « 000001 » · PV1_HT$/);
    assert.equal(await text(page, "#report-figures"), figures);
    assert.equal(await page.locator("#report-warnings li").count(), 0);
    assert.deepEqual(await rows(page, "report-skipped"), [
      ["code-barres vide", "REF-NOBAR", "", "Sans code-barres", "5,00 €"],
      ["code-barres vide", "REF-BLANKBAR", "   ", "", "0,00 €"],
      ["nom vide", "REF-NONAME", "1000000000004", "", "4,00 €"],
      ["nom vide", "REF-NONAME-NOPRICE", "1000000000005", "", "-1,00 €"],
      ["prix absent ou non positif", "REF-NOPRICE", "1000000000006", "Sans prix", "0,00 €"],
      ["prix absent ou non positif", "=1+1", "1000000000007", "=HYPERLINK(\"http://exemple.invalid\";\"clic\")", "-2,50 €"],
      ["prix absent ou non positif", "REF-MARKUP", "1000000000008", markup, "0,00 €"],
    ]);
    assert.deepEqual(await rows(page, "report-shared"), [
      ["2000000000002", "2", "2000000000002", "Double A", "1"],
      ["2000000000002", "2", "REF-D2", "Double B", "1"],
      ["3000000000001", "3", "REF-S1", "Partagé un", "7"],
      ["3000000000001", "3", "+REF-S2", "Partagé; deux \"bis\"", "0"],
      ["3000000000001", "3", "@REF-S3", "-Partagé trois", "7"],
    ]);
    // The markup is text: no element came of it.
    assert.equal(await page.locator("#report img, #report b").count(), 0);
    assert.equal(await page.locator("#report-skipped .report-more").textContent(), "");
    // The card stands below the result card.
    const cards = await page.$$eval("main > section", (s) => s.map((x) => x.id || x.querySelector("h2").textContent));
    assert.deepEqual(cards, ["Configuration", "Résultat", "report"]);
    await context.close();
  });

  test("warns after a dry run of a depot without stock and of an empty price column", async () => {
    const { page, context } = await openPage();
    await page.fill("[name=depot]", "1");
    // Refused first, nothing sent; sent once the owner has confirmed.
    const refused = await press(page, "Lancer Dry Run", "Dry Run du ");
    assert.match(refused.error, /^aucune ligne de stock pour le dépôt « 1 »/);
    await page.locator("#confirm-check").check();
    const noStock = await press(page, "Envoyer quand même", "Dry Run du ");
    assert.equal(noStock.sent, 6);
    assert.equal(noStock.skipped, 7);
    assert.equal(await text(page, "#out"), JSON.stringify(noStock, null, 2));
    assert.equal(await text(page, "#report-figures"), figures);
    assert.deepEqual(await page.locator("#report-warnings li").allTextContents(),
      ["aucune ligne de stock pour le dépôt « 1 » (dépôts présents : « 000001 », « 000002 ») : chaque article " +
        "aurait un stock 0, vérifiez le code du dépôt"]);
    assert.deepEqual((await rows(page, "report-shared")).map((r) => r[4]), ["0", "0", "0", "0", "0"]);

    await page.fill("[name=depot]", "000001");
    await page.selectOption("[name=price_field]", "PV6_HT");
    const noPrice = await press(page, "Lancer Dry Run", "Dry Run du ");
    assert.equal(noPrice.sent, 0);
    assert.equal(noPrice.skipped, 13);
    assert.equal(await text(page, "#report-figures"), "13 lignes lues · 0 article · 13 lignes écartées " +
      "(code-barres vide : 2, nom vide : 2, prix absent ou non positif : 9) · 0 code-barres partagé");
    assert.deepEqual(await page.locator("#report-warnings li").allTextContents(),
      ["aucun prix positif dans PV6_HT : vérifiez le champ prix"]);
    assert.equal(await page.locator("#report-shared").isVisible(), false);
    assert.equal((await rows(page, "report-skipped")).length, 13);
    await context.close();
  });

  test("downloads the report as a file that a spreadsheet reads", async () => {
    const { page, context } = await openPage();
    await press(page, "Aperçu", "Aperçu du ");
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("link", { name: "Télécharger le rapport (CSV)" }).click(),
    ]);
    assert.match(download.suggestedFilename(), /^telvora-rapport-\d{8}-\d{6}\.csv$/);
    const file = path.join(artifacts, download.suggestedFilename());
    await download.saveAs(file);
    assert.deepEqual([...readFileSync(file).subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const records = execFileSync("python3", [readBack, file], { encoding: "utf8" })
      .split("\x1e").filter((r, i, all) => i < all.length - 1).map((r) => (r === "" ? [] : r.split("\x1f")));
    assert.deepEqual(records[0], ["Rapport du catalogue", "Aperçu"]);
    const table = records.findIndex((r) => r[0] === "Rubrique");
    assert.deepEqual(records[table], ["Rubrique", "Motif", "Référence", "Code-barres", "Nom", "Prix", "Stock"]);
    assert.equal(records.length - table - 1, 7 + 5);
    assert.ok(records.some((r) => r[4] === markup));
    assert.ok(records.some((r) => r[4] === "'=HYPERLINK(\"http://exemple.invalid\";\"clic\")"));
    // Prices with a decimal comma; none for the product without a price.
    assert.equal(records.find((r) => r[2] === "'=1+1")[5], "-2,5");
    assert.equal(records.find((r) => r[2] === "REF-NOPRICE")[5], "");
    await context.close();
  });

  test("downloads the report as a workbook whose codes stay texts and prices numbers", async () => {
    const { page, context } = await openPage();
    await press(page, "Aperçu", "Aperçu du ");
    // Beside the CSV's link, first.
    assert.deepEqual(await page.$$eval("#report a[download]", (links) => links.map((a) => a.textContent)),
      ["Télécharger le rapport (Excel)", "Télécharger le rapport (CSV)"]);
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("link", { name: "Télécharger le rapport (Excel)" }).click(),
    ]);
    assert.match(download.suggestedFilename(), /^telvora-rapport-\d{8}-\d{6}\.xlsx$/);
    const file = path.join(artifacts, download.suggestedFilename());
    await download.saveAs(file);
    // Records of read_workbook.py: the sheets, then their cells.
    const records = execFileSync("python3", [readWorkbook, file], { encoding: "utf8" })
      .split("\x1e").slice(0, -1).map((r) => r.split("\x1f"));
    assert.deepEqual(records.filter((r) => r[0] === "sheet").map((r) => r[1]),
      ["Chiffres", "Lignes écartées", "Codes-barres partagés"]);
    const cell = (value) => records.find((r) => r[0] === "cell" && r[3] === value);
    // The depot as its code; references and names as written, without a guard.
    for (const text of ["000001", "=1+1", "=HYPERLINK(\"http://exemple.invalid\";\"clic\")", "+REF-S2", "@REF-S3",
      "-Partagé trois", markup, "1000000000004", "3000000000001"]) {
      assert.deepEqual(cell(text)?.slice(2), ["text", text, "@"], text);
    }
    const prices = records.filter((r) => r[0] === "cell" && r[4] === "#,##0.00\\ \"€\"").map((r) => [r[2], r[3]]);
    assert.deepEqual(prices.slice(0, 3), [["number", "5.0"], ["number", "0.0"], ["number", "4.0"]]);
    assert.ok(prices.some(([, v]) => v === "3.25"));
    await context.close();
  });

  test("stays readable at 600 px", async () => {
    const { page, context } = await openPage(600);
    await press(page, "Aperçu", "Aperçu du ");
    await page.screenshot({ path: path.join(artifacts, "report-600.png"), fullPage: true });
    // Nothing reaches beyond the window: the tables scroll inside their card.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    const card = await page.locator("#report").boundingBox();
    assert.ok(card.x >= 0 && card.x + card.width <= 600);
    for (const selector of ["#report-figures", "#report-xlsx", "#report-csv", "#report-skipped .report-table", "#report-shared .report-table"]) {
      const box = await page.locator(selector).boundingBox();
      if (box) assert.ok(box.x >= card.x && box.x + box.width <= card.x + card.width + 0.5, selector);
    }
    const size = await page.$eval("#report-skipped td", (td) => parseFloat(getComputedStyle(td).fontSize));
    assert.ok(size >= 12, `cells at ${size} px`);
    await context.close();
  });
});
