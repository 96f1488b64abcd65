// The idle arithmetic: probe periods, thresholds and steps, dialog minutes, and where a trimmed entry ends.
import { describe, expect, it } from 'vitest';
import type { TimeEntry } from '../api/types';
import { idleDialogMinutes, idleStep, idleThresholdSeconds, matchKey, probePeriodMs, readMatch, trimRunning } from './idle';

const entry = (start: string): TimeEntry => ({
  id: 'e1',
  user_id: 'u1',
  workspace_id: null,
  created_by: 'u1',
  project_id: null,
  task: 'Report',
  description: null,
  start_time: start,
  end_time: null,
  is_billable: false,
  is_running: true,
  archived: false,
  billable_rate: null,
  billing_mode: null,
  currency: null,
  split_from_id: null,
  continued_from_id: null,
  client_id: 'device-b',
  client_ref_id: null,
  version: 3,
  updated_at: start,
  fix_requested: false,
  fix_request_text: null,
  fix_requested_by: null,
  tags: [],
});

describe('probe periods', () => {
  it.each([
    [undefined, 30, 30_000],
    [null, 15, 15_000],
    [60, 30, 60_000],
    [5, 30, 5_000],
    [2, 30, 5_000],
    [0, 15, 5_000],
    [Number.NaN, 15, 15_000],
  ])('setting %s (default %s) polls every %s ms', (seconds, fallback, ms) => {
    expect(probePeriodMs(seconds as number | null | undefined, fallback)).toBe(ms);
  });
});

describe('idle threshold and steps', () => {
  it.each([
    [0, 60],
    [undefined, 60],
    [-5, 60],
    [1, 60],
    [10, 600],
  ])('threshold of %s min is %s s', (minutes, seconds) => {
    expect(idleThresholdSeconds(minutes as number | undefined)).toBe(seconds);
  });

  it.each([
    // seconds, threshold minutes, marked, step
    [599, 10, false, 'none'],
    [600, 10, false, 'idle'],
    [601, 10, true, 'none'], // seen twice in a row: the dialog opens once
    [3, 10, true, 'resumed'],
    [3, 10, false, 'none'],
    [60, 0, false, 'idle'], // zero means one minute
    [59, 0, false, 'none'],
  ] as const)('%s s idle against %s min (marked %s) is %s', (seconds, minutes, marked, step) => {
    expect(idleStep(seconds, minutes, marked)).toBe(step);
  });

  it.each([
    [0, 1],
    [29, 1],
    [89, 1],
    [90, 2],
    [600, 10],
    [629, 10],
    [630, 11],
  ])('%s idle seconds show %s min', (seconds, minutes) => {
    expect(idleDialogMinutes(seconds)).toBe(minutes);
  });
});

describe('trimming the running entry', () => {
  const at = (local: string) => new Date(local).getTime();
  it.each([
    // started, trimmed to, result: the instant the store's stop is asked to end it at
    ['2026-03-28T22:40:00', '2026-03-28T23:55:00', '2026-03-28T23:55:00'], // idle from before midnight
    ['2026-03-28T23:50:00', '2026-03-29T00:00:00', '2026-03-29T00:00:00'], // idle from midnight on
    ['2026-03-29T01:30:00', '2026-03-29T03:10:00', '2026-03-29T03:10:00'], // across the clock change
    ['2026-03-28T23:50:00', '2026-03-28T23:40:00', 'delete'], // idle began before the start
    ['2026-03-28T23:50:00', '2026-03-28T23:50:00', 'delete'], // nothing left
  ])('started %s, trimmed to %s: %s', (start, wanted, result) => {
    const trim = trimRunning(entry(new Date(start).toISOString()), at(wanted));
    expect(trim).toEqual(result === 'delete' ? { kind: 'delete' } : { kind: 'end', at: new Date(result).toISOString() });
  });

  it("an unreadable instant ends the entry at the store's now", () => {
    expect(trimRunning(entry('2026-03-28T20:00:00Z'), Number.NaN)).toEqual({ kind: 'end', at: null });
  });
});

describe('matches', () => {
  it.each([
    [{ task: 'Code', exe: 'code.exe' }, 'code.exe|Code'],
    [{ task: 'Code', exe: null }, '|Code'],
    [{ task: 'Code' }, '|Code'],
  ])('%o has the key %s', (match, key) => {
    expect(matchKey(match)).toBe(key);
  });

  it.each([null, undefined, 'Code', 5, {}, { task: 7 }])('%o is no match', (value) => {
    expect(readMatch(value)).toBeNull();
  });
});
