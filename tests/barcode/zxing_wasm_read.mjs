// Reads QR Code Model 1 symbols with zxing-wasm, an outside decoder.
// Usage: node zxing_wasm_read.mjs <npm prefix holding zxing-wasm> <image.pgm>...
// Each image is a binary PGM (P5, 8-bit luminance). One line per image:
//   <image> \t <format> \t <symbology id> \t <version> \t <ec level> \t <content bytes in hex>
// or "<image> \t none" when nothing was read.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [prefix, ...images] = process.argv.slice(2);
// Resolved through the package's own export map under the given prefix, not
// from this file's folder.
const pkgDir = join(prefix, "node_modules", "zxing-wasm");
const { exports } = JSON.parse(readFileSync(join(pkgDir, "package.json"), "utf8"));
const pick = (target) => (typeof target === "string" ? target : pick(target.import ?? target.default));
const exported = (subpath) => join(pkgDir, pick(exports[subpath]));
const reader = await import(pathToFileURL(exported("./reader")).href);

// The .wasm comes from the local install; a fetch would mean it went to the network.
globalThis.fetch = () => {
  throw new Error("zxing_wasm_read: network fetch attempted");
};
const wasm = readFileSync(exported("./reader/zxing_reader.wasm"));
reader.prepareZXingModule({ overrides: { wasmBinary: wasm }, fireImmediately: true });

function readPgm(path) {
  const buf = readFileSync(path);
  const m = /^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(buf.subarray(0, 64).toString("latin1"));
  if (!m || m[3] !== "255") throw new Error(`${path}: not an 8-bit binary PGM`);
  const width = +m[1], height = +m[2], pixels = buf.subarray(m[0].length);
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    data[4 * i] = data[4 * i + 1] = data[4 * i + 2] = pixels[i];
    data[4 * i + 3] = 255;
  }
  return { data, width, height, colorSpace: "srgb" };
}

// isPure: the images are clean renderings. The general detector reads Model 2
// version information on symbols of 45 modules and more and drops those without
// it, so it never finds a Model 1 symbol from version 7 on.
const options = { formats: ["QRCodeModel1"], isPure: true, tryHarder: false, maxNumberOfSymbols: 1 };

for (const path of images) {
  const results = await reader.readBarcodes(readPgm(path), options);
  const r = results.find((x) => x.isValid);
  if (!r) {
    console.log(`${path}\tnone`);
    continue;
  }
  const hex = Buffer.from(r.bytes).toString("hex");
  console.log(`${path}\t${r.format}\t${r.symbologyIdentifier}\t${r.version}\t${r.ecLevel}\t${hex}`);
}
