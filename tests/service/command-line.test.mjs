// The service's command line and its downloads folder, on the real binary.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { serviceBinary, startService, removeData, makeDataFolder } from "./lib/service.mjs";

const run = promisify(execFile);

describe("the service's command line", () => {
  it("explains itself with --help", async () => {
    const { stdout } = await run(serviceBinary, ["--help"]);
    for (const option of ["--listen", "--data", "--workers", "--downloads"]) assert.match(stdout, new RegExp(option));
  });

  it("refuses bad arguments with a clear message and status 2", async () => {
    for (const args of [["--workers", "0"], ["--listen", "nowhere"], ["--bogus"], ["--data"]]) {
      const failure = await run(serviceBinary, args).then(() => null, (error) => error);
      assert.ok(failure, `${args.join(" ")} was accepted`);
      assert.equal(failure.code, 2, args.join(" "));
      assert.match(failure.stderr, /^zub-pet-service: .+/, args.join(" "));
    }
  });

  it("serves the plain files of --downloads and nothing else", async () => {
    const downloads = makeDataFolder();
    mkdirSync(join(downloads, "linux"));
    writeFileSync(join(downloads, "linux", "zub-desktop-pet_0.1.0_amd64.deb"), "package bytes");
    writeFileSync(join(downloads, "linux", ".hidden"), "secret");
    symlinkSync("/etc/hostname", join(downloads, "linux", "link.deb"));
    const service = await startService({ extraArgs: ["--downloads", downloads] });
    try {
      const file = await fetch(`${service.origin}/downloads/linux/zub-desktop-pet_0.1.0_amd64.deb`);
      assert.equal(file.status, 200);
      assert.equal(file.headers.get("content-type"), "application/vnd.debian.binary-package");
      assert.equal(await file.text(), "package bytes");
      for (const path of ["/downloads/linux/.hidden", "/downloads/linux/link.deb", "/downloads/linux/%2e%2e/linux/.hidden", "/downloads/linux", "/downloads/linux/missing.deb"]) {
        const res = await fetch(`${service.origin}${path}`);
        assert.equal(res.status, 404, path);
        assert.equal((await res.json()).ok, false, path);
      }
    } finally {
      await service.stop();
      removeData(service.data);
      removeData(downloads);
    }
  });
});
