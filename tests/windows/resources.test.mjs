// What the Explorer shows of telvora.exe, read from the file itself: the
// version block (the Details tab of its Properties) and the icon. No program
// runs, so nothing here needs Wine or the console's port.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { RT_GROUP_ICON, RT_ICON, RT_VERSION, resources, versionInfo } from "./pe.mjs";
import { env } from "./wine.mjs";

const ROOT = env("TELVORA_ROOT");
const VERSION = readFileSync(path.join(ROOT, "CMakeLists.txt"), "utf8").match(/project\(telvora VERSION (\S+)/)[1];
const FRENCH = 0x040c;
const UNICODE = 1200;

const found = resources(readFileSync(env("TELVORA_EXE")));
const ofType = (type) => found.filter((r) => r.type === type);

test("its version block names it in French, with the build's version", () => {
  const blocks = ofType(RT_VERSION);
  assert.equal(blocks.length, 1);
  assert.equal(blocks[0].language, FRENCH);

  const info = versionInfo(blocks[0].data);
  const numbers = [...VERSION.split(".").map(Number), 0, 0, 0].slice(0, 4);
  assert.deepEqual(info.fileVersion, numbers);
  assert.deepEqual(info.productVersion, numbers);
  assert.equal(info.fileType, 1, "an application (VFT_APP)");
  assert.equal(info.fileOS, 0x40004, "VOS_NT_WINDOWS32");
  assert.equal(info.fileFlags, 0, "neither a debug nor a pre-release build");

  // The shell picks the string table that the translation names.
  assert.deepEqual(info.translations, [[FRENCH, UNICODE]]);
  const key = (FRENCH.toString(16).padStart(4, "0") + UNICODE.toString(16).padStart(4, "0")).toUpperCase();
  assert.deepEqual(Object.keys(info.strings).map((k) => k.toUpperCase()), [key]);
  assert.deepEqual(Object.values(info.strings)[0], {
    CompanyName: "Telvora",
    FileDescription: "Telvora Connector — connecteur de catalogue",
    FileVersion: VERSION,
    InternalName: "telvora",
    LegalCopyright: "© Telvora. Tous droits réservés.",
    OriginalFilename: "telvora.exe",
    ProductName: "Telvora Connector",
    ProductVersion: VERSION,
  });
});

// The images of an .ico file: { size, data } in file order.
function icoImages(file) {
  assert.deepEqual([file.readUInt16LE(0), file.readUInt16LE(2)], [0, 1], "an icon file");
  return Array.from({ length: file.readUInt16LE(4) }, (_, i) => {
    const at = 6 + 16 * i;
    const start = file.readUInt32LE(at + 12);
    return { size: file[at] || 256, data: file.subarray(start, start + file.readUInt32LE(at + 8)) };
  });
}

test("its icon is the project's, at 16, 32, 48 and 256 pixels", () => {
  // The shell shows the first group of the directory.
  const group = ofType(RT_GROUP_ICON)[0]?.data;
  assert.ok(group, "an icon group");
  assert.deepEqual([group.readUInt16LE(0), group.readUInt16LE(2)], [0, 1]);
  const icons = ofType(RT_ICON);
  const shown = Array.from({ length: group.readUInt16LE(4) }, (_, i) => {
    const at = 6 + 14 * i;
    const id = group.readUInt16LE(at + 12);
    const icon = icons.find((r) => r.name === id);
    assert.ok(icon, `icon ${id} of the group`);
    assert.equal(icon.data.length, group.readUInt32LE(at + 8), `icon ${id}'s size as the group says`);
    assert.equal(group.readUInt16LE(at + 6), 32, `icon ${id} in 32-bit colour`);
    return { size: group[at] || 256, data: icon.data };
  });

  assert.deepEqual(shown.map((i) => i.size), [16, 32, 48, 256]);
  for (const { size, data } of shown) {
    if (size === 256) {
      assert.equal(data.toString("latin1", 1, 4), "PNG", "256 pixels as PNG");
      assert.deepEqual([data.readUInt32BE(16), data.readUInt32BE(20)], [256, 256]);
    } else {
      // A DIB holds the colours and the mask: twice the height.
      assert.deepEqual([data.readUInt32LE(0), data.readInt32LE(4), data.readInt32LE(8)], [40, size, 2 * size]);
    }
  }
  const committed = icoImages(readFileSync(path.join(ROOT, "src/resources/telvora.ico")));
  assert.deepEqual(shown, committed, "the images of src/resources/telvora.ico, unchanged");
});
