// The page side of the desktop bridge, injected into the program's own pages before their scripts run.
//
// window.__TALLYHOUR__:
//   invoke(cmd, args = {}) -> Promise       one command call, exactly one answer
//   listen(event, handler) -> Promise<fn>    handler(payload) for each event; the fn stops listening
//   windowLabel                              the label of this window ("main")
//   Channel                                  a progress channel class of its own
//   firstScreen(name)                        only when the shell asks for it (the start-up
//                                            benchmark): reports the first settled screen
// A top-level argument with a deliver() function and an id is a progress
// channel: it travels as {"__channel": id} (its toJSON) and receives the
// call's progress messages through deliver(), in order, before the answer.
// The layer prefixes the script with the window's description
// (window.__TALLYHOUR_WINDOW__ = {"label": …}).
(() => {
  'use strict';
  if (window.__TALLYHOUR__) return;
  const description = window.__TALLYHOUR_WINDOW__ || {};
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tallyhour;
  if (!handler) return;

  const post = (message) => handler.postMessage(JSON.stringify(message));
  let nextId = 1;
  const pending = new Map();
  const channels = new Map();
  const listeners = new Map();

  let nextChannelId = 1;
  class Channel {
    constructor(onmessage) {
      this.id = -nextChannelId++; // negative: never the same as the page's own channel ids
      this.onmessage = onmessage || null;
    }
    deliver(message) {
      if (this.onmessage) this.onmessage(message);
    }
    toJSON() {
      return { __channel: this.id };
    }
  }

  // Channels stay known for the page's life: a shortcut's handler outlives its call.
  function keepChannels(args) {
    for (const value of Object.values(args || {})) {
      if (value && typeof value === 'object' && typeof value.deliver === 'function' && Number.isInteger(value.id)) {
        channels.set(value.id, value);
      }
    }
  }

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      keepChannels(args);
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        post({ id, cmd, args });
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function listen(event, callback) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => callback(payload);
    listeners.get(event).add(entry);
    return Promise.resolve(() => listeners.get(event)?.delete(entry));
  }

  function receive(text) {
    const message = JSON.parse(text);
    if (message.kind === 'answer') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.error);
    } else if (message.kind === 'channel') {
      const channel = channels.get(message.id);
      if (channel) channel.deliver(message.message);
    } else if (message.kind === 'event') {
      for (const entry of [...(listeners.get(message.event) || [])]) {
        try {
          entry(message.payload);
        } catch (error) {
          console.error(error);
        }
      }
    }
  }

  const bridge = { invoke, listen, Channel, windowLabel: description.label || '', _receive: receive };
  if (description.reportFirstScreen === true) bridge.firstScreen = (name) => post({ firstScreen: String(name) });

  Object.defineProperty(window, '__TALLYHOUR__', {
    value: Object.freeze(bridge),
    writable: false,
    configurable: false,
  });
  post({ ready: true });
})();
