// The real pet service for tests and benchmarks: started on a free loopback port with its
// own temporary data folder, and stopped (or killed) by the caller.
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, rmSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
export const serviceBinary = process.env.ZUB_SERVICE_BINARY || join(repoRoot, "build/service/zub-pet-service");
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function makeDataFolder() {
  return mkdtempSync(join(tmpdir(), "zub-service-"));
}

// Starts the service with `--listen 127.0.0.1:0`; resolves once it prints its address.
export async function startService({ data = makeDataFolder(), workers = 2, extraArgs = [] } = {}) {
  const child = spawn(serviceBinary, ["--listen", "127.0.0.1:0", "--data", data, "--workers", String(workers), ...extraArgs],
    { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const exited = new Promise((r) => child.on("exit", (code, signal) => r({ code, signal })));
  const origin = await new Promise((resolveOrigin, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const match = out.match(/^Site: (http:\/\/127\.0\.0\.1:\d+)\//m);
      if (match) resolveOrigin(match[1]);
    });
    exited.then(({ code, signal }) => reject(new Error(`the service ended (${code ?? signal}) before listening: ${stderr}`)));
  });
  return {
    origin,
    api: `${origin}/api`,
    data,
    child,
    exited,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      return exited;
    },
    async kill() {
      child.kill("SIGKILL");
      return exited;
    },
  };
}

export function removeData(data) {
  rmSync(data, { recursive: true, force: true });
}

/* ---- requests ---- */

export async function getJson(url, init) {
  const res = await fetch(url, { cache: "no-store", ...init });
  return { status: res.status, headers: res.headers, body: await res.json() };
}

export async function postJson(url, body) {
  const res = await fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: typeof body === "string" ? body : JSON.stringify(body) });
  return { status: res.status, headers: res.headers, body: await res.json() };
}

export function dataUrl(bytes, type) {
  return `data:${type};base64,${Buffer.from(bytes).toString("base64")}`;
}

export async function uploadPhoto(service, bytes, type = "image/jpeg", petId = `web-${Date.now()}`) {
  return postJson(`${service.api}/pet-cutout/candidates`, { pet_id: petId, pet_name: "Mochi", image_base64: dataUrl(bytes, type) });
}

export async function submitPack(service, imageUrl, packageKey, petId = `web-pet-${Date.now()}`) {
  return postJson(`${service.api}/pet-video/action-pack`, {
    image_url: imageUrl, pet_name: "栗糖窝", run_id: petId, pet_id: petId, user_id: "web-demo-user", package_key: packageKey,
  });
}

const FINAL = new Set(["succeeded", "partial", "failed"]);

// Polls a job until `done` accepts it (by default: until it has finished).
export async function pollJob(service, jobId, { done = (job) => FINAL.has(job.status), timeout = 120000, interval = 250 } = {}) {
  const until = Date.now() + timeout;
  for (;;) {
    const { status, body } = await getJson(`${service.api}/pet-video/action-pack/${encodeURIComponent(jobId)}`);
    if (status !== 200) throw new Error(`job status answered ${status}: ${JSON.stringify(body)}`);
    if (done(body)) return body;
    if (Date.now() > until) throw new Error(`job ${jobId} is still ${body.status} (${body.completed}/${body.total})`);
    await sleep(interval);
  }
}

/* ---- pictures and clips ---- */

// A photo as a phone would take it: a mottled, lit backdrop and a round furry subject.
// `kind` "jpeg" (default), "png" or "webp"; `transparent` gives a PNG whose backdrop is
// already see-through.
export async function makePhoto(folder, { width = 800, height = 600, kind = "jpeg", transparent = false, seed = 7 } = {}) {
  const file = join(folder, `photo-${width}x${height}-${seed}${transparent ? "-alpha" : ""}.${kind === "jpeg" ? "jpg" : kind}`);
  const scale = (v) => Math.round(v * Math.min(width, height) / 800);
  const cx = Math.round(width / 2);
  const cy = Math.round(height * 0.56);
  const subject = [
    "-fill", "#d9893a", "-draw", `ellipse ${cx},${cy} ${scale(230)},${scale(190)} 0,360`,
    "-fill", "#e9a352", "-draw", `circle ${cx},${cy - scale(200)} ${cx + scale(120)},${cy - scale(200)}`,
    "-fill", "#c8742c", "-draw", `polygon ${cx - scale(110)},${cy - scale(260)} ${cx - scale(70)},${cy - scale(380)} ${cx - scale(20)},${cy - scale(290)}`,
    "-fill", "#c8742c", "-draw", `polygon ${cx + scale(110)},${cy - scale(260)} ${cx + scale(70)},${cy - scale(380)} ${cx + scale(20)},${cy - scale(290)}`,
    "-fill", "#f4e2c8", "-draw", `ellipse ${cx},${cy + scale(40)} ${scale(120)},${scale(110)} 0,360`,
    "-fill", "#201810", "-draw", `circle ${cx - scale(45)},${cy - scale(215)} ${cx - scale(33)},${cy - scale(215)}`,
    "-fill", "#201810", "-draw", `circle ${cx + scale(45)},${cy - scale(215)} ${cx + scale(57)},${cy - scale(215)}`,
  ];
  const backdrop = transparent
    ? ["-size", `${width}x${height}`, "xc:none"]
    : ["-seed", String(seed), "-size", `${width}x${height}`, "plasma:#7d9a6a-#b8a58a", "-blur", "0x6",
      "(", "-size", `${width}x${height}`, "gradient:#ffffff-#404040", ")", "-compose", "softlight", "-composite", "-compose", "over"];
  const quality = kind === "png" ? [] : ["-quality", "90"];
  await run("convert", [...backdrop, ...subject, ...(transparent ? [] : ["-attenuate", "0.4", "+noise", "Gaussian"]), ...quality, file]);
  return file;
}

export function readBytes(file) {
  return readFileSync(file);
}

// Decodes a picture or every frame of a clip to 8-bit RGBA. Clips go through libvpx's VP9
// decoder: FFmpeg's own drops the alpha channel.
export async function decodeRgba(fileOrUrl, { video = false } = {}) {
  const probe = await run("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height,codec_name,pix_fmt:stream_tags=alpha_mode",
    "-show_entries", "format=duration", "-of", "json", fileOrUrl]);
  const info = JSON.parse(probe.stdout);
  const stream = info.streams[0];
  const args = [...(video ? ["-c:v", "libvpx-vp9"] : []), "-i", fileOrUrl, "-f", "rawvideo", "-pix_fmt", "rgba", "-"];
  const { stdout } = await run("ffmpeg", ["-v", "error", ...args], { encoding: "buffer", maxBuffer: 1 << 30 });
  const frameSize = stream.width * stream.height * 4;
  const frames = [];
  for (let at = 0; at + frameSize <= stdout.length; at += frameSize) frames.push(stdout.subarray(at, at + frameSize));
  return { width: stream.width, height: stream.height, codec: stream.codec_name, alphaMode: stream.tags?.alpha_mode, duration: Number(info.format?.duration), frames };
}

export function alphaAt(frame, width, x, y) {
  return frame[(y * width + x) * 4 + 3];
}

export function countAlpha(frame, test) {
  let n = 0;
  for (let i = 3; i < frame.length; i += 4) if (test(frame[i])) n++;
  return n;
}
