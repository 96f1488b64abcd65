// The page side of the desktop bridge, injected into the program's own pages before their scripts run.
//
// window.__TALLYHOUR__:
//   invoke(cmd, args = {}) -> Promise       one command call, exactly one answer
//   new Channel(onmessage)                   a progress channel; pass it as an argument
//   listen(event, handler) -> Promise<fn>    events from the back end; the fn stops listening
//   label                                    the label of this window ("main")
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

  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = onmessage || (() => {});
      channels.set(this.id, this);
    }
    // Channels live as long as the page unless closed: a shortcut's handler outlives its call.
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return { __channel: this.id };
    }
  }

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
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
    const entry = (payload) => callback({ event, payload });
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
      if (channel) channel.onmessage(message.message);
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

  Object.defineProperty(window, '__TALLYHOUR__', {
    value: Object.freeze({ invoke, listen, Channel, label: description.label || '', _receive: receive }),
    writable: false,
    configurable: false,
  });
  post({ ready: true });
})();
