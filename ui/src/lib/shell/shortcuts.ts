// The shell's global-shortcut client; a chunk of its own, loaded the first time shortcuts are registered.
import { ProgressChannel } from '../api/channel';
import { shellCall } from './shell';

export type ShortcutEvent = { shortcut: string; id?: number; state: 'Pressed' | 'Released' | string };

/** The handler's channel stays open: the shell delivers every press and release of the shortcut to it. */
export async function register(shortcut: string, handler: (event: ShortcutEvent) => void): Promise<void> {
  await shellCall('plugin:global-shortcut|register', { shortcuts: [shortcut], handler: new ProgressChannel(handler) });
}

export async function unregister(shortcut: string): Promise<void> {
  await shellCall('plugin:global-shortcut|unregister', { shortcuts: [shortcut] });
}

export async function unregisterAll(): Promise<void> {
  await shellCall('plugin:global-shortcut|unregister_all', {});
}
