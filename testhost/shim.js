// The page side of the test host: window.__TALLYHOUR__ over HTTP in place of the desktop window's bridge.
//
// invoke() posts {"cmd", "args"} to /invoke and hands the answer's progress
// messages to the call's channel before it settles; listen() polls /events.
(() => {
  'use strict';
  if (window.__TALLYHOUR__) return;
  const listeners = new Map();
  let polling = false;

  async function invoke(cmd, args = {}) {
    const channels = Object.values(args || {}).filter(
      (value) => value && typeof value === 'object' && typeof value.deliver === 'function',
    );
    const response = await fetch('/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args }),
    });
    const answer = await response.json();
    for (const message of answer.progress || []) {
      for (const channel of channels) channel.deliver(message);
    }
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  async function poll() {
    while (listeners.size > 0) {
      try {
        const response = await fetch('/events', { method: 'POST' });
        for (const { event, payload } of await response.json()) {
          for (const handler of [...(listeners.get(event) || [])]) handler(payload);
        }
      } catch (error) {
        console.error(error);
      }
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    polling = false;
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    if (!polling) {
      polling = true;
      poll();
    }
    return Promise.resolve(() => {
      const set = listeners.get(event);
      if (!set) return;
      set.delete(handler);
      if (set.size === 0) listeners.delete(event);
    });
  }

  Object.defineProperty(window, '__TALLYHOUR__', {
    value: Object.freeze({ invoke, listen, windowLabel: 'main' }),
    writable: false,
    configurable: false,
  });
})();
