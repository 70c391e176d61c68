// The HTTP server the network commands are tested against, on loopback and port 0; its first
// line of output is "listening <port>". Built-in modules only.
'use strict';
const http = require('node:http');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Sockets kept open by the stalled routes, ended when the test program goes.
const held = new Set();

const chunk = Buffer.alloc(1024 * 1024);
for (let i = 0; i < chunk.length; ++i) chunk[i] = 97 + ((i * 7 + (i >> 12)) % 26);

function html(res, status, body, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', ...headers });
  res.end(body);
}

// N bytes of the pattern, with or without Content-Length.
async function bytes(res, size, withLength, pause) {
  const headers = { 'Content-Type': 'application/octet-stream' };
  if (withLength) headers['Content-Length'] = String(size);
  res.writeHead(200, headers);
  let left = size;
  while (left > 0) {
    const n = Math.min(left, chunk.length);
    const ok = res.write(n === chunk.length ? chunk : chunk.subarray(0, n));
    left -= n;
    if (pause) await sleep(pause);
    else if (!ok) await new Promise((resolve) => res.once('drain', resolve));
    if (res.destroyed) return;
  }
  res.end();
}

// Pieces written apart in time so that they arrive apart.
async function pieces(res, status, headers, parts, gap) {
  res.writeHead(status, headers);
  for (const part of parts) {
    res.write(part);
    await sleep(gap);
  }
  res.end();
}

const pages = {
  full:
    '<html><head><title>Velqo 测试</title>' +
    '<meta name="description" content="A page\'s words">' +
    '<meta name=\'keywords\' content="alpha, beta,\u3000gamma delta,epsilon">' +
    '<link rel="icon" href="/img/i.png"></head><body></body></html>',
  shortcut:
    '<html><head><TITLE>Upper</TITLE><title lang="en">attr</title><title>two\nlines</title>' +
    '<meta content="x" name="description"><meta name="description"  content="y">' +
    '<meta name="keywords" content="   ">' +
    '<link rel="shortcut icon" href="/img/i.png"><link href="/img/i.png" rel="icon"></head></html>',
  relative: '<title>t</title><link type="image/png" rel=\'icon\' href="img/i.png" sizes="any">',
};
const page = (name) =>
  name === 'upper'
    ? `<title>u</title><link rel="icon" href="HTTP://127.0.0.1:${server.address().port}/img/i.png">`
    : pages[name];

const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://localhost');
  const q = url.searchParams;
  const path = url.pathname;
  let body = '';
  for await (const part of req) body += part;

  if (path === '/echo') {
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2)
      headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end(JSON.stringify({ method: req.method, path: req.url, headers, body }));
  }
  if (path.startsWith('/status/')) {
    const code = Number(path.slice(8));
    res.statusMessage = q.get('reason') || http.STATUS_CODES[code] || 'Whatever';
    res.writeHead(code, { 'Content-Type': 'text/html' });
    return res.end(code === 204 ? undefined : `<h1>${code}</h1>`);
  }
  if (path.startsWith('/redirect/')) {
    const n = Number(path.slice(10));
    if (n === 0) return html(res, 200, 'end of the chain');
    res.writeHead(Number(q.get('code') || 302), { Location: `/redirect/${n - 1}` });
    return res.end('moved');
  }
  if (path === '/to-file') {
    res.writeHead(302, { Location: 'file:///etc/passwd' });
    return res.end();
  }
  if (path === '/headers') {
    res.setHeader('Set-Cookie', ['a=1', 'b=2']);
    res.setHeader('X-Raw', 'caf\u00e9');
    res.setHeader('X-Plain', 'plain\tvalue');
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    return res.end('ok');
  }
  if (path === '/latin1') {
    res.writeHead(200, { 'Content-Type': 'text/plain; charset="ISO-8859-1"' });
    return res.end(Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x20, 0x80, 0x99]));
  }
  if (path === '/bom') {
    res.writeHead(200, { 'Content-Type': 'text/plain; charset=windows-1252' });
    return res.end(Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('ünï')]));
  }
  if (path === '/invalid-utf8') {
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    return res.end(Buffer.from([0x61, 0xff, 0x62, 0xe4, 0xbd]));
  }
  if (path === '/cjk') {
    // 你好，世界 split inside 好 and inside 世, each part its own chunk.
    const text = Buffer.from('你好，世界');
    const parts = [text.subarray(0, 4), text.subarray(4, 10), text.subarray(10)];
    return pieces(res, 200, { 'Content-Type': 'text/plain; charset=utf-8' }, parts, 150);
  }
  if (path === '/mixed') {
    // A piece that is not UTF-8 between two that are.
    const parts = [Buffer.from('one '), Buffer.from([0xff, 0xfe]), Buffer.from('two')];
    return pieces(res, 200, { 'Content-Type': 'text/plain' }, parts, 150);
  }
  if (path === '/sse') {
    const n = Number(q.get('n') || 3);
    const parts = [];
    for (let i = 0; i < n; ++i) parts.push(`data: {"n":${i}}\n\n`);
    return pieces(res, 200, { 'Content-Type': 'text/event-stream' }, parts,
      Number(q.get('gap') || 50));
  }
  if (path === '/bytes') {
    return bytes(res, Number(q.get('size')), q.get('length') !== '0', Number(q.get('pause') || 0));
  }
  if (path === '/pieces') {
    // Content-Length 1000 as pieces of 300, 300 and 400 bytes, far enough apart that a client
    // on a busy machine still reads each piece on its own.
    const sizes = (q.get('sizes') || '300,300,400').split(',').map(Number);
    const total = Number(q.get('total') || sizes.reduce((a, b) => a + b, 0));
    const parts = sizes.map((n) => chunk.subarray(0, n));
    return pieces(res, 200, { 'Content-Length': String(total) }, parts, 400);
  }
  if (path === '/stall') {
    // The head and a first piece, then nothing until the client goes.
    res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': '100000' });
    res.write('first piece');
    held.add(res);
    res.on('close', () => held.delete(res));
    return;
  }
  if (path === '/silent') {
    held.add(res);
    res.on('close', () => held.delete(res));
    return;
  }
  if (path === '/page' || path === '/sub/page')
    return html(res, Number(q.get('status') || 200), page(q.get('v') || 'full'));
  if (path === '/img/i.png') {
    res.writeHead(200, { 'Content-Type': 'image/png' });
    return res.end(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x00, 0xff]));
  }
  if (path === '/favicon.ico') {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    return res.end('no icon');
  }
  html(res, 404, '<h1>Not Found</h1>');
});

server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => {
  console.log(`listening ${server.address().port}`);
});
