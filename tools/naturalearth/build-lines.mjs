// Writes the two line archives of the map sketch from Natural Earth 1:10m
// data as the world-atlas package holds it (TopoJSON):
//   ne_10m_coastline.zip                    the outline of the land
//   ne_10m_admin_0_boundary_lines_land.zip  the borders shared by two countries
// Each archive holds one PolyLine shapefile (.shp, .shx, .dbf, .prj) in WGS84
// longitude (X) and latitude (Y), written by the small writer below. The
// output is the same on every run: fixed dates, fixed order.
//
// Usage: node build-lines.mjs <output folder>
import { mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateRawSync } from "node:zlib";
import * as topojson from "topojson-client";

const here = dirname(fileURLToPath(import.meta.url));
const atlas = (name) => JSON.parse(readFileSync(join(here, "node_modules", "world-atlas", name), "utf8"));

// ---------------------------------------------------------------------------
// Lines

function finiteLines(lines) {
  return lines
    .map((line) => line.filter(([x, y]) => Number.isFinite(x) && Number.isFinite(y)))
    .filter((line) => line.length >= 2);
}

const onCut = (x) => Math.abs(Math.abs(x) - 180) < 1e-9;

// Cuts each line where it meets the antimeridian, so that no segment spans
// the globe on a flat map: a segment with both ends at longitude ±180 is an
// edge where the source cut a polygon, not a coast, and is dropped; a
// segment whose longitudes differ by more than 180° crosses the antimeridian
// and is split there, ending at one side and going on from the other.
function cutAtAntimeridian(lines) {
  const out = [];
  for (const line of lines) {
    let current = [line[0]];
    const end = () => {
      if (current.length >= 2) out.push(current);
    };
    for (let i = 1; i < line.length; ++i) {
      const [ax, ay] = line[i - 1];
      const [bx, by] = line[i];
      if (onCut(ax) && onCut(bx)) {
        end();
        current = [line[i]];
      } else if (Math.abs(bx - ax) > 180) {
        const side = ax > 0 ? 180 : -180;
        const unwrapped = bx + 2 * side;
        const y = ay + ((side - ax) / (unwrapped - ax)) * (by - ay);
        if (!onCut(ax)) current.push([side, y]);
        end();
        current = onCut(bx) ? [] : [[-side, y]];
        current.push(line[i]);
      } else {
        current.push(line[i]);
      }
    }
    end();
  }
  return out;
}

function coastlines() {
  const land = atlas("land-10m.json");
  return finiteLines(cutAtAntimeridian(finiteLines(topojson.mesh(land, land.objects.land).coordinates)));
}

function borders() {
  const countries = atlas("countries-10m.json");
  // An arc shared by two different countries is a land border.
  return finiteLines(
    cutAtAntimeridian(
      finiteLines(topojson.mesh(countries, countries.objects.countries, (a, b) => a !== b).coordinates),
    ),
  );
}

// ---------------------------------------------------------------------------
// Shapefile (ESRI Shapefile Technical Description, July 1998), PolyLine

const POLYLINE = 3;

function box(points) {
  let [xmin, ymin, xmax, ymax] = [Infinity, Infinity, -Infinity, -Infinity];
  for (const [x, y] of points) {
    xmin = Math.min(xmin, x);
    ymin = Math.min(ymin, y);
    xmax = Math.max(xmax, x);
    ymax = Math.max(ymax, y);
  }
  return [xmin, ymin, xmax, ymax];
}

function header(fileBytes, bounds) {
  const b = Buffer.alloc(100);
  b.writeInt32BE(9994, 0);
  b.writeInt32BE(fileBytes / 2, 24);
  b.writeInt32LE(1000, 28);
  b.writeInt32LE(POLYLINE, 32);
  bounds.forEach((v, i) => b.writeDoubleLE(v, 36 + 8 * i));
  return b;
}

function shapefile(lines) {
  const records = [];
  const index = [];
  let offset = 100;
  lines.forEach((line, i) => {
    const content = Buffer.alloc(44 + 4 + 16 * line.length);
    content.writeInt32LE(POLYLINE, 0);
    box(line).forEach((v, k) => content.writeDoubleLE(v, 4 + 8 * k));
    content.writeInt32LE(1, 36);
    content.writeInt32LE(line.length, 40);
    content.writeInt32LE(0, 44);
    line.forEach(([x, y], k) => {
      content.writeDoubleLE(x, 48 + 16 * k);
      content.writeDoubleLE(y, 56 + 16 * k);
    });
    const head = Buffer.alloc(8);
    head.writeInt32BE(i + 1, 0);
    head.writeInt32BE(content.length / 2, 4);
    records.push(head, content);
    const entry = Buffer.alloc(8);
    entry.writeInt32BE(offset / 2, 0);
    entry.writeInt32BE(content.length / 2, 4);
    index.push(entry);
    offset += 8 + content.length;
  });
  const bounds = box(lines.flat());
  const shp = Buffer.concat([header(offset, bounds), ...records]);
  const shx = Buffer.concat([header(100 + 8 * lines.length, bounds), ...index]);
  return { shp, shx };
}

// dBase III table with one character field naming the feature class.
function dbf(count, featureClass) {
  const width = 32;
  const headerLength = 32 + 32 + 1;
  const recordLength = 1 + width;
  const b = Buffer.alloc(headerLength + count * recordLength + 1, 0x20);
  b.fill(0, 0, headerLength);
  b.writeUInt8(0x03, 0);
  b.writeUInt8(100, 1); // 2000-01-01
  b.writeUInt8(1, 2);
  b.writeUInt8(1, 3);
  b.writeUInt32LE(count, 4);
  b.writeUInt16LE(headerLength, 8);
  b.writeUInt16LE(recordLength, 10);
  b.write("featurecla", 32, "ascii");
  b.write("C", 32 + 11, "ascii");
  b.writeUInt8(width, 32 + 16);
  b.writeUInt8(0x0d, 64);
  for (let i = 0; i < count; ++i) b.write(featureClass.padEnd(width, " "), headerLength + i * recordLength + 1, "ascii");
  b.writeUInt8(0x1a, b.length - 1);
  return b;
}

const PRJ =
  'GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],' +
  'PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]';

// ---------------------------------------------------------------------------
// ZIP (deflated members, no data descriptors, fixed 1980-01-01 dates)

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(data) {
  let c = 0xffffffff;
  for (const byte of data) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function zip(members) {
  const DOS_DATE = (0 << 9) | (1 << 5) | 1;
  const parts = [];
  const central = [];
  let offset = 0;
  for (const [name, data] of members) {
    const nameBytes = Buffer.from(name, "ascii");
    const packed = deflateRawSync(data, { level: 9 });
    const crc = crc32(data);
    // The fields both headers share, from the version needed to extract to
    // the name length, at `at` (no extra field, no comment: zeros).
    const shared = (header, at) => {
      header.writeUInt16LE(20, at);
      header.writeUInt16LE(0, at + 2);
      header.writeUInt16LE(8, at + 4);
      header.writeUInt16LE(0, at + 6);
      header.writeUInt16LE(DOS_DATE, at + 8);
      header.writeUInt32LE(crc, at + 10);
      header.writeUInt32LE(packed.length, at + 14);
      header.writeUInt32LE(data.length, at + 18);
      header.writeUInt16LE(nameBytes.length, at + 22);
    };
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    shared(local, 4);
    const record = Buffer.alloc(46);
    record.writeUInt32LE(0x02014b50, 0);
    record.writeUInt16LE(20, 4);
    shared(record, 6);
    record.writeUInt32LE(offset, 42);
    central.push(record, nameBytes);
    parts.push(local, nameBytes, packed);
    offset += 30 + nameBytes.length + packed.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(members.length, 8);
  end.writeUInt16LE(members.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...parts, directory, end]);
}

// ---------------------------------------------------------------------------

function writeArchive(folder, base, lines, featureClass) {
  const { shp, shx } = shapefile(lines);
  const bytes = zip([
    [`${base}.shp`, shp],
    [`${base}.shx`, shx],
    [`${base}.dbf`, dbf(lines.length, featureClass)],
    [`${base}.prj`, Buffer.from(PRJ, "ascii")],
  ]);
  const target = join(folder, `${base}.zip`);
  const temporary = `${target}.${process.pid}.tmp`;
  writeFileSync(temporary, bytes);
  renameSync(temporary, target);
  const points = lines.reduce((n, line) => n + line.length, 0);
  console.log(`${base}.zip: ${lines.length} lines, ${points} points, ${bytes.length} bytes`);
}

const folder = process.argv[2];
if (!folder) {
  console.error("usage: node build-lines.mjs <output folder>");
  process.exit(2);
}
mkdirSync(folder, { recursive: true });
writeArchive(folder, "ne_10m_coastline", coastlines(), "Coastline");
writeArchive(folder, "ne_10m_admin_0_boundary_lines_land", borders(), "Land boundary");
