// The texts of change requests the server did not take, by entry: the request dialog opens with the one
// of its entry, so the person asks again without typing it anew.
import { get, writable } from 'svelte/store';

const drafts = writable<Record<string, string>>({});

/** Keeps the text of a request the server did not take. */
export function keepRequestDraft(entryId: string, text: string): void {
  if (entryId === '' || text.trim() === '') return;
  drafts.update((all) => ({ ...all, [entryId]: text }));
}

/** The kept text of the entry's request; '' when none. */
export function requestDraft(entryId: string): string {
  return get(drafts)[entryId] ?? '';
}

/** A request of the entry went out: its kept text is no longer needed. */
export function dropRequestDraft(entryId: string): void {
  drafts.update((all) => {
    if (!(entryId in all)) return all;
    const rest = { ...all };
    delete rest[entryId];
    return rest;
  });
}
