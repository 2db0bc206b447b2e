// Driving telvora.exe under Wine from Linux: starting it with environment
// changes made inside Windows, talking to its port, ending it.
import { spawn, spawnSync } from "node:child_process";
import net from "node:net";

export const PORT = 17891;
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A Linux path as Wine's Z: drive shows it.
export const winPath = (p) => "Z:" + p.replaceAll("/", "\\");

export const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests with scripts/windows-tests.sh`);
  return value;
};

const running = [];

// Starts a program in Wine with environment changes made inside Windows
// ("NAME=value" or "-NAME"): Wine sets LOCALAPPDATA over the one given.
export function start(program, changes) {
  const child = spawn("wine", [env("TELVORA_ENV_RUN"), ...changes, "--", winPath(program)], { stdio: "ignore" });
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  running.push(child);
  return { child, exited };
}

export const portOpen = () =>
  new Promise((resolve) => {
    const socket = net.connect(PORT, "127.0.0.1");
    socket.on("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });

export async function waitFor(check, what, ms = 60000) {
  const until = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Killing wine runs nothing in the program: Windows is asked to end it.
export async function stopAll() {
  spawnSync("wine", ["taskkill", "/F", "/IM", "telvora.exe"], { stdio: "ignore" });
  await waitFor(async () => !(await portOpen()), "the console's port to close", 30000);
  for (const child of running.splice(0)) child.kill();
}
