// The pet service on PostgreSQL, in figures: pack throughput with one and with two processes
// on one database, how long a dead process's action waits before another takes it, and the
// status-request latency on PostgreSQL beside SQLite (wrk, 64 connections), all in one run.
//   node bench/service-postgres-bench.mjs [--jobs N] [--seconds S]
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { startService, makeDataFolder, removeData, makePhoto, readBytes, uploadPhoto, submitPack, pollJob, sleep } from "../tests/service/lib/service.mjs";
import { startPostgres } from "../tests/service/lib/postgres.mjs";

const run = promisify(execFile);
const argument = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const JOBS = argument("--jobs", 4);
const WRK_SECONDS = argument("--seconds", 8);
const LEASE_MS = 3000;

const postgres = await startPostgres();
const folders = [];
const services = [];

async function freshDatabase() {
  const name = `bench_${Math.random().toString(36).slice(2, 10)}`;
  await postgres.query(`CREATE DATABASE ${name}`);
  return postgres.url.replace(/\/postgres$/, `/${name}`);
}

async function start(options) {
  const service = await startService(options);
  services.push(service);
  return service;
}

async function uploadedPicture(service, data) {
  const photo = await makePhoto(data, { width: 400, height: 300 });
  const upload = await uploadPhoto(service, readBytes(photo));
  if (upload.status !== 200) throw new Error(`upload answered ${upload.status}`);
  return upload.body.candidates[0].url;
}

// Basic packs submitted round-robin to the processes; actions rendered per minute of wall time.
async function packThroughput(processCount) {
  const url = await freshDatabase();
  const data = makeDataFolder();
  folders.push(data);
  const group = [];
  for (let i = 0; i < processCount; i++) group.push(await start({ data, workers: 2, extraArgs: ["--store", url, "--lease-ms", String(LEASE_MS)] }));
  const picture = await uploadedPicture(group[0], data);
  const started = Date.now();
  const ids = [];
  for (let i = 0; i < JOBS; i++) ids.push((await submitPack(group[i % group.length], picture, "basic", `bench-${processCount}-${i}`)).body.job_id);
  let actions = 0;
  for (const id of ids) actions += (await pollJob(group[0], id, { timeout: 1800000, interval: 200 })).completed;
  const minutes = (Date.now() - started) / 60000;
  await Promise.all(group.map((service) => service.stop()));
  return { actions, perMinute: actions / minutes, seconds: minutes * 60 };
}

// Kills a process while it renders and times how long until another process claims its action.
async function takeoverTime() {
  const url = await freshDatabase();
  const data = makeDataFolder();
  folders.push(data);
  const args = ["--store", url, "--lease-ms", String(LEASE_MS)];
  const doomed = await start({ data, workers: 1, extraArgs: args });
  const picture = await uploadedPicture(doomed, data);
  const job = (await submitPack(doomed, picture, "basic", "bench-takeover")).body.job_id;
  const owned = (pid) => postgres.query(`SELECT a.key FROM actions a WHERE a.status = 'running' AND a.lease_owner LIKE '%:${pid}:%'`, url);
  let held = [];
  while (held.length === 0) {
    held = await owned(doomed.child.pid);
    await sleep(20);
  }
  // Workers to spare, so that the figure is the wait for the lease, not for a free worker.
  const survivor = await start({ data, workers: 8, extraArgs: args });
  await sleep(500);
  await doomed.kill();
  const killed = Date.now();
  const key = held[0][0];
  for (;;) {
    const now = await owned(survivor.child.pid);
    if (now.some(([k]) => k === key)) break;
    await sleep(20);
  }
  const taken = Date.now() - killed;
  await pollJob(survivor, job, { timeout: 600000 });
  await survivor.stop();
  return taken;
}

// wrk on one finished job's status at 64 connections; p50 and p99 in ms, requests per second.
async function statusLatency(service, jobId) {
  const { stdout } = await run("wrk", ["-t2", "-c64", `-d${WRK_SECONDS}s`, "--latency", `${service.api}/pet-video/action-pack/${jobId}`], { timeout: (WRK_SECONDS + 30) * 1000 });
  const ms = (text) => {
    const [, value, unit] = text.match(/([\d.]+)(us|ms|s)/);
    return Number(value) * { us: 0.001, ms: 1, s: 1000 }[unit];
  };
  return {
    p50: ms(stdout.match(/50%\s+(\S+)/)[1]),
    p99: ms(stdout.match(/99%\s+(\S+)/)[1]),
    rps: Number(stdout.match(/Requests\/sec:\s+([\d.]+)/)[1]),
    errors: /Non-2xx/.test(stdout) ? stdout.match(/Non-2xx or 3xx responses: (\d+)/)[1] : "0",
  };
}

async function latencies() {
  const url = await freshDatabase();
  const pgData = makeDataFolder();
  const liteData = makeDataFolder();
  folders.push(pgData, liteData);
  const onPostgres = await start({ data: pgData, workers: 2, extraArgs: ["--store", url] });
  const onSqlite = await start({ data: liteData, workers: 2 });
  const jobs = [];
  for (const [service, data] of [[onPostgres, pgData], [onSqlite, liteData]]) {
    const picture = await uploadedPicture(service, data);
    const id = (await submitPack(service, picture, "basic", "bench-latency")).body.job_id;
    await pollJob(service, id, { timeout: 600000 });
    jobs.push(id);
  }
  // Side by side, alternating, so that both meet the same noise on a shared machine.
  const results = { postgres: [], sqlite: [] };
  for (let round = 0; round < 2; round++) {
    results.sqlite.push(await statusLatency(onSqlite, jobs[1]));
    results.postgres.push(await statusLatency(onPostgres, jobs[0]));
  }
  return results;
}

try {
  console.log(`pet service on PostgreSQL (${JOBS} basic packs per throughput run, lease ${LEASE_MS} ms, wrk ${WRK_SECONDS} s x 2 rounds)`);
  const one = await packThroughput(1);
  console.log(`pack throughput, 1 process  x 2 workers: ${one.perMinute.toFixed(1)} actions/min (${one.actions} actions in ${one.seconds.toFixed(1)} s)`);
  const two = await packThroughput(2);
  console.log(`pack throughput, 2 processes x 2 workers: ${two.perMinute.toFixed(1)} actions/min (${two.actions} actions in ${two.seconds.toFixed(1)} s) = ${(two.perMinute / one.perMinute).toFixed(2)}x one process`);
  const taken = await takeoverTime();
  console.log(`dead process's action taken by another: ${taken} ms after kill -9 (lease ${LEASE_MS} ms; idle workers look every 2000 ms)`);
  const { postgres: pg, sqlite } = await latencies();
  const best = (rows, key) => Math.min(...rows.map((row) => row[key]));
  const most = (rows) => Math.max(...rows.map((row) => row.rps));
  for (const [name, rows] of [["SQLite    ", sqlite], ["PostgreSQL", pg]])
    console.log(`status request on ${name}: p50 ${rows.map((r) => r.p50.toFixed(2)).join(" / ")} ms, p99 ${rows.map((r) => r.p99.toFixed(2)).join(" / ")} ms, ${rows.map((r) => Math.round(r.rps)).join(" / ")} req/s, non-2xx ${rows.map((r) => r.errors).join(" / ")}`);
  console.log(`status p99, PostgreSQL / SQLite (best round each): ${(best(pg, "p99") / best(sqlite, "p99")).toFixed(2)}x; throughput ${(most(pg) / most(sqlite)).toFixed(2)}x`);
} finally {
  await Promise.all(services.map((service) => service.stop()));
  for (const folder of folders) removeData(folder);
  await postgres.remove();
}
