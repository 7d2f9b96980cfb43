// A tiny static file server for the page folder, bound to 127.0.0.1 on a free port. Like
// the build, it puts the project's version in for @ZUB_VERSION@ in the page's text files.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

// The one place the version is written: project(zub VERSION …) in the top CMakeLists.txt.
export const PROJECT_VERSION = readFileSync(new URL('../../../CMakeLists.txt', import.meta.url), 'utf8')
  .match(/^project\(zub VERSION ([0-9.]+)/m)[1];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.mp4': 'video/mp4',
  '.webm': 'video/webm',
  '.md': 'text/markdown; charset=utf-8',
};

export async function startStaticServer(root) {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const file = normalize(join(root, path === '/' ? '/index.html' : path));
    if (!file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const type = CONTENT_TYPES[extname(file)] ?? 'application/octet-stream';
      let body = await readFile(file);
      if (type.startsWith('text/')) body = body.toString('utf8').replaceAll('@ZUB_VERSION@', PROJECT_VERSION);
      response.writeHead(200, {
        'content-type': type,
        'cache-control': 'no-store',
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
