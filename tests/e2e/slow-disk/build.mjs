// Compiles the slow-disk shim into the build folder once; returns its path.
import { execFile } from "node:child_process";
import { existsSync, statSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
const source = join(dirname(fileURLToPath(import.meta.url)), "slow_fsync.c");

export async function slowDiskShim(buildDir) {
  const library = join(buildDir, "slow_fsync.so");
  if (!existsSync(library) || statSync(library).mtimeMs < statSync(source).mtimeMs) {
    await run("cc", ["-shared", "-fPIC", "-O2", "-Wall", "-Wextra", "-o", library, source, "-ldl"]);
  }
  return library;
}
