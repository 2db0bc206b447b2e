// Reading a Windows program's resources from its file, as the Explorer does:
// the PE headers, the section that holds the resource directory, and the
// version information block. Throws on a file that is not what it claims.

export const RT_ICON = 3;
export const RT_GROUP_ICON = 14;
export const RT_VERSION = 16;

// Every resource of the file: { type, name, language, data } with numeric
// ids (named entries keep their name as a string), in directory order.
export function resources(file) {
  if (file.toString("latin1", 0, 2) !== "MZ") throw new Error("no MZ header");
  const pe = file.readUInt32LE(0x3c);
  if (file.toString("latin1", pe, pe + 4) !== "PE\0\0") throw new Error("no PE signature");
  const sectionCount = file.readUInt16LE(pe + 6);
  const optionalSize = file.readUInt16LE(pe + 20);
  const optional = pe + 24;
  const magic = file.readUInt16LE(optional);
  // The data directories follow the fields of PE32 (0x10b) or PE32+ (0x20b).
  const directories = optional + (magic === 0x20b ? 112 : magic === 0x10b ? 96 : NaN);
  if (Number.isNaN(directories)) throw new Error(`unknown optional header 0x${magic.toString(16)}`);
  if (file.readUInt32LE(directories - 4) <= 2) throw new Error("no resource directory entry");
  const rootRva = file.readUInt32LE(directories + 2 * 8);
  if (rootRva === 0) return [];

  const sections = [];
  for (let i = 0, at = optional + optionalSize; i < sectionCount; i++, at += 40) {
    sections.push({
      name: file.toString("latin1", at, at + 8).replace(/\0+$/, ""),
      virtualSize: file.readUInt32LE(at + 8),
      rva: file.readUInt32LE(at + 12),
      rawSize: file.readUInt32LE(at + 16),
      rawOffset: file.readUInt32LE(at + 20),
    });
  }
  const offsetOf = (rva) => {
    const s = sections.find((s) => rva >= s.rva && rva < s.rva + Math.max(s.virtualSize, s.rawSize));
    if (!s || rva - s.rva >= s.rawSize) throw new Error(`RVA 0x${rva.toString(16)} is in no section's data`);
    return s.rawOffset + rva - s.rva;
  };
  const root = offsetOf(rootRva);

  // Three levels below the root: type, name, language; offsets within the
  // directory, the high bit marking a subdirectory (or a named entry).
  const entries = (dir) => {
    const count = file.readUInt16LE(dir + 12) + file.readUInt16LE(dir + 14);
    return Array.from({ length: count }, (_, i) => {
      const id = file.readUInt32LE(dir + 16 + 8 * i);
      const target = file.readUInt32LE(dir + 20 + 8 * i);
      let key = id;
      if (id & 0x80000000) {
        const at = root + (id & 0x7fffffff);
        key = file.toString("utf16le", at + 2, at + 2 + 2 * file.readUInt16LE(at));
      }
      return { key, subdirectory: (target & 0x80000000) !== 0, at: root + (target & 0x7fffffff) };
    });
  };
  const found = [];
  for (const type of entries(root)) {
    if (!type.subdirectory) throw new Error("a type entry without a directory");
    for (const name of entries(type.at)) {
      if (!name.subdirectory) throw new Error("a name entry without a directory");
      for (const language of entries(name.at)) {
        if (language.subdirectory) throw new Error("a language entry with a directory");
        const start = offsetOf(file.readUInt32LE(language.at));
        const size = file.readUInt32LE(language.at + 4);
        found.push({ type: type.key, name: name.key, language: language.key, data: file.subarray(start, start + size) });
      }
    }
  }
  return found;
}

// One node of a VS_VERSIONINFO tree: { key, type, value, children }. value is
// the raw bytes, or the text when the node holds text (type 1).
function versionNode(data, at) {
  const length = data.readUInt16LE(at);
  const valueLength = data.readUInt16LE(at + 2);
  const type = data.readUInt16LE(at + 4);
  let end = at + 6;
  while (data.readUInt16LE(end) !== 0) end += 2;
  const key = data.toString("utf16le", at + 6, end);
  const align = (n) => (n + 3) & ~3;
  let cursor = align(end + 2);
  let value;
  if (type === 1) {
    // The length counts characters (with the final NUL), not bytes.
    value = data.toString("utf16le", cursor, cursor + 2 * valueLength).replace(/\0$/, "");
    cursor += 2 * valueLength;
  } else {
    value = data.subarray(cursor, cursor + valueLength);
    cursor += valueLength;
  }
  const children = [];
  for (cursor = align(cursor); cursor < at + length; ) {
    const child = versionNode(data, cursor);
    children.push(child.node);
    cursor = align(child.end);
  }
  return { node: { key, type, value, children }, end: at + length };
}

// The version block: the fixed numbers, the translations and each string
// table by its key ("040C04B0": language and code page, in hex).
export function versionInfo(data) {
  const { node } = versionNode(data, 0);
  if (node.key !== "VS_VERSION_INFO") throw new Error(`version block named ${node.key}`);
  const fixed = node.value;
  if (fixed.length !== 52 || fixed.readUInt32LE(0) !== 0xfeef04bd) throw new Error("no VS_FIXEDFILEINFO");
  const version = (at) => [fixed.readUInt16LE(at + 2), fixed.readUInt16LE(at), fixed.readUInt16LE(at + 6), fixed.readUInt16LE(at + 4)];
  const strings = {};
  let translations = [];
  for (const child of node.children) {
    if (child.key === "StringFileInfo") {
      for (const table of child.children) {
        strings[table.key] = Object.fromEntries(table.children.map((s) => [s.key, s.value]));
      }
    } else if (child.key === "VarFileInfo") {
      const translation = child.children.find((v) => v.key === "Translation");
      for (let i = 0; translation && i + 4 <= translation.value.length; i += 4) {
        translations.push([translation.value.readUInt16LE(i), translation.value.readUInt16LE(i + 2)]);
      }
    }
  }
  return {
    fileVersion: version(8),
    productVersion: version(16),
    fileFlags: fixed.readUInt32LE(28) & fixed.readUInt32LE(24),
    fileOS: fixed.readUInt32LE(32),
    fileType: fixed.readUInt32LE(36),
    translations,
    strings,
  };
}
