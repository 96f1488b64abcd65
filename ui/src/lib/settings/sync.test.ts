// The System tab's sync lines: the check's tone, the progress figure and how a queue item names its workspace.
import { describe, expect, it } from 'vitest';
import { checkTone, queueCount, queueItemTitle, queueWorkspaceLabel, syncProgressPercent } from './sync';

describe('sync lines', () => {
  const tones: [string, string][] = [['ok', 'ok'], ['not_configured', 'neutral'], ['unreachable', 'warn'], ['bad_url', 'warn'], ['timeout', 'warn']];
  for (const [status, tone] of tones) it(`${status} shows in the ${tone} style`, () => expect(checkTone(status)).toBe(tone));

  const progress: { name: string; status: { syncing: boolean; progress_done: number; progress_total: number } | null; percent: number | null }[] = [
    { name: 'no status', status: null, percent: null },
    { name: 'idle', status: { syncing: false, progress_done: 3, progress_total: 9 }, percent: null },
    { name: 'no size yet', status: { syncing: true, progress_done: 0, progress_total: 0 }, percent: null },
    { name: 'a third, rounded', status: { syncing: true, progress_done: 1, progress_total: 3 }, percent: 33 },
    { name: 'never past the end', status: { syncing: true, progress_done: 12, progress_total: 10 }, percent: 100 },
  ];
  for (const { name, status, percent } of progress) it(`progress: ${name}`, () => expect(syncProgressPercent(status)).toBe(percent));

  const known = [
    { id: 'w-personal', name: 'Ann', is_personal: true },
    { id: 'w-team', name: 'Studio', is_personal: false },
  ];
  const labels: [string | null, string | null][] = [
    ['w-personal', 'Mine'],
    ['w-team', 'Studio'],
    ['0123456789abcdef', '01234567'],
    [null, null],
    ['', null],
  ];
  for (const [id, label] of labels) it(`workspace ${id} reads ${label}`, () => expect(queueWorkspaceLabel(id, known, 'Mine')).toBe(label));

  it('an item reads as its change and its id; the count prefers the status', () => {
    expect(queueItemTitle({ entity_type: 'time_entry', action: 'create', id: 11 })).toBe('time_entry·create #11');
    expect(queueCount({ pending: 4 }, [1, 2])).toBe(4);
    expect(queueCount(null, [1, 2])).toBe(2);
  });
});
