// What any web page or client can send the service, sent for real: each request is refused
// with its status before it can cost memory, one at a time and eight at once, and the service
// answers normally after. Slow clients holding hundreds of connections do not stall status reads.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { connect } from "node:net";
import { readFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { startService, removeData, sleep } from "./lib/service.mjs";

const MB = 1024 * 1024;

// Peak resident memory of the process so far.
function peakResidentMb(pid) {
  const match = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmHWM:\s+(\d+) kB/m);
  return Number(match[1]) / 1024;
}

// Sends a head and then body pieces as fast as the server takes them, until the server answers;
// resolves with the answer's status and length.
function send(port, head, pieces = function* () {}) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1");
    let answer = Buffer.alloc(0);
    let answered = false;
    const timer = setTimeout(() => { socket.destroy(); reject(new Error(`no answer to ${head.split("\r\n")[0]}`)); }, 120000);
    const finish = () => {
      clearTimeout(timer);
      const text = answer.toString("latin1");
      const status = Number(text.slice(9, 12));
      const length = Number((text.match(/\r\ncontent-length: (\d+)/i) ?? [])[1] ?? -1);
      status ? resolve({ status, length, head: text.slice(0, text.indexOf("\r\n\r\n")) }) : reject(new Error(`no status in "${text.slice(0, 80)}"`));
    };
    socket.on("data", (d) => {
      answer = Buffer.concat([answer, d]);
      answered = true;
      const text = answer.toString("latin1");
      const end = text.indexOf("\r\n\r\n");
      const length = Number((text.match(/\r\ncontent-length: (\d+)/i) ?? [])[1] ?? -1);
      if (end >= 0 && length >= 0 && answer.length >= end + 4 + length) { socket.destroy(); finish(); }
    });
    socket.on("error", () => { if (answered) finish(); else { clearTimeout(timer); reject(new Error("connection failed before an answer")); } });
    socket.on("close", () => { if (answered) finish(); });
    socket.on("connect", async () => {
      socket.write(head);
      for (const piece of pieces()) {
        if (answered || socket.destroyed) return;
        if (!socket.write(piece)) await new Promise((r) => { socket.once("drain", r); socket.once("close", r); });
      }
    });
  });
}

const post = (path, headers, length) =>
  `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\n${headers}${length === undefined ? "" : `Content-Length: ${length}\r\n`}\r\n`;

function* repeat(piece, total) {
  for (let sent = 0; sent < total; sent += piece.length) yield piece;
}

const chunk = (piece) => Buffer.concat([Buffer.from(`${piece.length.toString(16)}\r\n`), piece, Buffer.from("\r\n")]);

// A JSON upload whose photo never ends.
function* chunked(total) {
  yield chunk(uploadStart);
  yield* repeat(chunk(letters), total);
  yield Buffer.from("0\r\n\r\n");
}

const json = "Content-Type: application/json\r\n";
const gzipped = gzipSync(Buffer.alloc(256 * MB)); // a small body that would inflate to 256 MB
const brackets = Buffer.alloc(64 * 1024, "[");
const uploadStart = Buffer.from('{"pet_id":"web-1","image_base64":"');
const letters = Buffer.alloc(64 * 1024, "A");
const hero = readFileSync(new URL("../../web-pet/assets/hero-desktop-scene.png", import.meta.url));

const attacks = [
  { name: "a gzip body", status: 415, head: post("/api/pet-cutout/candidates", `${json}Content-Encoding: gzip\r\n`, gzipped.length), pieces: function* () { yield gzipped; } },
  { name: "30 MB of '[' as text/plain", status: 415, head: post("/api/pet-cutout/candidates", "Content-Type: text/plain\r\n", 30 * MB), pieces: () => repeat(brackets, 30 * MB) },
  { name: "30 MB of '[' as JSON", status: 400, head: post("/api/pet-cutout/candidates", json, 30 * MB), pieces: () => repeat(brackets, 30 * MB) },
  { name: "100 MB in chunks to the upload", status: 413, head: post("/api/pet-cutout/candidates", `${json}Transfer-Encoding: chunked\r\n`), pieces: () => chunked(100 * MB) },
  { name: "100 MB in chunks to the action pack", status: 413, head: post("/api/pet-video/action-pack", `${json}Transfer-Encoding: chunked\r\n`), pieces: () => chunked(100 * MB) },
  { name: "a 100 MB length on the action pack", status: 413, head: post("/api/pet-video/action-pack", json, 100 * MB), pieces: () => repeat(letters, 100 * MB) },
  { name: "50 ranges of the hero picture", status: 200, length: hero.length,
    head: `GET /assets/hero-desktop-scene.png HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-${",0-".repeat(49)}\r\n\r\n` },
];

describe("requests that would cost the service memory", () => {
  let service;
  let port;
  before(async () => {
    service = await startService();
    port = Number(new URL(service.origin).port);
  });
  after(async () => {
    await service?.stop();
    removeData(service.data);
  });

  async function expectHealthy() {
    const res = await fetch(`${service.api}/health`);
    assert.equal(res.status, 200);
    assert.equal((await res.json()).ok, true);
  }

  for (const copies of [1, 8]) {
    it(`each is refused, ${copies} at once, with peak memory growing by less than 100 MB`, { timeout: 600000 }, async (t) => {
      await expectHealthy();
      for (const attack of attacks) {
        const before = peakResidentMb(service.child.pid);
        const answers = await Promise.all(Array.from({ length: copies }, () => send(port, attack.head, attack.pieces)));
        const growth = peakResidentMb(service.child.pid) - before;
        t.diagnostic(`${attack.name} x${copies}: ${answers[0].status}, peak resident +${growth.toFixed(1)} MB (peak ${peakResidentMb(service.child.pid).toFixed(0)} MB)`);
        for (const answer of answers) {
          assert.equal(answer.status, attack.status, `${attack.name}: ${answer.head}`);
          if (attack.length !== undefined) assert.equal(answer.length, attack.length, attack.name);
        }
        assert.ok(growth < 100, `${attack.name} x${copies}: peak resident memory grew by ${growth.toFixed(1)} MB`);
        await expectHealthy();
      }
    });
  }

  it("answers health within a generous bound while one client holds 300 slow connections", { timeout: 120000 }, async (t) => {
    let holding = true;
    const sockets = new Set();
    // Each connection trickles a header line a second and is opened again when dropped.
    const hold = () => {
      if (!holding) return;
      const socket = connect(port, "127.0.0.1");
      sockets.add(socket);
      let line = 0;
      const trickle = setInterval(() => socket.write(`X-Slow-${line++}: 1\r\n`), 1000);
      socket.on("connect", () => socket.write("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
      socket.on("error", () => {});
      socket.on("close", () => { clearInterval(trickle); sockets.delete(socket); setTimeout(hold, 100); });
    };
    for (let i = 0; i < 300; ++i) hold();
    await sleep(2000);
    const latencies = [];
    for (let i = 0; i < 20; ++i) {
      const started = performance.now();
      const res = await fetch(`${service.api}/health`, { signal: AbortSignal.timeout(10000) });
      assert.equal(res.status, 200);
      await res.json();
      latencies.push(performance.now() - started);
      await sleep(300);
    }
    holding = false;
    for (const socket of sockets) socket.destroy();
    latencies.sort((a, b) => a - b);
    t.diagnostic(`health under 300 slow connections (${sockets.size} open at the end): median ${latencies[10].toFixed(1)} ms, slowest ${latencies.at(-1).toFixed(1)} ms`);
  });
});
