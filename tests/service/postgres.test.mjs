// Two real service processes sharing one PostgreSQL database and one media folder: the work is
// spread over both, a process killed mid-render has its actions finished by the other, and a
// database outage gives 503s, not crashes, with the queued work completing once it returns.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { startService, makeDataFolder, removeData, makePhoto, readBytes, uploadPhoto, submitPack, pollJob, getJson, sleep } from "./lib/service.mjs";
import { startPostgres } from "./lib/postgres.mjs";

const LEASE_MS = 3000;
const IDLE_POLL_MS = 2000; // how often an idle worker looks for work queued by another process

describe("two service processes on one PostgreSQL database", () => {
  let postgres;
  before(async () => { postgres = await startPostgres(); });
  after(async () => { await postgres?.remove(); });

  // A fresh database and media folder per test, and two processes on them.
  async function startPair(t, { lease = LEASE_MS, workers = [2, 2] } = {}) {
    const database = `zub_${Math.random().toString(36).slice(2, 10)}`;
    await postgres.query(`CREATE DATABASE ${database}`);
    const url = postgres.url.replace(/\/postgres$/, `/${database}`);
    const data = makeDataFolder();
    const args = ["--store", url, "--lease-ms", String(lease)];
    // Started one after the other's migrations have begun, so they also meet at the lock.
    const [a, b] = await Promise.all(workers.map((count) => startService({ data, workers: count, extraArgs: args })));
    t.after(async () => {
      await Promise.all([a.stop(), b.stop()]);
      removeData(data);
    });
    const photo = await makePhoto(data, { width: 240, height: 180 });
    const upload = await uploadPhoto(a, readBytes(photo));
    assert.equal(upload.status, 200, JSON.stringify(upload.body));
    return { a, b, data, picture: upload.body.candidates[0].url, query: (sql) => postgres.query(sql, url) };
  }

  async function submitAll(services, picture, count) {
    const ids = [];
    for (let i = 0; i < count; i++) {
      const service = services[i % services.length];
      const job = await submitPack(service, picture, "basic", `pet-${i}-${Date.now()}`);
      assert.equal(job.status, 200, JSON.stringify(job.body));
      ids.push(job.body.job_id);
    }
    return ids;
  }

  // "job <id> action <key> rendered" lines of one process.
  function rendered(service) {
    return [...service.stderr().matchAll(/job (\S+) action (\S+) rendered/g)].map((m) => `${m[1]}/${m[2]}`);
  }

  function assertFinishedOnce(job, data) {
    assert.equal(job.status, "succeeded");
    assert.equal(job.completed, 6);
    assert.deepEqual(Object.keys(job.manifest.actions).sort(), job.actions.map((action) => action.key).sort());
    for (const action of job.actions) {
      assert.equal(action.status, "succeeded");
      assert.equal(job.manifest.actions[action.key].src, action.video_url);
      assert.ok(existsSync(join(data, "media", new URL(action.video_url).pathname.split("/").pop())), action.video_url);
    }
  }

  test("ten basic jobs spread over both processes are each rendered once, by both", { timeout: 900000 }, async (t) => {
    const { a, b, data, picture } = await startPair(t);
    const ids = await submitAll([a, b], picture, 10);
    for (const [i, id] of ids.entries()) {
      const job = await pollJob([a, b][(i + 1) % 2], id, { timeout: 800000, interval: 500 });
      assertFinishedOnce(job, data);
    }
    const byA = rendered(a);
    const byB = rendered(b);
    const all = [...byA, ...byB];
    assert.equal(all.length, 60, "every action rendered exactly once");
    assert.equal(new Set(all).size, 60);
    assert.ok(byA.length > 0 && byB.length > 0, `both processes rendered (${byA.length} and ${byB.length})`);
  });

  test("a process killed mid-render has its actions finished by the other within the lease", { timeout: 600000 }, async (t) => {
    // The survivor has workers to spare, so taking back waits for the lease, not for a free worker.
    const { a, b, data, picture, query } = await startPair(t, { workers: [2, 6] });
    const ids = await submitAll([a], picture, 1);
    // Wait until the process to be killed holds running actions (its lease owner names its pid).
    const actionsWhere = async (condition) => (await query(
      `SELECT j.id || '/' || a.key FROM actions a JOIN jobs j ON j.seq = a.job_seq WHERE ${condition}`)).map((row) => row[0]);
    const heldBy = (service) => actionsWhere(`a.status = 'running' AND a.lease_owner LIKE '%:${service.child.pid}:%'`);
    let held = [];
    for (let i = 0; i < 600 && held.length === 0; i++) {
      held = await heldBy(a);
      if (held.length === 0) await sleep(100);
    }
    assert.ok(held.length > 0, "the process claimed actions");
    await a.kill();
    const killedAt = Date.now();

    // Each of its actions is claimed again by the surviving process once the lease runs out.
    const pending = new Set(held);
    while (pending.size > 0) {
      for (const action of await heldBy(b)) pending.delete(action);
      for (const action of await actionsWhere("a.status = 'succeeded'")) pending.delete(action);
      if (pending.size === 0) break;
      // The lease, an idle worker's next look, and room for a busy shared machine.
      assert.ok(Date.now() - killedAt < LEASE_MS + IDLE_POLL_MS + 15000, `not taken back in time: ${[...pending]}`);
      await sleep(100);
    }
    const takenAfter = Date.now() - killedAt;
    t.diagnostic(`the dead process's actions were taken back ${takenAfter} ms after the kill (lease ${LEASE_MS} ms)`);
    assert.ok(takenAfter >= LEASE_MS - 1000, `taken back ${takenAfter} ms after the kill, before its lease could run out`);

    for (const id of ids) assertFinishedOnce(await pollJob(b, id, { timeout: 500000, interval: 500 }), data);
    for (const action of held) assert.ok(rendered(b).includes(action), `${action} was finished by the survivor`);
  });

  test("while PostgreSQL is away requests get 503 and nothing crashes; queued work completes after", { timeout: 900000 }, async (t) => {
    const { a, b, data, picture } = await startPair(t, { lease: 8000 });
    const ids = await submitAll([a, b], picture, 4);
    await pollJob(a, ids[0], { done: (job) => job.completed >= 1, timeout: 300000, interval: 250 });

    await postgres.stop();
    const refusals = [];
    for (let i = 0; i < 8; i++) {
      for (const service of [a, b]) {
        const status = await getJson(`${service.api}/pet-video/action-pack/${ids[1]}`);
        refusals.push(status);
        const health = await getJson(`${service.api}/health`);
        refusals.push(health);
        assert.equal(health.body.store.reachable, false);
      }
      await sleep(500);
    }
    await postgres.startAgain();
    for (const refusal of refusals) {
      assert.equal(refusal.status, 503);
      assert.equal(refusal.body.ok, false);
      assert.equal(typeof refusal.body.error.message, "string");
    }
    assert.equal(a.child.exitCode, null, "the first process is still running");
    assert.equal(b.child.exitCode, null, "the second process is still running");

    for (const id of ids) assertFinishedOnce(await pollJob(b, id, { timeout: 800000, interval: 500 }), data);
    const health = await getJson(`${a.api}/health`);
    assert.equal(health.status, 200);
    assert.deepEqual(health.body.queue, { waiting_jobs: 0, queued_actions: 0, running_actions: 0 });
  });
});
