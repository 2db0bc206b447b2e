// The page in the 1366×657 window of a common laptop's browser, by mouse and
// by keyboard: the result in view after each button, true figures after a
// stop (the stand-in holds the batch under way until after the press), the
// focus back on the pressed button, the outcome announced, visible focus
// rings, and no axe-core violation.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import path from "node:path";
import { CONSOLE, artifacts, fixtureSettings, openConsole, saveSettings, sleep, startConsole, waitFor } from "./harness.mjs";

const axePath = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
let run, standinPort, browser, standinCounts;

before(async () => {
  run = await startConsole({ standinArgs: ["--hold-ms=60"] });
  ({ standinPort, browser, standinCounts } = run);
  await saveSettings(fixtureSettings(standinPort, { connector_key: "cle-portable" }));
});

after(async () => run?.stop());

// axe-core is put into the page by the test, past the page's own policy.
async function openPage({ width = 1366, height = 657, database } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, bypassCSP: true });
  const { page, ids } = await openConsole(context);
  await page.waitForFunction(() => document.querySelector("[name=database_path]").value !== "");
  if (database) await page.fill("[name=database_path]", database);
  return { page, context, ids };
}

const number = (text) => Number(text.replaceAll(" ", ""));
const text = (page, selector) => page.locator(selector).textContent();
const finished = (page) =>
  page.waitForFunction(() => document.getElementById("out").textContent !== "Traitement…", null, { timeout: 120000 });
const focused = (page) => page.evaluate(() => document.activeElement?.dataset.action ?? document.activeElement?.id ?? null);
// The element that takes the focus back once an action has ended, waited
// for: the page hands it back after its last request of the action.
const focusBack = (page, action) =>
  page.waitForFunction((a) => (document.activeElement?.dataset.action ?? document.activeElement?.id) === a, action,
    { timeout: 10000 }).then(() => action, () => focused(page));

// The result card, its pane and its progress row wholly inside the window,
// once the smooth scroll has come to rest.
async function inView(page) {
  await page.waitForFunction(() => {
    const inside = (el) => {
      const r = el.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth;
    };
    return ["#out", ".progress"].every((s) => inside(document.querySelector(s))) &&
      inside(document.getElementById("out").closest(".card"));
  }, null, { timeout: 5000 });
}

async function axe(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(() => window.axe.run(document));
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

describe("on a laptop", () => {
  test("after each button the result is in view, focus comes back to the button and the outcome is announced", async () => {
    const { page, context } = await openPage();
    // Before anything, the buttons and the pane lie below the window.
    assert.ok(await page.$eval("#out", (o) => o.getBoundingClientRect().top > innerHeight));
    const cases = [
      ["Tester Firebird", "test-firebird", (v) => v.message],
      ["Aperçu", "preview", (v) => `Aperçu : ${v.selected} article${v.selected >= 2 ? "s" : ""}, ` +
        `${v.skipped} ligne${v.skipped >= 2 ? "s" : ""} écartée${v.skipped >= 2 ? "s" : ""}.`],
      ["Lancer Dry Run", "dry-run", (v) => `${v.message}. ${v.sent} article${v.sent >= 2 ? "s" : ""} ` +
        `envoyé${v.sent >= 2 ? "s" : ""} (${v.batches} lot${v.batches >= 2 ? "s" : ""}), ` +
        `${v.skipped} ligne${v.skipped >= 2 ? "s" : ""} écartée${v.skipped >= 2 ? "s" : ""}.`],
    ];
    for (const [label, action, said] of cases) {
      await page.evaluate(() => window.scrollTo(0, 0));
      const button = page.getByRole("button", { name: label, exact: true });
      await button.click();
      await finished(page);
      await inView(page);
      const value = JSON.parse(await text(page, "#out"));
      assert.equal(value.error, undefined, JSON.stringify(value));
      assert.equal(await focused(page), action, label);
      assert.equal(await text(page, "#announce"), said(value), label);
      assert.equal(await page.getAttribute("#announce", "role"), "status");
      if (action === "preview") await page.screenshot({ path: path.join(artifacts, "laptop-1366x657-preview.png") });
    }
    // An error reply is announced by its message.
    await page.fill("[name=depot]", " ");
    await page.getByRole("button", { name: "Aperçu" }).click();
    await finished(page);
    assert.equal(await text(page, "#announce"), "Erreur: dépôt invalide");
    await context.close();
  });

  test("a wide and tall window does not move when the result already shows", async () => {
    const { page, context } = await openPage({ width: 1366, height: 1400 });
    await page.getByRole("button", { name: "Tester Firebird" }).click();
    await finished(page);
    await sleep(300);
    assert.equal(await page.evaluate(() => scrollY), 0);
    await context.close();
  });

  test("after a stop, the figures are what the stand-in accepted, the batch under way included", async () => {
    const { page, context, ids } = await openPage({ database: "large" });
    const none = { requests: 0, accepted_requests: 0, accepted_items: 0 };
    const base = (await standinCounts()).keys["cle-portable"] ?? none;
    const since = (counts) => {
      const now = counts.keys["cle-portable"] ?? none;
      return { requests: now.requests - base.requests, accepted_requests: now.accepted_requests - base.accepted_requests,
        accepted_items: now.accepted_items - base.accepted_items };
    };
    // By keyboard: Enter on the focused button.
    await page.focus("button[data-action=dry-run]");
    await page.keyboard.press("Enter");
    await inView(page);
    await waitFor(async () => {
      const m = /^Envoi : lot (\d+)/.exec(await text(page, "#progress"));
      return m && Number(m[1]) >= 3;
    }, "three batches", 120000);
    await fetch(`http://127.0.0.1:${standinPort}/__hold`);
    await waitFor(async () => (await standinCounts()).held === 1, "a batch held at the stand-in");
    const before = since(await standinCounts());

    await page.getByRole("button", { name: "Arrêter" }).click();
    // Until the stand-in answers, the line says what is not known yet (on
    // the figures of the next look at the progress).
    const accepted = `${before.accepted_items}`.replace(/\B(?=(\d{3})+(?!\d))/g, " ");
    await waitFor(async () => (await text(page, "#progress")).startsWith(`Arrêt demandé : ${accepted} `),
      "the stopping line");
    const waiting = /^Arrêt demandé : ([\d ]+) articles? acceptés? par le cloud, réponse attendue pour le lot (\d+)…$/
      .exec(await text(page, "#progress"));
    assert.ok(waiting, await text(page, "#progress"));
    assert.equal(number(waiting[1]), before.accepted_items);
    assert.equal(Number(waiting[2]), before.accepted_requests + 1);
    assert.equal(await text(page, "#out"), "Traitement…");
    await page.screenshot({ path: path.join(artifacts, "laptop-1366x657-stopping.png") });
    await sleep(500);
    await fetch(`http://127.0.0.1:${standinPort}/__release`);

    await finished(page);
    const shown = await text(page, "#out");
    const m = /^Arrêté\.\n([\d ]+) articles envoyés \((\d+) lots\)\.$/.exec(shown);
    assert.ok(m, shown);
    const seen = since(await standinCounts());
    assert.equal(number(m[1]), seen.accepted_items);
    assert.equal(Number(m[2]), seen.accepted_requests);
    assert.equal(seen.accepted_requests, before.accepted_requests + 1, "the held batch counted");
    assert.equal(seen.requests, seen.accepted_requests);
    const p = await (await fetch(`${CONSOLE}/api/progress?action=${ids[0]}`)).json();
    assert.deepEqual([p.phase, p.sent, p.batches], ["arrêté", number(m[1]), Number(m[2])]);
    await inView(page);
    assert.equal(await focused(page), "dry-run");
    assert.equal(await text(page, "#announce"), shown.replace("\n", " "));
    assert.equal(await text(page, "#progress"), "");
    await page.screenshot({ path: path.join(artifacts, "laptop-1366x657-stopped.png") });
    await sleep(500);
    assert.deepEqual(since(await standinCounts()), seen, "nothing sent after the stop");
    await context.close();
  });

  test("every button and the result pane show a focus ring that stands out from them and from the card", async () => {
    const { page, context } = await openPage({ database: "large" });
    // The ring of a focused element: its colour against the card, and the
    // card's colour in the gap against the element's own.
    const ring = () => page.evaluate(() => {
      const rgb = (c) => c.match(/[\d.]+/g).slice(0, 3).map(Number);
      const lum = (c) => {
        const [r, g, b] = rgb(c).map((v) => {
          v /= 255;
          return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const contrast = (a, b) => {
        const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
        return (x + 0.05) / (y + 0.05);
      };
      const el = document.activeElement;
      const style = getComputedStyle(el);
      const card = getComputedStyle(el.closest(".card")).backgroundColor;
      return {
        id: el.dataset.action ?? el.id,
        visible: el.matches(":focus-visible") && style.outlineStyle === "solid",
        width: parseFloat(style.outlineWidth),
        offset: parseFloat(style.outlineOffset),
        againstCard: contrast(style.outlineColor, card),
        gapAgainstElement: contrast(card, style.backgroundColor),
      };
    });
    const check = (r) => {
      assert.ok(r.visible, JSON.stringify(r));
      assert.ok(r.width >= 2 && r.offset >= 2, JSON.stringify(r));
      assert.ok(r.againstCard >= 3 && r.gapAgainstElement >= 3, JSON.stringify(r));
    };
    await page.focus("[name=connector_key]");
    const seen = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("Tab");
      const r = await ring();
      check(r);
      seen.push(r.id);
      if (r.id === "preview") await page.screenshot({ path: path.join(artifacts, "laptop-1366x657-focus.png") });
    }
    assert.deepEqual(seen, ["test-firebird", "preview", "dry-run", "out"]);
    assert.deepEqual(await axe(page), []);

    // The stop button, while a dry run goes; axe again on the busy page.
    await page.focus("button[data-action=dry-run]");
    await page.keyboard.press("Enter");
    // The pressed button is disabled: the focus waits on the stop.
    assert.equal(await focused(page), "stop");
    await waitFor(async () => (await text(page, "#progress")).startsWith("Envoi"), "sending", 120000);
    const stopRing = await ring();
    check(stopRing);
    assert.deepEqual(await axe(page), []);
    await page.keyboard.press("Enter");
    await finished(page);
    assert.equal(await focusBack(page, "dry-run"), "dry-run");
    check(await ring());
    assert.deepEqual(await axe(page), []);
    await context.close();
  });

  test("the page has one level-one heading, the brand, which looks as before", async () => {
    const { page, context } = await openPage();
    assert.deepEqual(await page.locator("h1").allTextContents(), ["QUARVELT"]);
    const look = await page.$eval("h1", (h) => {
      const s = getComputedStyle(h);
      return [h.className, s.color, s.fontSize, s.fontWeight, s.marginTop, s.marginBottom];
    });
    assert.deepEqual(look, ["brand", "rgb(207, 20, 43)", `${1.45 * 16}px`, "700", "0px", "0px"]);
    const [brand, tagline] = await Promise.all([".brand", ".tagline"].map((s) => page.locator(s).boundingBox()));
    assert.ok(Math.abs(tagline.x - (brand.x + brand.width) - 14) < 1, "14 px apart on one line");
    await context.close();
  });

  // Last: the program is stopped.
  test("a program that no longer answers is said so in French", async () => {
    const { page, context } = await openPage();
    const exited = new Promise((resolve) => run.connector.once("exit", resolve));
    run.connector.kill("SIGTERM");
    await exited;
    await page.getByRole("button", { name: "Tester Firebird" }).click();
    await finished(page);
    assert.equal(await text(page, "#out"), "Erreur: Telvora Connector ne répond pas : relancez le programme");
    assert.equal(await text(page, "#announce"), "Erreur: Telvora Connector ne répond pas : relancez le programme");
    assert.equal(await focusBack(page, "test-firebird"), "test-firebird");
    await context.close();
  });
});
