// "Quitter Telvora Connector" in a real Chromium: the program ends within a
// second of its reply, at once when nothing runs, after a confirmation when
// an action runs in any tab (a refusal leaves it running); every tab of the
// console then says that the program has quit, and takes it back once it is
// started anew. The page's quiet version line
// shows the project's version, as GET /api/status gives it. Each test starts
// a connector of its own, since each ends it.
import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { CONSOLE, artifacts, env, fixtureSettings, openConsole, saveSettings, sleep, startConsole, waitFor } from "./harness.mjs";

const VERSION = readFileSync(
  path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "CMakeLists.txt"), "utf8",
).match(/project\(telvora VERSION (\S+)/)[1];
const QUIT = "Quitter Telvora Connector";
const QUIT_LINE = /^Telvora Connector est arrêté\./;

let run;
afterEach(async () => run?.stop());

// The connector of `run`, its exit awaited: the exit status and when it came.
function exitOf(connector) {
  return new Promise((resolve) => {
    if (connector.exitCode !== null) resolve({ code: connector.exitCode, at: Date.now() });
    connector.once("exit", (code) => resolve({ code, at: Date.now() }));
  });
}

const consoleUp = async () => {
  try {
    return (await fetch(`${CONSOLE}/api/status`)).ok;
  } catch {
    return false;
  }
};
const stoppedLine = (page) => page.locator("#stopped").textContent();
const buttonsDisabled = (page) =>
  page.evaluate(() => [...document.querySelectorAll("button")].every((b) => b.disabled || b.hidden));

// Presses the quit control; the reply's arrival and what the page asked.
async function quit(page, answer) {
  const dialogs = [];
  const onDialog = async (dialog) => {
    dialogs.push(dialog.message());
    if (answer) await dialog.accept();
    else await dialog.dismiss();
  };
  page.on("dialog", onDialog);
  const replied = page
    .waitForResponse((r) => new URL(r.url()).pathname === "/api/quit" && r.status() === 200, { timeout: 15000 })
    .then(() => Date.now(), () => null);
  await page.getByRole("button", { name: QUIT }).click();
  return { dialogs, replied, done: () => page.off("dialog", onDialog) };
}

test("nothing running: the program ends at once, and every tab says so", async () => {
  run = await startConsole();
  const exited = exitOf(run.connector);
  const context = await run.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const { page: a } = await openConsole(context);
  const { page: b } = await openConsole(context);

  // The version line, quiet, as the status reply gives it.
  const status = await (await fetch(`${CONSOLE}/api/status`)).json();
  assert.equal(status.version, VERSION);
  assert.equal(await a.locator("#version").textContent(), `Telvora Connector · version ${VERSION}`);

  await a.bringToFront();
  const pressed = await quit(a, true);
  const repliedAt = await pressed.replied;
  assert.ok(repliedAt, "the quit was answered");
  const { code, at } = await exited;
  assert.equal(code, 0);
  assert.ok(at - repliedAt <= 1000, `ended ${at - repliedAt} ms after its reply`);
  assert.deepEqual(pressed.dialogs, [], "nothing ran: no question");
  await waitFor(async () => QUIT_LINE.test(await stoppedLine(a)), "the quitting tab to say so");
  assert.ok(await a.locator("#stopped").isVisible());
  assert.ok(await buttonsDisabled(a));
  assert.equal(await consoleUp(), false);
  await a.screenshot({ path: path.join(artifacts, "quit.png"), fullPage: true });

  // The other tab says so too, its buttons left as they were.
  await b.bringToFront();
  await waitFor(async () => QUIT_LINE.test(await stoppedLine(b)), "the other tab to say so");
  assert.equal(await buttonsDisabled(b), false);

  // Started anew, the program is taken back by both tabs.
  run.connector = spawn(env("TELVORA_BINARY"), [], {
    env: { LOCALAPPDATA: run.home, HOME: run.home, PATH: `${path.join(run.home, "bin")}:/usr/bin:/bin` },
    stdio: "ignore",
  });
  await waitFor(consoleUp, "the program started anew");
  for (const page of [a, b]) {
    await waitFor(async () => (await stoppedLine(page)) === "", "the tab to take it back");
    assert.equal(await page.locator("#stopped").isVisible(), false);
    assert.equal(await page.getByRole("button", { name: "Tester Firebird" }).isEnabled(), true);
    assert.equal(await page.getByRole("button", { name: QUIT }).isEnabled(), true);
  }
});

test("an action running in another tab: asked first, a refusal keeps it running", async () => {
  run = await startConsole({ standinArgs: ["--hold-ms=40"] });
  const exited = exitOf(run.connector);
  await saveSettings(fixtureSettings(run.standinPort));
  const context = await run.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const { page: a } = await openConsole(context);
  const { page: b } = await openConsole(context);
  await b.fill("[name=database_path]", "large");
  await b.getByRole("button", { name: "Lancer Dry Run", exact: true }).click();
  await waitFor(async () => /^Envoi : lot/.test(await b.locator("#progress").textContent()), "B's upload", 60000);

  // Refused: nothing ends, the upload goes on.
  await a.bringToFront();
  const refused = await quit(a, false);
  await waitFor(async () => refused.dialogs.length === 1, "the question");
  refused.done();
  assert.match(refused.dialogs[0], /action est en cours/);
  assert.match(refused.dialogs[0], /\?$/);
  await sleep(1500);
  assert.ok(await consoleUp(), "still serving after a refusal");
  assert.equal(run.connector.exitCode, null);
  assert.equal(await stoppedLine(a), "");
  const before = (await run.standinCounts()).requests;
  await sleep(500);
  assert.ok((await run.standinCounts()).requests > before, "the upload goes on");

  // Confirmed: the program ends within a second of its reply, the upload
  // with it, and both tabs say so.
  const confirmed = await quit(a, true);
  const repliedAt = await confirmed.replied;
  assert.ok(repliedAt, "the confirmed quit was answered");
  const { code, at } = await exited;
  assert.equal(code, 0);
  assert.ok(at - repliedAt <= 1000, `ended ${at - repliedAt} ms after its reply`);
  assert.equal(confirmed.dialogs.length, 1);
  await waitFor(async () => QUIT_LINE.test(await stoppedLine(a)), "the quitting tab to say so");
  await b.bringToFront();
  await waitFor(async () => QUIT_LINE.test(await stoppedLine(b)), "the running tab to say so", 15000);
  const sent = (await run.standinCounts()).requests;
  assert.ok(sent < 200, `the upload ended with the program (${sent} batches)`);
});

test("the action running in the same tab: asked first too", async () => {
  run = await startConsole({ standinArgs: ["--hold-ms=40"] });
  const exited = exitOf(run.connector);
  await saveSettings(fixtureSettings(run.standinPort));
  const context = await run.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const { page } = await openConsole(context);
  await page.fill("[name=database_path]", "large");
  await page.getByRole("button", { name: "Lancer Dry Run", exact: true }).click();
  await waitFor(async () => /^Envoi : lot/.test(await page.locator("#progress").textContent()), "the upload", 60000);
  const pressed = await quit(page, true);
  assert.ok(await pressed.replied);
  assert.equal((await exited).code, 0);
  assert.equal(pressed.dialogs.length, 1);
  await waitFor(async () => QUIT_LINE.test(await stoppedLine(page)), "the tab to say so");
});
