// telvora.exe itself under Wine, driven from Linux over 127.0.0.1:17891: the
// single copy, the guard, the settings with their secrets under the Data
// Protection API, and the program shipped alone reading the tests' Firebird
// server and sending to the ingestion stand-in, as the Linux program does.
// scripts/windows-tests.sh runs it with the Wine prefix of the run, the
// Firebird servers' settings (TELVORA_FB_*, TELVORA_FB4_* of the 4.0 one,
// TELVORA_FB25_* and TELVORA_FB5_* of 2.5 and 5.0 when the run has them),
// the Linux program and the stand-in.
import { after, afterEach, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { PORT, env, portOpen, sleep, start, stopAll, waitFor, winPath } from "./wine.mjs";

const EXE = env("TELVORA_EXE");
const VERSION = readFileSync(path.join(env("TELVORA_ROOT"), "CMakeLists.txt"), "utf8").match(
  /project\(telvora VERSION (\S+)/,
)[1];

let scratch, standin, standinPort;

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

// The timer ends with the promise: a pending one would keep node running.
function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// The settings of a shop whose server cannot be reached: only the intake and
// the store are at work.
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

// The tests' Firebird server and its fixture catalogue, the stand-in as the
// cloud service.
function shop(overrides = {}) {
  return {
    firebird_host: env("TELVORA_FB_HOST"),
    firebird_port: Number(env("TELVORA_FB_PORT")),
    database_path: "catalogue",
    username: env("TELVORA_FB_USER"),
    password: env("TELVORA_FB_PASSWORD"),
    depot: "000001",
    price_field: "PV3_HT",
    cloud_api_url: `http://127.0.0.1:${standinPort}/api/ingest.php`,
    connector_key: "clé-connecteur",
    ...overrides,
  };
}

const received = async () => (await fetch(`http://127.0.0.1:${standinPort}/__requests`)).json();

// A port of the loopback where nothing listens.
const unusedPort = () =>
  new Promise((resolve) => {
    const server = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), "telvora-wine-"));
  assert.equal(await portOpen(), false, "port 17891 must be free for these tests");
  standin = spawn(env("TELVORA_STANDIN"), [], { stdio: ["pipe", "pipe", "inherit"] });
  standinPort = await new Promise((resolve, reject) => {
    standin.stdout.once("data", (chunk) => resolve(Number(String(chunk).trim())));
    standin.once("exit", () => reject(new Error("stand-in ended")));
  });
});

// Each test leaves no copy running, whatever its end.
afterEach(stopAll);

after(() => {
  standin?.stdin.end();
  standin?.kill("SIGTERM");
  rmSync(scratch, { recursive: true, force: true });
});

// The Linux program on the same port, with a data folder of its own and no
// browser to open; ended by SIGTERM.
async function withLinuxProgram(use) {
  const home = mkdtempSync(path.join(scratch, "linux-"));
  mkdirSync(path.join(home, "bin"));
  writeFileSync(path.join(home, "bin", "xdg-open"), "#!/bin/sh\nexit 0\n");
  chmodSync(path.join(home, "bin", "xdg-open"), 0o755);
  const program = spawn(env("TELVORA_LINUX_BINARY"), [], {
    env: { ...process.env, LOCALAPPDATA: home, HOME: home, PATH: `${path.join(home, "bin")}:/usr/bin:/bin` },
    stdio: "ignore",
  });
  const exited = new Promise((resolve) => program.on("exit", resolve));
  try {
    await waitFor(portOpen, "the Linux program to listen");
    return await use();
  } finally {
    program.kill("SIGTERM");
    await withTimeout(exited, 30000, "the Linux program to end");
  }
}

// Each reply as the test compares it: the time of the read left out, the
// one value that differs between two reads.
function comparable(reply) {
  const body = JSON.parse(reply.body);
  for (const item of body.items ?? []) {
    assert.match(item.updated_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    delete item.updated_at;
  }
  return { status: reply.status, body };
}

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

test("keeps both secrets under the Data Protection API, and reads with the sealed password", async () => {
  const local = mkdtempSync(path.join(scratch, "local-"));
  start(EXE, [`LOCALAPPDATA=${winPath(local)}`]);
  await waitFor(portOpen, "telvora.exe to listen");

  // Saved even though nothing answers at that port.
  const port = await unusedPort();
  const preview = await request("POST", "/api/preview", { body: settings({ firebird_port: port }) });
  assert.equal(preview.status, 502);
  assert.match(JSON.parse(preview.body).error, /^Lecture Firebird impossible: serveur Firebird indisponible/);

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
  const { password, connector_key, ...shown } = settings({ firebird_port: port });
  assert.deepEqual(JSON.parse(config.body), shown);

  // The real password, sealed, then read back for a login that sends none.
  const real = shop();
  assert.equal((await request("POST", "/api/test-firebird", { body: real })).status, 200);
  assert.equal(readFileSync(file, "utf8").includes(real.password), false);
  const kept = await request("POST", "/api/test-firebird", { body: { ...real, password: "" } });
  assert.deepEqual(comparable(kept), { status: 200, body: { message: "Connexion Firebird réussie", ok: true } });
  const resealed = JSON.parse(readFileSync(file, "utf8"));

  // A protected password cut short on disk (Wine misses some flipped bytes):
  // the store says so, and serves on.
  const sealed = Buffer.from(resealed.protected_password, "base64");
  writeFileSync(file, JSON.stringify({ ...resealed, protected_password: sealed.subarray(0, sealed.length - 8).toString("base64") }));
  const damaged = await request("GET", "/api/config");
  assert.equal(damaged.status, 500);
  assert.match(JSON.parse(damaged.body).error, /^DPAPI déchiffrement: ./);
  assert.equal((await request("GET", "/api/status")).status, 200);
});

// The same requests to both programs, one after the other on the one port:
// the replies of the Linux program are the expected ones.
// (A port where nothing listens is left out: the system's words for the
// refusal differ.)
const road = () => [
  ["/api/test-firebird", shop()],
  ["/api/test-firebird", shop({ password: "pas-le-bon" })],
  ["/api/test-firebird", shop({ database_path: "inconnue" })],
  ["/api/preview", shop({ database_path: "bare" })],
  ["/api/preview", shop()],
  ["/api/preview", shop({ depot: "000002", price_field: "PV1_HT" })],
  ["/api/dry-run", shop()],
];

async function drive(requests) {
  const replies = [];
  for (const [action, body] of requests) {
    const before = await received();
    const reply = await withTimeout(request("POST", action, { body }), 180000, action);
    const after = await received();
    replies.push({
      action,
      ...comparable(reply),
      delivered: { requests: after.requests - before.requests, items: after.items - before.items },
    });
  }
  return replies;
}

// The replies of the Linux program, then of telvora.exe copied alone into
// an empty folder, to the same requests; and that folder.
async function bothPrograms(requests) {
  const expected = await withLinuxProgram(() => drive(requests));
  const folder = mkdtempSync(path.join(scratch, "program-"));
  copyFileSync(EXE, path.join(folder, "telvora.exe"));
  const local = mkdtempSync(path.join(scratch, "local-"));
  start(path.join(folder, "telvora.exe"), [`LOCALAPPDATA=${winPath(local)}`]);
  await waitFor(portOpen, "telvora.exe to listen");
  return { expected, replies: await drive(requests), folder };
}

test("shipped alone, it reads the tests' Firebird server and sends every item over WinHTTP, as on Linux", async () => {
  const { expected, replies, folder } = await bothPrograms(road());

  // What the Linux program answered is the real road, not a refusal.
  const [ok, , , , preview, , dryRun] = expected;
  assert.deepEqual(ok.body, { message: "Connexion Firebird réussie", ok: true });
  assert.ok(preview.body.items.length > 0, JSON.stringify(preview.body));
  assert.equal(dryRun.status, 200, JSON.stringify(dryRun.body));
  assert.ok(dryRun.body.sent > 0);
  assert.deepEqual(dryRun.delivered, { requests: dryRun.body.batches, items: dryRun.body.sent });

  for (const [i, reply] of replies.entries()) assert.deepEqual(reply, expected[i], `${reply.action} #${i}`);
  assert.deepEqual(readdirSync(folder), ["telvora.exe"], "nothing beside the program");
});

// The report's files of each read, as the program serves them: the workbook
// as the records of tests/support/read_workbook.py (Python's zipfile over
// its sheets' XML), the CSV as its lines; the read's time (the one value
// that differs between two reads) set apart.
async function reportFiles(requests, name) {
  const files = [];
  for (const [action, body] of requests) {
    assert.equal((await withTimeout(request("POST", action, { body }), 180000, action)).status, 200, action);
    const xlsx = await fetch(`http://127.0.0.1:${PORT}/api/report.xlsx`);
    assert.equal(xlsx.status, 200);
    assert.equal(xlsx.headers.get("cache-control"), "no-store");
    const file = path.join(mkdtempSync(path.join(scratch, `${name}-`)), "rapport.xlsx");
    writeFileSync(file, Buffer.from(await xlsx.arrayBuffer()));
    const records = execFileSync("python3", [path.join(env("TELVORA_ROOT"), "tests/support/read_workbook.py"), file], {
      encoding: "utf8",
    }).split("\x1e").slice(0, -1).map((r) => r.split("\x1f"));
    const when = records.findIndex((r) => r[0] === "cell" && r[1] === "B3");
    assert.deepEqual([records[when][2], records[when][4]], ["number", "dd/mm/yyyy hh:mm:ss"]);
    records.splice(when, 1);
    const csv = await (await fetch(`http://127.0.0.1:${PORT}/api/report.csv`)).text();
    files.push({ records, csv: csv.split("\r\n").filter((line) => !line.startsWith("Lecture;")) });
  }
  return files;
}

test("writes the report's workbook and CSV as the Linux program does, cell by cell, and leaves no temporary file", async () => {
  const requests = [
    ["/api/preview", shop({ database_path: "codes" })],
    ["/api/preview", shop({ database_path: "report" })],
  ];
  const expected = await withLinuxProgram(() => reportFiles(requests, "linux"));
  const local = mkdtempSync(path.join(scratch, "local-"));
  start(EXE, [`LOCALAPPDATA=${winPath(local)}`]);
  await waitFor(portOpen, "telvora.exe to listen");
  const files = await reportFiles(requests, "windows");
  // The codes, as the database holds them, on both.
  const cell = (records, value) => records.find((r) => r[0] === "cell" && r[3] === value)?.slice(2);
  for (const code of ["000123", "12345678901234567890", "1E5", "10/12", "000001", "=SOMME(A1:A3)"]) {
    assert.deepEqual(cell(expected[0].records, code), ["text", code, "@"], code);
  }
  assert.deepEqual(cell(expected[0].records, "1234.56"), ["number", "1234.56", "#,##0.00\\ \"€\""]);
  for (const [i, file] of files.entries()) {
    assert.deepEqual(file.records, expected[i].records, `workbook #${i}`);
    assert.deepEqual(file.csv, expected[i].csv, `CSV #${i}`);
  }
  // The library's temporary files went with their folder.
  const users = path.join(env("WINEPREFIX"), "drive_c", "users");
  for (const user of readdirSync(users)) {
    const temp = path.join(users, user, "Temp");
    if (existsSync(temp)) assert.deepEqual(readdirSync(temp).filter((f) => f.startsWith("telvora-")), [], temp);
  }
});

// The tests' Firebird 4.0 server (TELVORA_FB4_PORT, TELVORA_FB4_PASSWORD)
// offers ChaCha64 first: the read over it, and 4.0's own column types.
test("reads Firebird 4.0 over ChaCha64 as the Linux program does", async () => {
  const fb4 = (overrides = {}) =>
    shop({ firebird_port: Number(env("TELVORA_FB4_PORT")), password: env("TELVORA_FB4_PASSWORD"), ...overrides });
  const { expected, replies } = await bothPrograms([
    ["/api/test-firebird", fb4()],
    ["/api/preview", fb4()],
    ["/api/preview", fb4({ database_path: "types4", depot: "000002", price_field: "PV1_HT" })],
  ]);
  assert.deepEqual(expected[0].body, { message: "Connexion Firebird réussie", ok: true });
  assert.ok(expected[1].body.items.length > 0, JSON.stringify(expected[1].body));
  assert.ok(expected[2].body.items.length > 0, JSON.stringify(expected[2].body));
  for (const [i, reply] of replies.entries()) assert.deepEqual(reply, expected[i], `${reply.action} #${i}`);
});

// Firebird 2.5 (TELVORA_FB25_*: protocol 12, the legacy login) and 5.0
// (TELVORA_FB5_*: protocol 19, whose BLOB names come inline with their rows)
// when the run has them (their archives are not everywhere; the script says
// so in a line): the catalogue and the names kept as BLOB texts, read as the
// Linux program reads them.
for (const [version, name, more] of [
  ["2.5", "FB25", []],
  ["5.0", "FB5", [["types4", "000002", "PV1_HT"]]],
]) {
  const skip = process.env[`TELVORA_${name}_PORT`] ? false : `no Firebird ${version} server in this run`;
  test(`reads Firebird ${version} as the Linux program does`, { skip }, async () => {
    const server = (overrides = {}) =>
      shop({
        firebird_port: Number(env(`TELVORA_${name}_PORT`)),
        password: env(`TELVORA_${name}_PASSWORD`),
        ...overrides,
      });
    const { expected, replies } = await bothPrograms([
      ["/api/test-firebird", server()],
      ["/api/preview", server()],
      ["/api/preview", server({ database_path: "types", price_field: "PV1_HT" })],
      ...more.map(([database_path, depot, price_field]) => ["/api/preview", server({ database_path, depot, price_field })]),
    ]);
    assert.deepEqual(expected[0].body, { message: "Connexion Firebird réussie", ok: true });
    for (const reply of expected.slice(1)) assert.ok(reply.body.items?.length > 0, JSON.stringify(reply.body));
    // The BLOB text name, not a refusal or an empty one.
    assert.ok(
      expected[2].body.items.some((item) => item.name.startsWith("Nom très long éé")),
      JSON.stringify(expected[2].body),
    );
    for (const [i, reply] of replies.entries()) assert.deepEqual(reply, expected[i], `${reply.action} #${i}`);
  });
}

test("without LOCALAPPDATA it ends at once and binds nothing", async () => {
  for (const change of ["-LOCALAPPDATA", "LOCALAPPDATA="]) {
    const run = start(EXE, [change]);
    assert.equal(await withTimeout(run.exited, 30000, `telvora.exe with ${change} to end`), 0, change);
    assert.equal(await portOpen(), false, change);
  }
});
