// The pet service's costs, printed, never judged. It starts the real service on a free port
// with a fresh data folder and measures:
//   - candidates: upload to answer for a 3000 × 2000 photo (target ≤ 2 s);
//   - packs: wall time of the standard package (8 clips) and the clips' total size (target ≤ 15 s);
//   - API: status requests per second and p50/p99 latency at 64 connections with wrk, side by
//     side with nginx serving a static JSON file of the same size in the same run
//     (target ≥ 0.5× nginx, p99 ≤ 5 ms);
//   - memory: the service's RSS idle and its peak while rendering.
//   node bench/service-bench.mjs [wrk seconds, default 10]
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { startService, removeData, makePhoto, readBytes, uploadPhoto, submitPack, pollJob, sleep } from "../tests/service/lib/service.mjs";

const run = promisify(execFile);
const WRK_SECONDS = Number(process.argv[2] ?? 10);
const TARGETS = { candidatesS: 2, packS: 15, throughputRatio: 0.5, p99Ms: 5 };

function rssMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(status.match(/VmRSS:\s+(\d+)/)[1]) / 1024;
}

function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Requests/s and latency percentiles (ms) from wrk's report.
async function wrk(url, seconds) {
  const { stdout } = await run("wrk", ["-t2", "-c64", `-d${seconds}s`, "--latency", url], { maxBuffer: 1 << 20 });
  const toMs = (text) => {
    const [, value, unit] = text.match(/([\d.]+)(us|ms|s)/);
    return Number(value) * (unit === "us" ? 0.001 : unit === "s" ? 1000 : 1);
  };
  const percentile = (p) => toMs(stdout.match(new RegExp(`\\s${p}%\\s+(\\S+)`))[1]);
  const errors = stdout.match(/Non-2xx or 3xx responses: (\d+)|Socket errors: .*/g) ?? [];
  return { rps: Number(stdout.match(/Requests\/sec:\s+([\d.]+)/)[1]), p50: percentile(50), p99: percentile(99), errors: errors.join("; ") };
}

async function startNginx(folder, body) {
  const port = await freePort();
  mkdirSync(join(folder, "www"), { recursive: true });
  writeFileSync(join(folder, "www", "status.json"), body);
  writeFileSync(join(folder, "nginx.conf"), `
worker_processes 2;
pid ${folder}/nginx.pid;
error_log ${folder}/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path ${folder}/body;
  proxy_temp_path ${folder}/proxy;
  fastcgi_temp_path ${folder}/fastcgi;
  uwsgi_temp_path ${folder}/uwsgi;
  scgi_temp_path ${folder}/scgi;
  types { application/json json; }
  server {
    listen 127.0.0.1:${port};
    root ${folder}/www;
    add_header Cache-Control no-store;
  }
}
`);
  const child = spawn("nginx", ["-p", folder, "-c", join(folder, "nginx.conf"), "-g", "daemon off;"], { stdio: "ignore" });
  for (let i = 0; i < 50; i++) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status.json`);
      await res.arrayBuffer();
      if (res.ok) break;
    } catch { await sleep(100); }
  }
  return { url: `http://127.0.0.1:${port}/status.json`, stop: () => new Promise((r) => { child.on("exit", r); child.kill("SIGQUIT"); }) };
}

const fmt = (v, digits = 2) => Number(v).toFixed(digits);
const mark = (ok) => (ok ? "meets the target" : "MISSES the target");

const folder = mkdtempSync(join(tmpdir(), "zub-service-bench-"));
const service = await startService();
try {
  await sleep(500);
  const idleRss = rssMiB(service.child.pid);

  // Candidates for a large phone photo.
  const photo = readBytes(await makePhoto(folder, { width: 3000, height: 2000 }));
  const times = [];
  let candidates;
  for (let i = 0; i < 3; i++) {
    const started = performance.now();
    const { status, body } = await uploadPhoto(service, photo);
    times.push((performance.now() - started) / 1000);
    if (status !== 200) throw new Error(`candidates failed: ${JSON.stringify(body)}`);
    candidates = body.candidates;
  }
  const bestCandidates = Math.min(...times);
  const afterCutRss = rssMiB(service.child.pid);

  // The standard package, with the service's RSS sampled while it renders.
  let peakRss = 0;
  const sampler = setInterval(() => { peakRss = Math.max(peakRss, rssMiB(service.child.pid)); }, 100);
  const started = performance.now();
  const { body: submitted } = await submitPack(service, candidates[0].url, "standard", "web-pet-bench");
  const job = await pollJob(service, submitted.job_id, { interval: 100, timeout: 600000 });
  const packSeconds = (performance.now() - started) / 1000;
  clearInterval(sampler);
  let clipBytes = 0;
  for (const action of job.actions.filter((a) => a.video_url)) {
    clipBytes += (await (await fetch(action.video_url)).arrayBuffer()).byteLength;
  }

  // Status reads against a static file of the same size, in the same run.
  const statusUrl = `${service.api}/pet-video/action-pack/${job.job_id}`;
  const statusBody = Buffer.from(await (await fetch(statusUrl)).arrayBuffer());
  const nginx = await startNginx(join(folder, "nginx"), statusBody);
  const ours = await wrk(statusUrl, WRK_SECONDS);
  const theirs = await wrk(nginx.url, WRK_SECONDS);
  await nginx.stop();

  console.log(`pet service benchmark (${new Date().toISOString()}, ${(await run("nproc")).stdout.trim()} cores, load ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")})`);
  console.log(`candidates, 3000×2000 JPEG (${fmt(photo.length / 1e6)} MB): ${times.map((t) => fmt(t)).join(" s, ")} s; best ${fmt(bestCandidates)} s — ${mark(bestCandidates <= TARGETS.candidatesS)} (≤ ${TARGETS.candidatesS} s)`);
  console.log(`standard pack: ${job.status}, ${job.completed}/${job.total} clips in ${fmt(packSeconds, 1)} s, ${fmt(clipBytes / 1024, 0)} KiB in all — ${mark(packSeconds <= TARGETS.packS)} (≤ ${TARGETS.packS} s)`);
  console.log(`status reads at 64 connections, ${statusBody.length}-byte body, ${WRK_SECONDS} s each:`);
  console.log(`  service: ${fmt(ours.rps, 0)} req/s, p50 ${fmt(ours.p50)} ms, p99 ${fmt(ours.p99)} ms${ours.errors ? ` (${ours.errors})` : ""}`);
  console.log(`  nginx:   ${fmt(theirs.rps, 0)} req/s, p50 ${fmt(theirs.p50)} ms, p99 ${fmt(theirs.p99)} ms${theirs.errors ? ` (${theirs.errors})` : ""}`);
  const ratio = ours.rps / theirs.rps;
  console.log(`  ratio ${fmt(ratio)}× nginx — ${mark(ratio >= TARGETS.throughputRatio)} (≥ ${TARGETS.throughputRatio}×); p99 ${mark(ours.p99 <= TARGETS.p99Ms)} (≤ ${TARGETS.p99Ms} ms)`);
  console.log(`memory (RSS): idle ${fmt(idleRss, 1)} MiB, after cutting ${fmt(afterCutRss, 1)} MiB, peak while rendering ${fmt(peakRss, 1)} MiB`);
} finally {
  await service.stop();
  removeData(service.data);
  rmSync(folder, { recursive: true, force: true });
}
