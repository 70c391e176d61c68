#!/usr/bin/env node
// A small OpenAI-compatible model provider for the tests, on loopback only.
//
//   node provider.js [--port N] [--tls CERT KEY]
//                                   prints the port it listens on, then a line feed; with --tls
//                                   it speaks https with that certificate chain and key (PEM)
//
// Routes: POST .../chat/completions (streamed when the body asks for it, else in one piece) and
// GET .../models. What a request gets is chosen by a path prefix, so that every client (ours,
// the official openai one) can select it through its base URL:
//
//   http://127.0.0.1:PORT/v1                  the normal answer
//   http://127.0.0.1:PORT/s/SCENARIO/v1       the scenario's answer (see `scenarios` below)
//
// GET /_stats answers {"requests":n,"aborted":n,"written":n,"connections":n}: requests seen,
// replies whose client went away before they were complete, chunks the count scenario has
// written so far (it writes no faster than its client reads), and connections accepted. GET /_requests lists the requests seen (method, path,
// authorization header, content type, body).
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');

const args = process.argv.slice(2);
const portIndex = args.indexOf('--port');
const port = portIndex >= 0 ? Number(args[portIndex + 1]) : 0;
const tlsIndex = args.indexOf('--tls');
const tls =
  tlsIndex >= 0
    ? { cert: fs.readFileSync(args[tlsIndex + 1]), key: fs.readFileSync(args[tlsIndex + 2]) }
    : null;

const stats = { requests: 0, aborted: 0, written: 0, connections: 0 };
const seen = [];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const ANSWER = ['Hello', ', 世界', '! 👋'];
const REASONING = 'Thinking… about ünïcödé';
const USAGE = { prompt_tokens: 9, completion_tokens: 5, total_tokens: 14 };
const MODELS = [
  { id: 'gpt-test', object: 'model', created: 1700000000, owned_by: 'velqo' },
  { owned_by: 'velqo', id: 'reasoner', object: 'model', created: 1700000001 },
];

function chunk(model, delta, extra = {}) {
  return {
    id: 'chatcmpl-standin',
    object: 'chat.completion.chunk',
    created: 1700000000,
    model,
    choices: [{ index: 0, delta, finish_reason: null }],
    ...extra,
  };
}

function finalChunk(model, reason) {
  return {
    id: 'chatcmpl-standin',
    object: 'chat.completion.chunk',
    created: 1700000000,
    model,
    choices: [{ index: 0, delta: {}, finish_reason: reason }],
  };
}

function usageChunk(model) {
  return {
    id: 'chatcmpl-standin',
    object: 'chat.completion.chunk',
    created: 1700000000,
    model,
    choices: [],
    usage: USAGE,
  };
}

function completion(model, message, finishReason = 'stop', usage = USAGE) {
  const body = {
    id: 'chatcmpl-standin',
    object: 'chat.completion',
    created: 1700000000,
    model,
    choices: [{ index: 0, message, finish_reason: finishReason, logprobs: null }],
  };
  if (usage) body.usage = usage;
  return body;
}

const sse = (value) => `data: ${JSON.stringify(value)}\n\n`;
const DONE = 'data: [DONE]\n\n';

// The streamed answer: reasoning, then the answer in three pieces, then usage.
function textEvents(model, includeUsage) {
  const events = [
    sse(chunk(model, { role: 'assistant', content: '' })),
    sse(chunk(model, { reasoning_content: REASONING, content: null })),
  ];
  for (const piece of ANSWER) events.push(sse(chunk(model, { content: piece })));
  events.push(sse(finalChunk(model, 'stop')));
  if (includeUsage) events.push(sse(usageChunk(model)));
  events.push(DONE);
  return events;
}

const TOOL_DELTAS = [
  [{ index: 0, id: 'call_a1', type: 'function', function: { name: 'get_weather', arguments: '' } }],
  [{ index: 0, function: { arguments: '{"city":' } }],
  [{ index: 0, function: { arguments: ' "Paris", "unit": "c"}' } }],
  [{ index: 1, id: 'call_b2', type: 'function', function: { name: 'get_time', arguments: '{"zone"' } }],
  [{ index: 1, function: { arguments: ':"CET"}' } }],
];

function toolEvents(model, includeUsage) {
  const events = [sse(chunk(model, { role: 'assistant', content: null }))];
  for (const calls of TOOL_DELTAS) events.push(sse(chunk(model, { tool_calls: calls })));
  events.push(sse(finalChunk(model, 'tool_calls')));
  if (includeUsage) events.push(sse(usageChunk(model)));
  events.push(DONE);
  return events;
}

function toolMessage() {
  return {
    role: 'assistant',
    content: null,
    tool_calls: [
      { id: 'call_a1', type: 'function', function: { name: 'get_weather', arguments: '{"city": "Paris", "unit": "c"}' } },
      { id: 'call_b2', type: 'function', function: { name: 'get_time', arguments: '{"zone":"CET"}' } },
    ],
  };
}

function sendJson(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function startEvents(res) {
  // A reply queued behind the one before it on its connection has no socket yet.
  (res.socket ?? res.req.socket).setNoDelay(true);
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', Connection: 'keep-alive' });
  res.flushHeaders();
}

// Resolves when the reply can take more, or its client has gone.
function drained(res) {
  return new Promise((resolve) => {
    const done = () => {
      res.off('drain', done);
      res.off('close', done);
      resolve();
    };
    res.on('drain', done);
    res.on('close', done);
  });
}

// Writes the bytes in pieces, waiting between them so that each arrives in a read of its own.
async function writePieces(res, bytes, cuts, pauseMs) {
  let from = 0;
  for (const cut of [...cuts, bytes.length]) {
    if (cut <= from) continue;
    if (res.destroyed) return;
    res.write(bytes.subarray(from, cut));
    from = cut;
    await sleep(pauseMs);
  }
}

// Cut points inside the body that no reader of whole network reads would survive: inside the
// "data: " prefix, inside a JSON payload, between a carriage return and its line feed, inside
// a three-byte and a four-byte UTF-8 character.
function awkwardCuts(bytes) {
  const cuts = [];
  const at = (needle, offset) => {
    const i = bytes.indexOf(Buffer.from(needle));
    if (i >= 0) cuts.push(i + offset);
  };
  at('data: {"id"', 3);
  at('"reasoning_content"', 7);
  at('世', 1);
  at('界', 2);
  at('👋', 1);
  at('👋', 3);
  at('\r\n', 1);
  at('[DONE]', 2);
  return cuts.sort((a, b) => a - b);
}

const scenarios = {
  async chat(req, res, name, arg, body, model) {
    const stream = body.stream === true;
    const includeUsage = stream && body.stream_options?.include_usage === true;
    switch (name) {
      case '':
      case 'text':
        if (!stream) return sendJson(res, 200, completion(model, { role: 'assistant', content: ANSWER.join('') }));
        startEvents(res);
        for (const e of textEvents(model, includeUsage)) res.write(e);
        return res.end();
      case 'split': {
        if (!stream) return sendJson(res, 400, { error: { message: 'split needs a streamed request' } });
        startEvents(res);
        // Lines end with CR LF here, as some providers send them.
        const text = textEvents(model, includeUsage).join('').replace(/\n/g, '\r\n');
        const bytes = Buffer.from(text, 'utf8');
        if (arg) {
          const step = Number(arg);
          const cuts = [];
          for (let i = step; i < bytes.length; i += step) cuts.push(i);
          await writePieces(res, bytes, cuts, 2);
        } else {
          await writePieces(res, bytes, awkwardCuts(bytes), 25);
        }
        return res.end();
      }
      case 'tools':
        if (!stream) return sendJson(res, 200, completion(model, toolMessage(), 'tool_calls'));
        startEvents(res);
        for (const e of toolEvents(model, includeUsage)) {
          res.write(e);
          await sleep(5);
        }
        return res.end();
      case 'count': {
        const n = Number(arg || '2000');
        if (!stream) return sendJson(res, 200, completion(model, { role: 'assistant', content: 'tok '.repeat(n) }));
        startEvents(res);
        for (let i = 0; i < n; ++i) {
          if (res.destroyed) return;
          stats.written += 1;
          if (!res.write(sse(chunk(model, { content: 'tok ' })))) await drained(res);
        }
        if (includeUsage) res.write(sse(usageChunk(model)));
        res.write(DONE);
        return res.end();
      }
      case 'echo': {
        const text = JSON.stringify({
          method: req.method,
          path: req.url,
          authorization: req.headers.authorization ?? null,
          content_type: req.headers['content-type'] ?? null,
          body: body.__raw,
        });
        if (!stream) return sendJson(res, 200, completion(model, { role: 'assistant', content: text }));
        startEvents(res);
        res.write(sse(chunk(model, { content: text })));
        res.write(DONE);
        return res.end();
      }
      case 'mixed':
        // Reasoning and answer text in one delta, as some reasoning models send them; no usage.
        startEvents(res);
        res.write(sse(chunk(model, { reasoning_content: 'Let me think.', content: 'Answer' })));
        res.write(sse(chunk(model, { content: '!' })));
        res.write(DONE);
        return res.end();
      case 'error-in-stream':
        startEvents(res);
        res.write(sse(chunk(model, { content: 'before' })));
        res.write(sse({ error: { message: 'Rate limit reached', code: 'rate_limited', type: 'requests' } }));
        res.write(sse(chunk(model, { content: 'after' })));
        res.write(DONE);
        return res.end();
      case 'reset':
        startEvents(res);
        res.write(sse(chunk(model, { content: 'Hel' })));
        res.write(sse(chunk(model, { content: 'lo' })));
        res.write('data: {"choices":[{"del');
        await sleep(50);
        return res.socket.resetAndDestroy();
      case 'stall':
        startEvents(res);
        res.write(sse(chunk(model, { content: 'first' })));
        return; // never ends; the client has to go away
      case 'stall-head':
        return; // not even a head
      case 'no-usage':
        return sendJson(res, 200, completion(model, { role: 'assistant', content: 'plain' }, 'stop', null));
      case 'empty-choices':
        return sendJson(res, 200, { id: 'chatcmpl-standin', object: 'chat.completion', choices: [] });
      case 'not-json':
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end('this is not json');
      default:
        return scenarios.failure(req, res, name);
    }
  },

  async models(req, res, name) {
    switch (name) {
      case '':
      case 'text':
        return sendJson(res, 200, { object: 'list', data: MODELS });
      case 'models-object':
        return sendJson(res, 200, { object: 'list', data: { id: 'gpt-test' } });
      case 'created':
        return sendJson(res, 201, { object: 'list', data: MODELS });
      case 'not-json':
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end('this is not json');
      case 'stall-head':
        return;
      default:
        return scenarios.failure(req, res, name);
    }
  },

  // Replies that fail, the same on every route.
  async failure(req, res, name) {
    switch (name) {
      case 'unauthorized': {
        // Real providers quote (part of) the key they refused; this one quotes all of it.
        const key = (req.headers.authorization ?? '').replace(/^Bearer /, '');
        return sendJson(res, 401, {
          error: { message: `Incorrect API key provided: ${key}.`, type: 'invalid_request_error', param: null, code: 'invalid_api_key' },
        });
      }
      case 'missing':
        return sendJson(res, 404, {
          error: { message: 'The model does not exist.', type: 'invalid_request_error', param: null, code: 'model_not_found' },
        });
      case 'broken':
        res.writeHead(500, { 'Content-Type': 'text/html' });
        return res.end('<html><body>upstream exploded</body></html>');
      case 'broken-cut':
        // A body shorter than announced: it cannot be read whole.
        res.writeHead(500, { 'Content-Type': 'text/plain', 'Content-Length': '100' });
        res.write('upstream exp');
        await sleep(20);
        return res.socket.destroy();
      case 'redirect-file':
        res.writeHead(302, { Location: 'file:///etc/passwd' });
        return res.end();
      default:
        return sendJson(res, 400, { error: { message: `unknown scenario ${name}` } });
    }
  },
};

async function handle(req, res, raw) {
  const url = new URL(req.url, 'http://stand-in');
  if (req.method === 'GET' && url.pathname === '/_stats') return sendJson(res, 200, stats);
  if (req.method === 'GET' && url.pathname === '/_requests') return sendJson(res, 200, seen);

  stats.requests += 1;
  seen.push({
    method: req.method,
    path: req.url,
    authorization: req.headers.authorization ?? null,
    content_type: req.headers['content-type'] ?? null,
    body: raw,
  });
  res.on('close', () => {
    if (!res.writableFinished) stats.aborted += 1;
  });

  const match = /^\/s\/([^/]+)(\/.*)$/.exec(url.pathname);
  const [name, arg] = match ? splitScenario(match[1]) : ['', ''];
  const rest = match ? match[2] : url.pathname;

  if (rest.endsWith('/chat/completions') && req.method === 'POST') {
    let body;
    try {
      body = JSON.parse(raw);
    } catch {
      return sendJson(res, 400, { error: { message: 'body is not JSON' } });
    }
    body.__raw = raw;
    const model = typeof body.model === 'string' ? body.model : 'unknown';
    return scenarios.chat(req, res, name, arg, body, model);
  }
  if (rest.endsWith('/models') && req.method === 'GET') return scenarios.models(req, res, name);
  return sendJson(res, 404, { error: { message: `no route ${req.method} ${url.pathname}` } });
}

function splitScenario(text) {
  const m = /^([a-z-]+?)(?:-(\d+))?$/.exec(text);
  return m ? [m[1], m[2] ?? ''] : [text, ''];
}

function serve(req, res) {
  const parts = [];
  req.on('data', (d) => parts.push(d));
  req.on('end', () => {
    handle(req, res, Buffer.concat(parts).toString('utf8')).catch((e) => {
      if (!res.headersSent) sendJson(res, 500, { error: { message: String(e) } });
      else res.destroy();
    });
  });
}

const server = tls ? https.createServer(tls, serve) : http.createServer(serve);
// Idle connections stay open until their client closes them. A stand-in that closed them
// itself after a while would, now and then, close one just as its client sent the next request
// on it (the client cannot see the close in time), and that request would fail with a reset.
server.keepAliveTimeout = 0;
server.on('connection', () => {
  stats.connections += 1;
});
server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
