// The page's side of the bridge to the back end: the one object the desktop window or a test host injects.

/**
 * What the shell injects as `window.__TALLYHOUR__` before the page's script runs.
 *
 * - `invoke` carries one call: a command name (one of the back end's commands, or a shell command
 *   named "plugin:<plugin>|<command>") and one JSON object of arguments; it resolves with the answer
 *   or rejects with the error text. An argument value may be a `ProgressChannel`: it serialises as
 *   {"__channel": id}, and the bridge hands each progress message to its `deliver` before it settles.
 * - `listen` subscribes to a back-end event and answers a function that ends the subscription.
 * - `windowLabel` is the label of the window the page runs in ("main" or "picker").
 * - `firstScreen`, offered only while start-up is measured, takes the name of the first settled screen.
 */
export interface ShellBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen?(event: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void>;
  windowLabel?: string;
  firstScreen?(screen: string): void;
}

declare global {
  interface Window {
    __TALLYHOUR__?: ShellBridge;
  }
}

export function findBridge(): ShellBridge | null {
  if (typeof window === 'undefined') return null;
  const bridge = window.__TALLYHOUR__;
  return bridge && typeof bridge.invoke === 'function' ? bridge : null;
}

/** Decided once when the script loads: the page runs inside the desktop shell (or its test host). */
export const isDesktop: boolean = findBridge() !== null;

/** The text every caller shows for a failure: an error's message, else the rejection value as text. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}
