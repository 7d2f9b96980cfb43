// The service's command line and its downloads folder, on the real binary.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { serviceBinary, startService, removeData, makeDataFolder } from "./lib/service.mjs";
import { PROJECT_VERSION } from "../page/lib/static-server.mjs";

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

  it("serves the plain files of --downloads and nothing else, the package under the page's own link", async () => {
    const downloads = makeDataFolder();
    const packageName = `zub-desktop-pet_${PROJECT_VERSION}_amd64.deb`;
    mkdirSync(join(downloads, "linux"));
    writeFileSync(join(downloads, "linux", packageName), "package bytes");
    writeFileSync(join(downloads, "linux", ".hidden"), "secret");
    symlinkSync("/etc/hostname", join(downloads, "linux", "link.deb"));
    const service = await startService({ extraArgs: ["--downloads", downloads] });
    try {
      // The page the service serves names the package of the build's version.
      const page = await (await fetch(`${service.origin}/pet.js`)).text();
      const link = page.match(/installerUrl: "([^"]+)"/)[1];
      assert.equal(link, `/downloads/linux/${packageName}`);
      const file = await fetch(`${service.origin}${link}`);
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
