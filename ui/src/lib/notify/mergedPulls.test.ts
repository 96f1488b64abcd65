// The timer view's reload after merged pulls: which polled statuses ask for one.
import { describe, expect, it } from 'vitest';
import type { SyncStatus } from '../api/types';
import { MergedPullWatch } from './mergedPulls';

const status = (fields: Partial<SyncStatus>): SyncStatus => ({
  online: true, syncing: false, pending: 0, progress_done: 0, progress_total: 0, last_push: null, last_pull: null,
  last_error: null, last_applied: 0, last_rejected: 0, pull_merged: 0, needs_login: false, workspaces_rev: 0,
  cycles: 0, workspaces_removed: [], db_corrupt: false, pull_merged_rev: 0, ...fields,
});

// A pull at minute m of the day.
const at = (m: number) => `2026-12-19T10:${String(m).padStart(2, '0')}:00+00:00`;

describe('merged pull watch', () => {
  it('asks once for every merge the polls can see', () => {
    const cases: { name: string; start?: Partial<SyncStatus> | null; polls: Partial<SyncStatus>[]; asks: boolean[] }[] = [
      {
        name: 'a merge hidden by a quiet cycle before the poll',
        polls: [{ last_pull: at(2), pull_merged: 0, pull_merged_rev: 1, cycles: 2 }],
        asks: [true],
      },
      {
        name: 'the same count again asks nothing',
        polls: [{ last_pull: at(1), pull_merged: 3, pull_merged_rev: 1 }, { last_pull: at(1), pull_merged: 3, pull_merged_rev: 1, pending: 1 }, { last_pull: at(2), pull_merged_rev: 1 }],
        asks: [true, false, false],
      },
      {
        name: 'a cycle under way waits for the quiet status',
        polls: [{ syncing: true, pull_merged_rev: 1 }, { last_pull: at(1), pull_merged: 2, pull_merged_rev: 1 }],
        asks: [false, true],
      },
      {
        name: 'merges before the view opened were loaded with it',
        start: { last_pull: at(1), pull_merged: 4, pull_merged_rev: 5 },
        polls: [{ last_pull: at(1), pull_merged: 4, pull_merged_rev: 5 }, { last_pull: at(2), pull_merged: 1, pull_merged_rev: 6 }],
        asks: [false, true],
      },
      {
        name: 'no status yet at the start counts from none',
        start: null,
        polls: [{ last_pull: at(1), pull_merged_rev: 2 }],
        asks: [true],
      },
      {
        name: 'a count gone back asks nothing',
        start: { pull_merged_rev: 4 },
        polls: [{ pull_merged_rev: 3 }, { pull_merged_rev: 4 }, { pull_merged_rev: 5 }],
        asks: [false, false, true],
      },
      {
        name: 'without the count: a new pull instant that merged rows',
        start: { pull_merged_rev: undefined },
        polls: [
          { pull_merged_rev: undefined, last_pull: at(1), pull_merged: 2 },
          { pull_merged_rev: undefined, last_pull: at(1), pull_merged: 2, pending: 1 },
          { pull_merged_rev: undefined, last_pull: at(2), pull_merged: 0 },
          { pull_merged_rev: undefined, last_pull: at(3), pull_merged: 1 },
        ],
        asks: [true, false, false, true],
      },
    ];
    for (const c of cases) {
      const watch = new MergedPullWatch(c.start === null ? null : status(c.start ?? {}));
      expect(c.polls.map((p) => watch.sees(status(p))), c.name).toEqual(c.asks);
    }
  });

  it('asks again after a reload that could not run, once', () => {
    const watch = new MergedPullWatch(status({}));
    expect(watch.sees(status({ last_pull: at(1), pull_merged: 1, pull_merged_rev: 1 }))).toBe(true);
    watch.missed();
    expect(watch.sees(status({ syncing: true, pull_merged_rev: 1 }))).toBe(false);
    expect(watch.sees(status({ last_pull: at(2), pull_merged_rev: 1 }))).toBe(true);
    expect(watch.sees(status({ last_pull: at(2), pull_merged_rev: 1, pending: 2 }))).toBe(false);
    expect(watch.sees(null)).toBe(false);
  });
});
