// Prints, as JSON, the tool calls that the official openai client's stream helper assembles
// from a streamed reply:  node assemble_tool_calls.mjs BASE_URL
import OpenAI from 'openai';

const baseURL = process.argv[2];
const client = new OpenAI({ apiKey: 'sk-assemble', baseURL, maxRetries: 0 });
const stream = client.chat.completions.stream({
  model: 'gpt-test',
  messages: [{ role: 'user', content: 'What is the weather in Paris, and the time there?' }],
  tools: [
    { type: 'function', function: { name: 'get_weather', description: 'Weather of a city', parameters: { type: 'object' } } },
    { type: 'function', function: { name: 'get_time', description: 'Time in a zone', parameters: { type: 'object' } } },
  ],
  stream_options: { include_usage: true },
});
const final = await stream.finalChatCompletion();
process.stdout.write(JSON.stringify(final.choices[0].message.tool_calls));
