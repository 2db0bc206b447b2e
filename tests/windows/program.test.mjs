// telvora.exe itself under Wine, driven from Linux over 127.0.0.1:17891: the
// single copy, the guard, the settings with their secrets under the Data
// Protection API, and the client library that Linux builds never look for.
// scripts/windows-tests.sh runs it with the Wine prefix of the run.
import { after, afterEach, before, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { PORT, env, portOpen, sleep, start, stopAll, waitFor, winPath } from "./wine.mjs";

const EXE = env("TELVORA_EXE");
const OLD_CLIENT = env("TELVORA_FBCLIENT_OLD");
const VERSION = readFileSync(path.join(env("TELVORA_ROOT"), "CMakeLists.txt"), "utf8").match(
  /project\(telvora VERSION (\S+)/,
)[1];

let scratch;

// One request on its own connection; the reply as the server wrote it.
function request(method, target, { host = `127.0.0.1:${PORT}`, body } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(PORT, "127.0.0.1");
    const chunks = [];
    socket.on("data", (c) => chunks.push(c));
    socket.on("error", reject);
    socket.on("end", () => {
      const raw = Buffer.concat(chunks).toString("utf8");
      const [head, ...rest] = raw.split("\r\n\r\n");
      resolve({ raw, status: Number(head.split(" ")[1]), body: rest.join("\r\n\r\n") });
    });
    const payload = body === undefined ? "" : JSON.stringify(body);
    socket.write(
      `${method} ${target} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n` +
        (body === undefined ? "" : `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(payload)}\r\n`) +
        `\r\n${payload}`,
    );
  });
}

const withTimeout = (promise, ms, what) =>
  Promise.race([promise, sleep(ms).then(() => Promise.reject(new Error(`timed out: ${what}`)))]);

function settings(overrides = {}) {
  return {
    firebird_host: "127.0.0.1",
    firebird_port: 3050,
    database_path: "C:\\GESTION\\BASE.FDB",
    username: "SYSDBA",
    password: "mötdepasse",
    depot: "000001",
    price_field: "PV1_HT",
    cloud_api_url: "https://ingest.example/api/ingest.php",
    connector_key: "clé-secrète",
    ...overrides,
  };
}

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), "telvora-wine-"));
  assert.equal(await portOpen(), false, "port 17891 must be free for these tests");
});

// Each test leaves no copy running, whatever its end.
afterEach(stopAll);

after(() => rmSync(scratch, { recursive: true, force: true }));

test("serves the console alone: exact status, the guard, a second copy leaves it be", async () => {
  const local = mkdtempSync(path.join(scratch, "local-"));
  start(EXE, [`LOCALAPPDATA=${winPath(local)}`]);
  await waitFor(portOpen, "telvora.exe to listen");

  const body = `{"bind":"127.0.0.1:${PORT}","ok":true,"version":"${VERSION}"}\n`;
  const status = await request("GET", "/api/status");
  assert.equal(
    status.raw,
    "HTTP/1.1 200 OK\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n" +
      "Content-Type: application/json\r\nX-Content-Type-Options: nosniff\r\n" +
      `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
  );
  const foreign = await request("GET", "/api/status", { host: "evil.example" });
  assert.equal(foreign.status, 403);
  assert.equal(foreign.body, "accès local uniquement\n");

  const second = start(EXE, [`LOCALAPPDATA=${winPath(local)}`]);
  assert.equal(await withTimeout(second.exited, 30000, "the second copy to end"), 0);
  assert.equal((await request("GET", "/api/status")).status, 200, "the first copy still serves");
  assert.equal(existsSync(path.join(local, "Telvora")), false, "nothing is written at start");
});

test("a client that closes with a reset leaves it serving", async () => {
  const local = mkdtempSync(path.join(scratch, "local-"));
  const run = start(EXE, [`LOCALAPPDATA=${winPath(local)}`]);
  let ended = false;
  run.exited.then(() => (ended = true));
  await waitFor(portOpen, "telvora.exe to listen");

  for (let i = 0; i < 5; i++) {
    await new Promise((resolve, reject) => {
      const socket = net.connect(PORT, "127.0.0.1", () => {
        socket.write(`GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:${PORT}\r\n\r\n`, () => {
          socket.resetAndDestroy();
          resolve();
        });
      });
      socket.on("error", reject);
    });
  }
  await sleep(500);
  assert.equal(ended, false, "telvora.exe must not end");
  assert.equal((await request("GET", "/api/status")).status, 200);
});

test("keeps both secrets under the Data Protection API and names the missing client library", async () => {
  const local = mkdtempSync(path.join(scratch, "local-"));
  start(EXE, [`LOCALAPPDATA=${winPath(local)}`]);
  await waitFor(portOpen, "telvora.exe to listen");

  const preview = await request("POST", "/api/preview", { body: settings() });
  assert.equal(preview.status, 502);
  assert.deepEqual(JSON.parse(preview.body), {
    error: "Lecture Firebird impossible: bibliothèque cliente Firebird introuvable",
  });

  const file = path.join(local, "Telvora", "config.json");
  const text = readFileSync(file, "utf8");
  const stored = JSON.parse(text);
  for (const [key, secret] of [
    ["protected_password", "mötdepasse"],
    ["protected_connector_key", "clé-secrète"],
  ]) {
    assert.match(stored[key], /^[A-Za-z0-9+/]+={0,2}$/, key);
    assert.equal(Buffer.from(stored[key], "base64").includes(Buffer.from(secret)), false, `${key} is sealed`);
    assert.equal(text.includes(secret), false);
  }
  assert.equal("password" in stored || "connector_key" in stored, false);

  const config = await request("GET", "/api/config");
  assert.equal(config.status, 200);
  const { password, connector_key, ...shown } = settings();
  assert.deepEqual(JSON.parse(config.body), shown);

  // A protected password damaged on disk: the store says so, and serves on.
  const sealed = Buffer.from(stored.protected_password, "base64");
  sealed[sealed.length - 3] ^= 0x5a;
  writeFileSync(file, JSON.stringify({ ...stored, protected_password: sealed.toString("base64") }));
  const damaged = await request("GET", "/api/config");
  assert.equal(damaged.status, 500);
  assert.match(JSON.parse(damaged.body).error, /^DPAPI déchiffrement: ./);
  assert.equal((await request("GET", "/api/status")).status, 200);
});

test("a Firebird 2.5 client library beside the program is refused by name", async () => {
  const local = mkdtempSync(path.join(scratch, "local-"));
  const folder = mkdtempSync(path.join(scratch, "program-"));
  copyFileSync(EXE, path.join(folder, "telvora.exe"));
  copyFileSync(OLD_CLIENT, path.join(folder, "fbclient.dll"));
  start(path.join(folder, "telvora.exe"), [`LOCALAPPDATA=${winPath(local)}`]);
  await waitFor(portOpen, "telvora.exe to listen");

  for (const [action, prefix] of [
    ["/api/test-firebird", "Connexion Firebird impossible"],
    ["/api/preview", "Lecture Firebird impossible"],
    ["/api/dry-run", "Lecture Firebird impossible"],
  ]) {
    const reply = await request("POST", action, { body: settings() });
    assert.equal(reply.status, 502, action);
    assert.deepEqual(JSON.parse(reply.body), {
      error: `${prefix}: bibliothèque cliente Firebird 3 ou plus récente requise`,
    });
  }
  assert.equal((await request("GET", "/api/status")).status, 200);
});

test("without LOCALAPPDATA it ends at once and binds nothing", async () => {
  for (const change of ["-LOCALAPPDATA", "LOCALAPPDATA="]) {
    const run = start(EXE, [change]);
    assert.equal(await withTimeout(run.exited, 30000, `telvora.exe with ${change} to end`), 0, change);
    assert.equal(await portOpen(), false, change);
  }
});
