// The public deployment as shipped: nginx with service/deploy/nginx.conf in front of two
// service processes that share one PostgreSQL database and one data folder. Through nginx,
// normal requests are answered, large bodies get 413 without reaching the processes' memory,
// slow clients holding many connections do not stall health, and one process may go away.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startService, makeDataFolder, removeData, repoRoot, sleep } from "./lib/service.mjs";
import { startPostgres } from "./lib/postgres.mjs";

const MB = 1024 * 1024;
const HOST = "pets.example"; // the name the shipped configuration serves

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// The shipped site configuration, on this test's ports; each place must still be where the
// file had it, so a changed file is noticed here rather than silently left untested.
function siteConfig(listenPort, upstreamPorts) {
  let text = readFileSync(join(repoRoot, "service/deploy/nginx.conf"), "utf8");
  const swap = (from, to) => {
    assert.equal(text.split(from).length, 2, `service/deploy/nginx.conf has "${from}" once`);
    text = text.replace(from, to);
  };
  swap("listen 80;", `listen 127.0.0.1:${listenPort};`);
  swap("server 127.0.0.1:8801;", `server 127.0.0.1:${upstreamPorts[0]};`);
  swap("server 127.0.0.1:8802;", `server 127.0.0.1:${upstreamPorts[1]};`);
  return text;
}

// nginx in the foreground with everything it writes under its own temporary prefix.
async function startNginx(upstreamPorts) {
  const prefix = mkdtempSync(join(tmpdir(), "zub-nginx-"));
  chmodSync(prefix, 0o755); // its workers run as nobody when started as root
  const port = await freePort();
  writeFileSync(join(prefix, "site.conf"), siteConfig(port, upstreamPorts));
  const temp = ["client_body", "proxy", "fastcgi", "uwsgi", "scgi"].map((name) => `${name}_temp_path ${join(prefix, name)};`).join("\n  ");
  writeFileSync(join(prefix, "nginx.conf"), `
daemon off;
worker_processes 1;
pid ${join(prefix, "nginx.pid")};
error_log ${join(prefix, "error.log")} warn;
events { worker_connections 2048; }
http {
  access_log off;
  ${temp}
  include ${join(prefix, "site.conf")};
}
`);
  const child = spawn("nginx", ["-p", prefix, "-c", join(prefix, "nginx.conf"), "-e", join(prefix, "error.log")], { stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const exited = new Promise((r) => child.on("exit", (code, signal) => r({ code, signal })));
  return {
    port,
    log: () => `${stderr}${readFileSync(join(prefix, "error.log"), "utf8")}`,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      rmSync(prefix, { recursive: true, force: true });
    },
  };
}

// One request through nginx under the public name; resolves with status, headers and text.
function request(port, { method = "GET", path, headers = {}, body, timeout = 10000 }) {
  return new Promise((resolve, reject) => {
    const req = httpRequest({ host: "127.0.0.1", port, method, path, agent: false, timeout, headers: { Host: HOST, ...headers } }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (d) => { text += d; });
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on("timeout", () => req.destroy(new Error(`${method} ${path}: no answer within ${timeout} ms`)));
    req.on("error", reject);
    req.end(body);
  });
}

function drained(socket) {
  return new Promise((resolve) => {
    const done = () => { socket.off("drain", done); socket.off("close", done); resolve(); };
    socket.on("drain", done);
    socket.on("close", done);
  });
}

// Sends a head and then body pieces as fast as they are taken, until an answer's head arrives;
// resolves with its status and head.
function send(port, head, pieces) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1");
    let answer = "";
    const timer = setTimeout(() => { socket.destroy(); reject(new Error(`no answer to ${head.split("\r\n")[0]}`)); }, 120000);
    const finish = () => {
      clearTimeout(timer);
      const status = Number(answer.slice(9, 12));
      status ? resolve({ status, head: answer.slice(0, answer.indexOf("\r\n\r\n")) }) : reject(new Error(`no status in "${answer.slice(0, 80)}"`));
    };
    socket.on("data", (d) => {
      answer += d.toString("latin1");
      if (answer.includes("\r\n\r\n")) { socket.destroy(); finish(); }
    });
    socket.on("error", () => {});
    socket.on("close", finish);
    socket.on("connect", async () => {
      socket.write(head);
      for (const piece of pieces()) {
        if (answer || socket.destroyed) return;
        if (!socket.write(piece)) await drained(socket);
      }
    });
  });
}

const uploadHead = (headers) =>
  `POST /api/pet-cutout/candidates HTTP/1.1\r\nHost: ${HOST}\r\nContent-Type: application/json\r\n${headers}\r\n`;
const letters = Buffer.alloc(64 * 1024, "A");
const identity = (piece) => piece;
// A JSON upload whose photo runs on for `total` bytes, framed as chunks when asked.
function* photo(total, framed = identity) {
  yield framed(Buffer.from('{"pet_id":"web-1","image_base64":"'));
  for (let sent = 0; sent < total; sent += letters.length) yield framed(letters);
  if (framed !== identity) yield Buffer.from("0\r\n\r\n");
}
const chunk = (piece) => Buffer.concat([Buffer.from(`${piece.length.toString(16)}\r\n`), piece, Buffer.from("\r\n")]);

describe("nginx with the shipped configuration in front of two processes on one PostgreSQL", () => {
  let postgres;
  let data;
  let services = [];
  let nginx;

  before(async () => {
    postgres = await startPostgres();
    const database = `zub_${Math.random().toString(36).slice(2, 10)}`;
    await postgres.query(`CREATE DATABASE ${database}`);
    const url = postgres.url.replace(/\/postgres$/, `/${database}`);
    data = makeDataFolder();
    const extraArgs = ["--store", url, "--public-host", HOST];
    services = await Promise.all([0, 1].map(() => startService({ data, workers: 1, extraArgs })));
    nginx = await startNginx(services.map((service) => Number(new URL(service.origin).port)));
    for (let tries = 0; ; ++tries) {
      const answer = await request(nginx.port, { path: "/api/health" }).catch((error) => ({ status: 0, text: String(error) }));
      if (answer.status === 200) break;
      assert.ok(tries < 100, `nginx did not come up: ${answer.status} ${answer.text}\n${nginx.log()}`);
      await sleep(100);
    }
  });
  after(async () => {
    await nginx?.stop();
    await Promise.all(services.map((service) => service.stop()));
    if (data) removeData(data);
    await postgres?.remove();
  });

  async function expectHealthy() {
    const answer = await request(nginx.port, { path: "/api/health" });
    assert.equal(answer.status, 200, answer.text);
    assert.equal(JSON.parse(answer.text).ok, true);
  }

  it("answers the site, health and writes from its own pages under the public name", async () => {
    await expectHealthy();
    const page = await request(nginx.port, { path: "/" });
    assert.equal(page.status, 200);
    assert.match(page.headers["content-type"], /text\/html/);
    const pack = (origin) => request(nginx.port, {
      method: "POST",
      path: "/api/pet-video/action-pack",
      headers: { "Content-Type": "application/json", Origin: origin },
      body: JSON.stringify({ image_url: `http://${HOST}/media/${"0".repeat(64)}.png`, package_key: "basic", pet_id: "web-1", run_id: "web-1", pet_name: "Mochi", user_id: "web-demo-user" }),
    });
    // Its own page reaches the service (the picture is no candidate); another site never does.
    assert.equal((await pack(`http://${HOST}`)).status, 422);
    assert.equal((await pack("https://evil.example")).status, 403);
  });

  const largeBodies = [
    { name: "a 100 MB length, refused by nginx", by: "nginx", head: uploadHead(`Content-Length: ${100 * MB}\r\n`), pieces: () => photo(100 * MB) },
    { name: "100 MB in chunks, refused by nginx", by: "nginx", head: uploadHead("Transfer-Encoding: chunked\r\n"), pieces: () => photo(100 * MB, chunk) },
    { name: "37 MB, within nginx's limit but past the upload's", by: "the service", head: uploadHead(`Content-Length: ${37 * MB}\r\n`), pieces: () => photo(37 * MB) },
  ];
  for (const body of largeBodies) {
    it(`gives 413 to ${body.name}`, { timeout: 180000 }, async () => {
      const answer = await send(nginx.port, body.head, body.pieces);
      assert.equal(answer.status, 413, answer.head);
      // nginx's own refusals are HTML pages; the service answers in JSON.
      assert.equal(/content-type: application\/json/i.test(answer.head), body.by === "the service", answer.head);
      await expectHealthy();
    });
  }

  it("answers health within a generous bound while one client holds 300 slow connections", { timeout: 180000 }, async (t) => {
    let holding = true;
    const sockets = new Set();
    // Each connection trickles a header line a second and is opened again when dropped.
    const hold = () => {
      if (!holding) return;
      const socket = connect(nginx.port, "127.0.0.1");
      sockets.add(socket);
      let line = 0;
      const trickle = setInterval(() => socket.write(`X-Slow-${line++}: 1\r\n`), 1000);
      socket.on("connect", () => socket.write(`GET /api/health HTTP/1.1\r\nHost: ${HOST}\r\n`));
      socket.on("error", () => {});
      socket.on("close", () => { clearInterval(trickle); sockets.delete(socket); setTimeout(hold, 100); });
    };
    for (let i = 0; i < 300; ++i) hold();
    await sleep(2000);
    const latencies = [];
    try {
      for (let i = 0; i < 20; ++i) {
        const started = performance.now();
        await expectHealthy();
        latencies.push(performance.now() - started);
        await sleep(300);
      }
    } finally {
      holding = false;
      for (const socket of sockets) socket.destroy();
    }
    latencies.sort((a, b) => a - b);
    t.diagnostic(`health through nginx under 300 slow connections: median ${latencies[10].toFixed(1)} ms, slowest ${latencies.at(-1).toFixed(1)} ms`);
  });

  it("keeps answering through the other process when one stops", async () => {
    await services[0].stop();
    for (let i = 0; i < 6; ++i) await expectHealthy();
  });
});
