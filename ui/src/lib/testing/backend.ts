// Test support: a bridge injected the way the desktop shell injects it, answering from a table of handlers.
import { vi } from 'vitest';

export type Handler = (args: Record<string, unknown>) => unknown;
export type Call = { cmd: string; args: Record<string, unknown> };

export interface TestBackend {
  calls: Call[];
  handlers: Record<string, Handler>;
  /** Names of the commands called, in order. */
  names(): string[];
  emit(event: string, payload?: unknown): void;
  listeners: Map<string, Set<(payload: unknown) => void>>;
}

/** Installs the bridge on a stubbed window and answers from `handlers`; unknown commands reject. */
export function installBackend(handlers: Record<string, Handler> = {}, windowLabel = 'main'): TestBackend {
  const calls: Call[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const backend: TestBackend = {
    calls,
    handlers,
    listeners,
    names: () => calls.map((c) => c.cmd),
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
  };
  const bridge = {
    windowLabel,
    async invoke(cmd: string, args: Record<string, unknown>) {
      calls.push({ cmd, args });
      const handler = backend.handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return await handler(args);
    },
    listen(event: string, handler: (payload: unknown) => void) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
  };
  if (typeof window === 'undefined') vi.stubGlobal('window', { __TALLYHOUR__: bridge });
  else window.__TALLYHOUR__ = bridge;
  return backend;
}

export function uninstallBackend(): void {
  if (typeof window !== 'undefined') delete window.__TALLYHOUR__;
  vi.unstubAllGlobals();
}

/** Resolves once every pending promise callback has run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
