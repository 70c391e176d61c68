"use strict";
// Helpers shared by the test pages.

async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, value: error instanceof Error ? String(error) : error };
  }
}

async function report(name, value) {
  await fetch("/report/" + name, { method: "POST", body: JSON.stringify(value) });
}

function waitForEvent(name, trigger) {
  return new Promise((resolve) => {
    let done = false;
    window.velqo.event.listen(name, (event) => {
      if (!done) {
        done = true;
        resolve({ event: event.event, payload: event.payload });
      }
    }).then(() => trigger());
    setTimeout(() => { if (!done) { done = true; resolve("timeout"); } }, 5000);
  });
}

async function poll(check, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return "timeout";
}

function assetUrl(path) {
  return "asset://localhost/" + encodeURIComponent(path);
}

async function fetchText(url, options) {
  try {
    const response = await fetch(url, options);
    return { status: response.status, text: await response.text() };
  } catch (error) {
    return { error: String(error) };
  }
}

// Waits until the test opens the gate /e2e/gate/<name>, which it does once it has looked.
async function gate(name) {
  return poll(async () => (await fetch("/e2e/gate/" + name)).status === 200, 120000);
}

// Goes on to the page the test names at /e2e/next, once it names one.
async function followNext() {
  const next = await poll(async () => {
    const response = await fetch("/e2e/next");
    return response.status === 200 ? await response.text() : null;
  }, 120000);
  if (next !== "timeout") location.href = next;
}

// Runs a page's checks; what they throw is reported under name, so the test sees it.
async function runReporting(name, run) {
  try {
    await run();
  } catch (error) {
    await report(name, { failure: String(error && error.stack || error) });
  }
}

// Reports what a page of an untrusted origin has, and what its calls got if it has
// window.velqo after all.
async function reportUntrusted(calls) {
  const r = { origin: location.origin, hasVelqo: typeof window.velqo };
  if (window.velqo) Object.assign(r, await calls(window.velqo));
  await report("untrusted", r);
}
