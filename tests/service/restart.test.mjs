// A job survives the service being killed mid-way: started again on the same data, it
// finishes, keeping the clips rendered before the kill.
import { describe, it, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startService, removeData, makeDataFolder, makePhoto, readBytes, uploadPhoto, submitPack, pollJob } from "./lib/service.mjs";

describe("a job across a kill -9", () => {
  const data = makeDataFolder();
  const folder = mkdtempSync(join(tmpdir(), "zub-photos-"));
  let service;
  after(async () => {
    await service?.stop();
    removeData(data);
    rmSync(folder, { recursive: true, force: true });
  });

  it("finishes after a restart and keeps what was rendered", async () => {
    service = await startService({ data, workers: 1 });
    const upload = await uploadPhoto(service, readBytes(await makePhoto(folder, { width: 640, height: 480 })));
    assert.equal(upload.status, 200, JSON.stringify(upload.body));
    const { body: submitted } = await submitPack(service, upload.body.candidates[0].url, "basic", "web-pet-restart");
    const midway = await pollJob(service, submitted.job_id, { done: (job) => job.completed >= 1 && job.actions.some((a) => a.status === "running") });
    const rendered = midway.actions.filter((a) => a.status === "succeeded");
    const { signal } = await service.kill();
    assert.equal(signal, "SIGKILL");

    service = await startService({ data, workers: 2 });
    const before = await pollJob(service, submitted.job_id, { done: () => true });
    assert.ok(["queued", "running"].includes(before.status), before.status);
    const done = await pollJob(service, submitted.job_id);
    assert.equal(done.status, "succeeded", JSON.stringify(done));
    assert.equal(done.completed, 6);
    assert.ok(rendered.length >= 1);
    for (const action of rendered) {
      const now = done.actions.find((a) => a.key === action.key);
      assert.equal(now.video_url.replace(service.origin, ""), action.video_url.replace(/^http:\/\/[^/]+/, ""), action.key);
      assert.doesNotMatch(service.stderr(), new RegExp(`action ${action.key} rendered`), `${action.key} was kept, not rendered again`);
    }
    const clip = await fetch(done.actions.at(-1).video_url);
    assert.equal(clip.status, 200);
    await clip.arrayBuffer();
    assert.match(service.stderr(), /interrupted action\(s\) queued again/);
  });
});
