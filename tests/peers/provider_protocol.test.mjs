// The provider stand-in speaks the real protocol: the official openai client reads its replies.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import OpenAI from 'openai';
import { startStandIn } from './stand_in.mjs';

let standIn;
before(async () => {
  standIn = await startStandIn();
});
after(async () => {
  await standIn.stop();
});

const client = (scenario) => new OpenAI({ apiKey: 'sk-protocol-test', baseURL: standIn.base(scenario), maxRetries: 0 });
const messages = [{ role: 'user', content: 'Say hello' }];
const ANSWER = 'Hello, 世界! 👋';
const USAGE = { prompt_tokens: 9, completion_tokens: 5, total_tokens: 14 };

async function readStream(scenario) {
  const stream = await client(scenario).chat.completions.create({
    model: 'gpt-test',
    messages,
    stream: true,
    stream_options: { include_usage: true },
  });
  let content = '';
  let reasoning = '';
  let usage = null;
  for await (const chunk of stream) {
    const delta = chunk.choices[0]?.delta;
    if (delta?.content) content += delta.content;
    if (delta?.reasoning_content) reasoning += delta.reasoning_content;
    if (chunk.usage) usage = chunk.usage;
  }
  return { content, reasoning, usage };
}

test('a reply in one piece', async () => {
  const reply = await client('').chat.completions.create({ model: 'gpt-test', messages });
  assert.equal(reply.choices[0].message.content, ANSWER);
  assert.deepEqual(reply.usage, USAGE);
});

test('a streamed reply, whole and cut at awkward places', async () => {
  const expected = { content: ANSWER, reasoning: 'Thinking… about ünïcödé', usage: USAGE };
  for (const scenario of ['', 'split', 'split-3']) {
    assert.deepEqual(await readStream(scenario), expected, `scenario ${scenario || 'text'}`);
  }
});

test('tool calls assembled by the stream helper', async () => {
  const stream = client('tools').chat.completions.stream({
    model: 'gpt-test',
    messages,
    tools: [{ type: 'function', function: { name: 'get_weather', parameters: { type: 'object' } } }],
  });
  const final = await stream.finalChatCompletion();
  const calls = final.choices[0].message.tool_calls.map((c) => [c.id, c.type, c.function.name, c.function.arguments]);
  assert.deepEqual(calls, [
    ['call_a1', 'function', 'get_weather', '{"city": "Paris", "unit": "c"}'],
    ['call_b2', 'function', 'get_time', '{"zone":"CET"}'],
  ]);
  assert.equal(final.choices[0].finish_reason, 'tool_calls');
});

test('the model list', async () => {
  const page = await client('').models.list();
  assert.deepEqual(page.data.map((m) => m.id), ['gpt-test', 'reasoner']);
});

test('error statuses', async () => {
  const cases = [
    ['unauthorized', OpenAI.AuthenticationError, 401],
    ['missing', OpenAI.NotFoundError, 404],
    ['broken', OpenAI.InternalServerError, 500],
  ];
  for (const [scenario, kind, status] of cases) {
    await assert.rejects(client(scenario).chat.completions.create({ model: 'gpt-test', messages }), (e) => {
      assert.ok(e instanceof kind, `${scenario}: ${e}`);
      assert.equal(e.status, status);
      return true;
    });
  }
});

test('an error report inside the stream', async () => {
  await assert.rejects(readStream('error-in-stream'), (e) => {
    assert.ok(e instanceof OpenAI.APIError, String(e));
    assert.match(e.message, /Rate limit reached/);
    return true;
  });
});

// The client keeps the connection of a reply for its next request, for a few seconds. Had the
// stand-in closed it first, a request sent just then (a loaded machine holds the client up
// about that long) would be reset, and the client would report "Connection error.".
test('a connection kept by the client is still open when the client comes back', async () => {
  const stats = async () => (await fetch(`http://127.0.0.1:${standIn.port}/_stats`)).json();
  const before = await stats();
  const expected = { content: ANSWER, reasoning: 'Thinking… about ünïcödé', usage: USAGE };
  assert.deepEqual(await readStream(''), expected);
  await new Promise((resolve) => setTimeout(resolve, 2500));
  assert.deepEqual(await readStream(''), expected);
  const after = await stats();
  assert.equal(after.connections, before.connections, 'every request came on the kept connection');
});

test('a connection reset in the middle of the stream', async () => {
  await assert.rejects(readStream('reset'));
});
