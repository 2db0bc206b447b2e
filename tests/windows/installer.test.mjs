// telvora.msi as a shop installs it, in a Wine prefix of its own made fresh
// here: msiexec /qn installs per user (files, Start menu entry, the entry of
// installed programs), the program started from the shortcut's target serves
// the console, a package of a higher version replaces it while it runs and
// the next start runs the new file, the session's end ends it cleanly, and
// msiexec /x removes program, shortcut and entry but keeps the settings.
// Wine runs as its own administrator, so that no rights are needed is shown
// by the package's own marks (per-user, no elevation), not by a refusal.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, appendFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { PORT, env, portOpen, waitFor, winPath } from "./wine.mjs";

const VERSION = readFileSync(path.join(env("TELVORA_ROOT"), "CMakeLists.txt"), "utf8").match(
  /project\(telvora VERSION (\S+)/,
)[1];
const NEXT = VERSION.replace(/(\d+)$/, (patch) => String(Number(patch) + 1));
const AFTER_NEXT = NEXT.replace(/(\d+)$/, (patch) => String(Number(patch) + 1));

let scratch, wineEnv, localAppData, hostLocal, hostRoaming;
const running = [];

function wine(args, { stdio = "pipe" } = {}) {
  const r = spawnSync("wine", args, { env: wineEnv, stdio, encoding: "latin1", timeout: 120000 });
  return { status: r.status, out: (r.stdout ?? "").replaceAll("\r\n", "\n") };
}

// A Windows path of the prefix as a Linux path.
const hostPath = (p) => path.join(wineEnv.WINEPREFIX, "drive_c", ...p.replace(/^C:\\/i, "").split("\\"));

// Every key under `key` with its values, from `reg query /s`.
function registry(key) {
  const keys = {};
  let current = null;
  for (const line of wine(["reg", "query", key, "/s"]).out.split("\n")) {
    if (line.startsWith("HKEY_")) keys[(current = line.trim())] = {};
    const value = line.match(/^ {4}(.+?) {4}(REG_\w+) {4}(.*)$/);
    if (value && current) keys[current][value[1]] = value[3];
  }
  return keys;
}

const entriesNamed = (key, field, name) => Object.values(registry(key)).filter((values) => values[field] === name);
const uninstallEntries = () => [
  ...entriesNamed("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "DisplayName", "Telvora Connector"),
  ...entriesNamed("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "DisplayName", "Telvora Connector"),
];
// The per-user registration of Windows Installer (a per-machine one lives
// under HKLM\Software\Classes\Installer\Products).
const userProducts = () => entriesNamed("HKCU\\Software\\Microsoft\\Installer\\Products", "ProductName", "Telvora Connector");

// The target, working folder and icon of a shell link (MS-SHLLINK).
function readShortcut(file) {
  const b = readFileSync(file);
  assert.equal(b.readUInt32LE(0), 0x4c, "a shell link");
  const flags = b.readUInt32LE(20);
  let at = 76;
  if (flags & 0x1) at += 2 + b.readUInt16LE(at);  // item id list
  let target = null;
  if (flags & 0x2) {
    const size = b.readUInt32LE(at);
    const base = at + b.readUInt32LE(at + 16);
    target = b.toString("latin1", base, b.indexOf(0, base));
    at += size;
  }
  const strings = {};
  for (const [bit, name] of [[0x4, "name"], [0x8, "relative"], [0x10, "workingDir"], [0x20, "arguments"], [0x40, "icon"]]) {
    if (!(flags & bit)) continue;
    const count = b.readUInt16LE(at);
    const unicode = flags & 0x80;
    strings[name] = unicode ? b.toString("utf16le", at + 2, at + 2 + count * 2) : b.toString("latin1", at + 2, at + 2 + count);
    at += 2 + count * (unicode ? 2 : 1);
  }
  return { target, ...strings };
}

// A package of `version` holding `exe`, built from the repository's source
// as the build does.
function buildPackage(dir, version, next, exe) {
  mkdirSync(dir, { recursive: true });
  copyFileSync(exe, path.join(dir, "telvora.exe"));
  copyFileSync(env("TELVORA_ICON"), path.join(dir, "telvora.ico"));
  copyFileSync(env("TELVORA_CLOSE_DLL"), path.join(dir, "close_running.dll"));
  const r = spawnSync("wixl", ["-a", "x64", "-D", `Version=${version}`, "-D", `NextVersion=${next}`, "-D", "Exe=telvora.exe",
    "-D", "Icon=telvora.ico", "-D", "CloseDll=close_running.dll", "-o", "telvora.msi", env("TELVORA_WXS")],
  { cwd: dir, encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  return path.join(dir, "telvora.msi");
}

function startProgram(target) {
  const child = spawn("wine", [target], { env: wineEnv, stdio: "ignore" });
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  running.push(child);
  return { child, exited };
}

async function status() {
  const reply = await fetch(`http://127.0.0.1:${PORT}/api/status`);
  return { code: reply.status, body: await reply.json() };
}

// The timer ends with the promise: a pending one would keep node running.
function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

before(async () => {
  assert.equal(await portOpen(), false, "port 17891 must be free for these tests");
  scratch = mkdtempSync(path.join(tmpdir(), "telvora-msi-"));
  wineEnv = { ...process.env, WINEPREFIX: path.join(scratch, "prefix") };
  mkdirSync(wineEnv.WINEPREFIX);
  // A server of this prefix's own; its first program starts services that
  // keep their standard streams, so nothing of it is piped. Wine's null
  // display driver gives windows without a display: the program's hidden
  // window, through which the installer and the session's end reach it.
  spawnSync("wineserver", ["-p"], { env: wineEnv, stdio: "ignore" });
  wine(["cmd", "/c", "exit"], { stdio: "ignore" });
  wine(["reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null", "/f"], { stdio: "ignore" });
  spawnSync("wineserver", ["-k"], { env: wineEnv, stdio: "ignore" });
  spawnSync("wineserver", ["-w"], { env: wineEnv, stdio: "ignore" });
  spawnSync("wineserver", ["-p"], { env: wineEnv, stdio: "ignore" });
  wine(["cmd", "/c", "exit"], { stdio: "ignore" });
  localAppData = wine(["cmd", "/c", "echo", "%LOCALAPPDATA%"]).out.trim();
  hostLocal = hostPath(localAppData);
  hostRoaming = hostPath(wine(["cmd", "/c", "echo", "%APPDATA%"]).out.trim());
});

after(() => {
  for (const child of running) child.kill();
  spawnSync("wineserver", ["-k"], { env: wineEnv, stdio: "ignore" });
  rmSync(scratch, { recursive: true, force: true });
});

test("install, upgrade while running, session end and uninstall, without administrator rights", async () => {
  const msi = env("TELVORA_MSI");
  // The package asks for no elevation (summary word count bit 8) and names
  // no ALLUSERS: a per-user installation.
  const summary = spawnSync("msiinfo", ["suminfo", msi], { encoding: "utf8" }).stdout;
  assert.match(summary, /^Source: (\d+)/m);
  assert.ok(Number(summary.match(/^Source: (\d+)/m)[1]) & 8, summary);
  const properties = spawnSync("msiinfo", ["export", msi, "Property"], { encoding: "utf8" }).stdout;
  assert.doesNotMatch(properties, /^ALLUSERS\t/m);
  assert.match(properties, new RegExp(`^ProductVersion\\t${VERSION.replaceAll(".", "\\.")}$`, "m"));

  assert.equal(wine(["msiexec", "/i", winPath(msi), "/qn"]).status, 0, "msiexec /i");
  const folder = path.join(hostLocal, "Programs", "Telvora Connector");
  const installed = path.join(folder, "telvora.exe");
  assert.deepEqual(readFileSync(installed), readFileSync(env("TELVORA_EXE")));
  const lnk = path.join(hostRoaming, "Microsoft", "Windows", "Start Menu", "Programs", "Telvora Connector.lnk");
  assert.ok(existsSync(lnk), "the Start menu entry");
  const shortcut = readShortcut(lnk);
  const target = `${localAppData}\\Programs\\Telvora Connector\\telvora.exe`;
  assert.equal(shortcut.target.toLowerCase(), target.toLowerCase());
  const [entry, ...others] = uninstallEntries();
  assert.equal(others.length, 0);
  assert.equal(entry.DisplayVersion, VERSION);
  assert.equal(entry.Publisher, "Telvora");
  assert.match(entry.UninstallString, /^MsiExec\.exe \/X\{/i);
  // Registered for this user alone, with the product's icon kept.
  const [product] = userProducts();
  assert.equal(product.Assignment, "0x0", "a per-user installation");
  assert.ok(existsSync(hostPath(product.ProductIcon)), product.ProductIcon);
  assert.deepEqual(readFileSync(hostPath(product.ProductIcon)), readFileSync(env("TELVORA_ICON")));

  // Started from the shortcut's target, it serves the console; an action
  // stores the settings.
  const first = startProgram(shortcut.target);
  await waitFor(portOpen, "the installed program to listen");
  assert.equal((await status()).code, 200);
  assert.match(await (await fetch(`http://127.0.0.1:${PORT}/`)).text(), /<title>Telvora Connector<\/title>/);
  await fetch(`http://127.0.0.1:${PORT}/api/test-firebird`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ firebird_host: "127.0.0.1", firebird_port: 1, database_path: "C:\\GESTION\\BASE.FDB",
      username: "SYSDBA", password: "mötdepasse", depot: "000001", price_field: "PV1_HT",
      cloud_api_url: "https://ingest.example/api/ingest.php", connector_key: "clé" }),
  });
  const settings = path.join(hostLocal, "Telvora", "config.json");
  const stored = readFileSync(settings);

  // A higher version while this one runs: the running copy is ended as at the
  // session's end (exit status 0, not killed) and the new file goes in place
  // at once, not at a reboot (msiexec's 3010).
  const nextExe = path.join(scratch, "next.exe");
  copyFileSync(env("TELVORA_EXE"), nextExe);
  appendFileSync(nextExe, "telvora next build");  // bytes past the image: the loader ignores them
  const nextMsi = buildPackage(path.join(scratch, "next"), NEXT, AFTER_NEXT, nextExe);
  assert.equal(wine(["msiexec", "/i", winPath(nextMsi), "/qn"]).status, 0, "msiexec /i of the higher version");
  assert.equal(await within(first.exited, 5000, "the old copy to end"), 0);
  assert.deepEqual(readFileSync(installed), readFileSync(nextExe), "the new file is in place");
  assert.deepEqual(uninstallEntries().map((e) => e.DisplayVersion), [NEXT]);
  assert.equal(userProducts().length, 1);
  assert.ok(existsSync(lnk));

  // An older package does not replace a newer one.
  assert.notEqual(wine(["msiexec", "/i", winPath(msi), "/qn"]).status, 0, "msiexec /i of the older version");
  assert.deepEqual(readFileSync(installed), readFileSync(nextExe));

  // Another build of the same version replaces it rather than standing beside it.
  const rebuiltExe = path.join(scratch, "rebuilt.exe");
  copyFileSync(env("TELVORA_EXE"), rebuiltExe);
  appendFileSync(rebuiltExe, "telvora next build, again");
  const rebuiltMsi = buildPackage(path.join(scratch, "rebuilt"), NEXT, AFTER_NEXT, rebuiltExe);
  assert.equal(wine(["msiexec", "/i", winPath(rebuiltMsi), "/qn"]).status, 0, "msiexec /i of another build");
  assert.deepEqual(readFileSync(installed), readFileSync(rebuiltExe));
  assert.deepEqual(uninstallEntries().map((e) => e.DisplayVersion), [NEXT]);
  assert.equal(userProducts().length, 1);

  // The next start runs the new file; the session's end ends it cleanly.
  const second = startProgram(readShortcut(lnk).target);
  await waitFor(portOpen, "the upgraded program to listen");
  assert.equal((await status()).code, 200);
  wine(["wineboot", "--end-session"], { stdio: "ignore" });
  assert.equal(await within(second.exited, 5000, "the program to end with the session"), 0);
  assert.equal(await portOpen(), false);

  // Uninstalled while it runs: program, shortcut and entry go, the settings stay.
  const third = startProgram(readShortcut(lnk).target);
  await waitFor(portOpen, "the program to listen again");
  assert.equal(wine(["msiexec", "/x", winPath(rebuiltMsi), "/qn"]).status, 0, "msiexec /x");
  assert.equal(await within(third.exited, 5000, "the program to end before its removal"), 0);
  assert.equal(existsSync(folder), false, "the program's folder is gone");
  assert.equal(existsSync(lnk), false, "the Start menu entry is gone");
  assert.deepEqual(uninstallEntries(), []);
  assert.deepEqual(userProducts(), []);
  assert.deepEqual(readFileSync(settings), stored, "the settings are kept");
});
