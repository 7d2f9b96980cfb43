// Starts the real pet service (build/service/zub-pet-service) on a free loopback port with
// a fresh data folder, and stops it again. Used by the studio's end-to-end tests and the
// site benchmark.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const SERVICE_BINARY = process.env.ZUB_PET_SERVICE
  ?? fileURLToPath(new URL("../../../build/service/zub-pet-service", import.meta.url));

export function serviceAvailable() {
  return existsSync(SERVICE_BINARY);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Starts the service; resolves once it answers on its port. `data` reuses a data folder
 * (to restart a service on the same store); otherwise a new one is made and removed by stop().
 */
export async function startService({ data = null, port = null } = {}) {
  const folder = data ?? mkdtempSync(join(tmpdir(), "zub-service-"));
  const listenPort = port ?? await freePort();
  const origin = `http://127.0.0.1:${listenPort}`;
  const child = spawn(SERVICE_BINARY, ["--listen", `127.0.0.1:${listenPort}`, "--data", folder], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stdout.on("data", (d) => { log += d; });
  child.stderr.on("data", (d) => { log += d; });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));

  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      const response = await fetch(`${origin}/index.html`, { cache: "no-store" });
      if (response.ok) break;
    } catch {
      // not listening yet
    }
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill("SIGKILL");
      throw new Error(`the pet service did not start: ${log}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  return {
    origin,
    port: listenPort,
    data: folder,
    log: () => log,
    /** Stops the process (SIGTERM, or SIGKILL for a crash); the data folder stays. */
    async kill(signal = "SIGTERM") {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      await exited;
    },
    /** Stops the process and removes a data folder it made itself. */
    async stop() {
      await this.kill();
      if (!data) rmSync(folder, { recursive: true, force: true });
    },
  };
}
