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
