// The shell's own operations (windows, events): thin wrappers over the bridge's "plugin:…" commands.
import { findBridge, isDesktop } from '../api/bridge';

export type PhysicalSize = { width: number; height: number };
export type PhysicalPosition = { x: number; y: number };
export type Monitor = { position: PhysicalPosition; size: PhysicalSize; scaleFactor?: number };

/** A shell command such as "plugin:window|set_size"; fails when the page runs outside the shell. */
export function shellCall<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = findBridge();
  if (!isDesktop || !bridge) return Promise.reject(new Error(`${cmd}: not inside the desktop shell`));
  return bridge.invoke(cmd, args) as Promise<T>;
}

/** Subscribes to a back-end or window event; outside the shell nothing is ever delivered. */
export async function listenEvent(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const bridge = findBridge();
  if (!isDesktop || !bridge?.listen) return () => {};
  return await bridge.listen(event, handler);
}

/** The label of the window this page runs in, or null outside the shell or when it cannot be read. */
export function currentWindowLabel(): string | null {
  try {
    const label = findBridge()?.windowLabel;
    return typeof label === 'string' ? label : null;
  } catch {
    return null;
  }
}

/** The window operations the view-state code needs; sizes and positions are physical pixels. */
export interface WindowOps {
  scaleFactor(): Promise<number>;
  isMaximized(): Promise<boolean>;
  maximize(): Promise<void>;
  innerSize(): Promise<PhysicalSize>;
  outerPosition(): Promise<PhysicalPosition>;
  setInnerSize(width: number, height: number): Promise<void>;
  setOuterPosition(x: number, y: number): Promise<void>;
  availableMonitors(): Promise<Monitor[]>;
  setTheme(theme: 'dark' | 'light'): Promise<void>;
  onMoved(handler: () => void): Promise<() => void>;
  onResized(handler: () => void): Promise<() => void>;
}

/** The window with the given label, driven through the shell's window plugin and its two events. */
export function shellWindow(label = 'main'): WindowOps {
  const win = (command: string, extra: Record<string, unknown> = {}) =>
    shellCall(`plugin:window|${command}`, { label, ...extra });
  return {
    scaleFactor: () => win('scale_factor') as Promise<number>,
    isMaximized: () => win('is_maximized') as Promise<boolean>,
    maximize: async () => void (await win('maximize')),
    innerSize: () => win('inner_size') as Promise<PhysicalSize>,
    outerPosition: () => win('outer_position') as Promise<PhysicalPosition>,
    setInnerSize: async (width, height) => void (await win('set_size', { value: { type: 'Physical', width, height } })),
    setOuterPosition: async (x, y) => void (await win('set_position', { value: { type: 'Physical', x, y } })),
    availableMonitors: () => win('available_monitors') as Promise<Monitor[]>,
    setTheme: async (theme) => void (await win('set_theme', { value: theme })),
    onMoved: (handler) => listenEvent(`window-moved:${label}`, handler),
    onResized: (handler) => listenEvent(`window-resized:${label}`, handler),
  };
}
