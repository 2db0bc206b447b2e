// What the browser tests share: the connector binary under test with a home
// of its own, the ingestion stand-in, and Debian's Chromium. CTest sets the
// environment (TELVORA_BINARY, TELVORA_STANDIN), and TELVORA_TEST_ENV names
// the settings files of the test's servers (TELVORA_FB_*), which their
// fixtures wrote: one NAME=VALUE a line, read here into the environment, a
// later file's over an earlier one's.
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

for (const file of (process.env.TELVORA_TEST_ENV ?? "").split(":").filter(Boolean)) {
  if (!existsSync(file)) {
    console.error(`TELVORA_TEST_ENV: ${file} does not exist, the inherited environment is used`);
    continue;
  }
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) process.env[line.slice(0, eq)] = line.slice(eq + 1);
  }
}

export const CONSOLE = "http://127.0.0.1:17891";
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const artifacts = process.env.TELVORA_ARTIFACTS ?? path.join(tmpdir(), "telvora-artifacts");

export const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests with CTest (its fixtures start the servers)`);
  return value;
};

export async function waitFor(check, what, ms = 10000) {
  const until = Date.now() + ms;
  for (;;) {
    try {
      if (await check()) return;
    } catch {}
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// The settings that the page sends for the tests' fixture server: the
// catalogue, depot 000001, PV1_HT, uploads to the stand-in on `standinPort`;
// `overrides` changes any of them.
export function fixtureSettings(standinPort, overrides = {}) {
  return {
    firebird_host: "127.0.0.1",
    firebird_port: Number(env("TELVORA_FB_PORT")),
    database_path: "catalogue",
    username: "SYSDBA",
    password: env("TELVORA_FB_PASSWORD"),
    depot: "000001",
    price_field: "PV1_HT",
    cloud_api_url: `http://127.0.0.1:${standinPort}/api/ingest.php`,
    connector_key: "cle-e2e",
    ...overrides,
  };
}

// Stores `settings` through the connection test, which saves what it tests;
// throws with the reply unless it is a success.
export async function saveSettings(settings) {
  const saved = await fetch(`${CONSOLE}/api/test-firebird`, { method: "POST", body: JSON.stringify(settings) });
  const text = await saved.text();
  if (saved.status !== 200) throw new Error(`the settings were not saved: ${saved.status} ${text}`);
}

// The console in a new page of `context`, once it has its stored settings;
// `ids` gathers the ids that the page gives its actions.
export async function openConsole(context) {
  const page = await context.newPage();
  const ids = [];
  page.on("request", (r) => {
    const id = r.headers()["telvora-action"];
    if (id) ids.push(id);
  });
  const loaded = page.waitForResponse((r) => r.url().endsWith("/api/config"));
  await page.goto(CONSOLE);
  await loaded;
  return { page, ids };
}

// Starts the stand-in (with `standinArgs`), the connector and the browser;
// `stop()` ends them all and removes the home.
export async function startConsole({ standinArgs = [] } = {}) {
  const run = {};
  run.home = mkdtempSync(path.join(tmpdir(), "telvora-e2e-"));
  mkdirSync(path.join(run.home, "bin"));
  // No real browser is opened by the program under test.
  writeFileSync(path.join(run.home, "bin", "xdg-open"), "#!/bin/sh\nexit 0\n");
  chmodSync(path.join(run.home, "bin", "xdg-open"), 0o755);
  mkdirSync(artifacts, { recursive: true });

  run.standin = spawn(env("TELVORA_STANDIN"), standinArgs, { stdio: ["pipe", "pipe", "inherit"] });
  run.standinPort = await new Promise((resolve, reject) => {
    run.standin.stdout.once("data", (chunk) => resolve(Number(String(chunk).trim())));
    run.standin.once("exit", () => reject(new Error("stand-in ended")));
  });

  run.connector = spawn(env("TELVORA_BINARY"), [], {
    env: { LOCALAPPDATA: run.home, HOME: run.home, PATH: `${path.join(run.home, "bin")}:/usr/bin:/bin` },
    stdio: "ignore",
  });
  await waitFor(async () => (await fetch(`${CONSOLE}/api/status`)).ok, "the console");

  run.browser = await chromium.launch({
    executablePath: process.env.TELVORA_CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--no-first-run", "--disable-sync", "--disable-quic",
    ],
  });
  run.standinCounts = async () => (await fetch(`http://127.0.0.1:${run.standinPort}/__requests`)).json();
  run.stop = async () => {
    await run.browser?.close();
    run.connector?.kill("SIGTERM");
    run.standin?.stdin.end();
    run.standin?.kill("SIGTERM");
    rmSync(run.home, { recursive: true, force: true });
  };
  return run;
}
