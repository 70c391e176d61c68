// Reads a streamed reply of the gateway as a page does, with fetch(), and prints what it read as
// JSON on standard output:
//
//   node read_gateway_stream.mjs URL sse|lines BODY_FILE [--origin ORIGIN] [--abort-after N]
//
// The body file is POSTed as application/json. The output is
//   {"status":..,"headers":{name:value},"raw":"the body text","records":[..],"aborted":bool}
// sse:   the body is fed, one network read at a time as it arrived, to eventsource-parser; each
//        event gives {"data": ...} (plus "event" and "id" when the server set them), and a
//        parser error gives {"parse_error": message}.
// lines: the body is split at line feeds; each line must read "<type>:<JSON>" and gives
//        {"type": type, "value": the JSON read}. A line of another form fails the script.
// --abort-after N: the page goes away (the fetch is aborted) once N records have been read.
import { readFileSync } from 'node:fs';
import { createParser } from 'eventsource-parser';

const [url, mode, bodyFile, ...rest] = process.argv.slice(2);
const option = (name) => {
  const i = rest.indexOf(name);
  return i >= 0 ? rest[i + 1] : undefined;
};
const origin = option('--origin');
const abortAfter = option('--abort-after') === undefined ? Infinity : Number(option('--abort-after'));

const controller = new AbortController();
const headers = { 'Content-Type': 'application/json' };
if (origin) headers.Origin = origin;
const response = await fetch(url, {
  method: 'POST',
  headers,
  body: readFileSync(bodyFile),
  signal: controller.signal,
});

const records = [];
let raw = '';
let aborted = false;

const parser = createParser({
  onEvent(event) {
    const record = { data: event.data };
    if (event.event !== undefined) record.event = event.event;
    if (event.id !== undefined) record.id = event.id;
    records.push(record);
  },
  onError(error) {
    records.push({ parse_error: error.message });
  },
});

let pendingLine = '';
function takeLines(text) {
  pendingLine += text;
  let end;
  while ((end = pendingLine.indexOf('\n')) >= 0) {
    const line = pendingLine.slice(0, end);
    pendingLine = pendingLine.slice(end + 1);
    const m = /^([0-9a-z]):(.*)$/s.exec(line);
    if (!m) throw new Error(`not a data-stream line: ${JSON.stringify(line)}`);
    records.push({ type: m[1], value: JSON.parse(m[2]) });
  }
}

const decoder = new TextDecoder('utf-8', { fatal: true });
const reader = response.body.getReader();
try {
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    const text = decoder.decode(value, { stream: true });
    raw += text;
    if (mode === 'sse') parser.feed(text);
    else takeLines(text);
    if (records.length >= abortAfter) {
      aborted = true;
      controller.abort();
      break;
    }
  }
} catch (error) {
  if (!aborted) throw error;
}
if (!aborted) {
  raw += decoder.decode();
  if (mode === 'lines' && pendingLine !== '') throw new Error(`unfinished line: ${JSON.stringify(pendingLine)}`);
}

process.stdout.write(
  JSON.stringify({
    status: response.status,
    headers: Object.fromEntries(response.headers.entries()),
    raw,
    records,
    aborted,
  }),
);
