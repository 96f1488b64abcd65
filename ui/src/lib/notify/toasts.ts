// The toast list: plain messages and task cards, each removed after its life unless that life is 0.
import { writable } from 'svelte/store';
import { errorText } from '../api/bridge';
import type { Id, Instant } from '../api/types';

export type Tone = 'info' | 'ok' | 'error';

export type TaskCard = {
  task: string;
  project: string;
  client: string;
  tags: string[];
  start?: Instant | null;
  actor: string;
  entryId?: Id | null;
};

export type Toast = { id: number; text: string; tone: Tone; card?: TaskCard };

export const TOAST_LIFE_MS = 6000;

/** Oldest first; the host draws the newest at the bottom. */
export const toasts = writable<Toast[]>([]);

let nextToastId = 1;

function append(toast: Omit<Toast, 'id'>, lifeMs: number): number {
  const id = nextToastId++;
  toasts.update((list) => [...list, { id, ...toast }]);
  if (lifeMs > 0) setTimeout(() => dismissToast(id), lifeMs);
  return id;
}

export function pushToast(text: string, tone: Tone = 'info', lifeMs: number = TOAST_LIFE_MS): number {
  return append({ text, tone }, lifeMs);
}

export function pushTaskCard(card: TaskCard, lifeMs: number = TOAST_LIFE_MS, tone: Tone = 'info'): number {
  return append({ text: card.task, tone, card }, lifeMs);
}

/** Removing a toast that is gone already does nothing, so late timers are harmless. */
export function dismissToast(id: number): void {
  toasts.update((list) => (list.some((t) => t.id === id) ? list.filter((t) => t.id !== id) : list));
}

/** A failed action's text as an error toast. */
export function toastFailure(failure: unknown): void {
  pushToast(errorText(failure), 'error');
}
