// The timer bar: elapsed time read from the start, the long-timer notice and what start and stop send.
import { describe, expect, it } from 'vitest';
import type { TimeEntry } from '../api/types';
import { barEdits, barFromEntry, clearedBar, collisionEnd, elapsedSeconds, longTimerDue, longTimerHours, startFromBar, startFromEntry } from './timer';

const running: TimeEntry = {
  id: 'r1', user_id: 'u1', workspace_id: null, created_by: 'u1', project_id: 'p1', task: 'Write',
  description: null, start_time: '2025-03-30T00:30:00Z', end_time: null, is_billable: false, is_running: true,
  archived: false, billable_rate: null, billing_mode: null, currency: 'RUB', split_from_id: null,
  continued_from_id: null, client_id: null, client_ref_id: null, version: 1, updated_at: '', fix_requested: false,
  fix_request_text: null, fix_requested_by: null, tags: ['b', 'a'],
};

describe('elapsed time', () => {
  it('is read from the start at every tick, so a throttled page never falls behind', () => {
    const start = Date.parse(running.start_time);
    // Ticks 1 s, then a 10-minute gap (a hidden window), then 1 s again.
    const ticks = [start + 1000, start + 601_000, start + 602_000];
    expect(ticks.map((now) => elapsedSeconds(running.start_time, now))).toEqual([1, 601, 602]);
    // Across the spring change in Berlin the count stays the real time passed.
    expect(elapsedSeconds(running.start_time, Date.parse('2025-03-30T02:30:00Z'))).toBe(7200);
    expect(elapsedSeconds(running.start_time, start - 5000)).toBe(0);
    expect(elapsedSeconds('not a time', start)).toBe(0);
  });

  it('sends the long-timer notice once, when the elapsed time reaches the minutes', () => {
    const cases = [
      { elapsed: 5399, minutes: 90, sent: false, due: false },
      { elapsed: 5400, minutes: 90, sent: false, due: true },
      // After a long gap the first tick still sees the time: the notice is not skipped.
      { elapsed: 90000, minutes: 90, sent: false, due: true },
      { elapsed: 90000, minutes: 90, sent: true, due: false },
      { elapsed: 90000, minutes: 0, sent: false, due: false },
    ];
    for (const c of cases) expect(longTimerDue(c.elapsed, c.minutes, c.sent), JSON.stringify(c)).toBe(c.due);
    expect([90, 89, 150, 480].map(longTimerHours)).toEqual([2, 1, 3, 8]);
  });
});

describe('start arguments', () => {
  it('from the bar: trimmed texts, nulls for blanks, the rate read with a comma, mode only when billable', () => {
    const bar = { ...clearedBar(null), task: ' Write ', description: '  ', rate: '1 200,5', billable: false, tagIds: ['t1'] };
    expect(startFromBar(bar, 'u1', 'EUR')).toEqual({
      userId: 'u1', task: 'Write', description: null, projectId: null, clientRefId: null, tagIds: ['t1'],
      billable: false, billableRate: 1200.5, billingMode: null, currency: 'EUR', continuedFromId: null,
    });
    expect(startFromBar({ ...bar, billable: true, billingMode: 'task' }, 'u1', 'EUR').billingMode).toBe('task');
  });

  it('continuing names another member as the origin, never the user', () => {
    expect(startFromEntry(running, 'u1', 'RUB').continuedFromId).toBe(null);
    expect(startFromEntry({ ...running, created_by: 'u2' }, 'u1', 'RUB').continuedFromId).toBe('r1');
  });
});

describe('bar edits at stop', () => {
  it('writes nothing when nothing differs, and notices a tag-only change', () => {
    const bar = barFromEntry(running, null);
    expect(barEdits(bar, running)).toBe(null);
    expect(barEdits({ ...bar, tagIds: ['a', 'b'] }, running)).toBe(null);
    const edited = barEdits({ ...bar, tagIds: ['a'] }, running);
    expect(edited?.tagsChanged).toBe(true);
    expect(edited?.entry.tags).toEqual(['a']);
  });

  it('keeps the old task when the bar is blank and the entry mode when billing is off', () => {
    const edited = barEdits({ ...barFromEntry(running, null), task: '  ', description: ' note ' }, { ...running, billing_mode: 'task' });
    expect(edited?.entry.task).toBe('Write');
    expect(edited?.entry.description).toBe('note');
    expect(edited?.entry.billing_mode).toBe('task');
    expect(edited?.tagsChanged).toBe(false);
  });
});

describe('collision choice', () => {
  it('ends at the last pull, or at the own start when that is later, or now without a pull', () => {
    const now = Date.parse('2025-03-30T05:00:00Z');
    expect(collisionEnd(running, '2025-03-30T03:00:00+00:00', now)).toBe('2025-03-30T03:00:00.000Z');
    expect(collisionEnd(running, '2025-03-29T03:00:00Z', now)).toBe('2025-03-30T00:30:00.000Z');
    expect(collisionEnd(running, null, now)).toBe('2025-03-30T05:00:00.000Z');
  });
});

describe('row tooltip', () => {
  it('opens above near the bottom, below when there is little room above and more below', async () => {
    const { placeRowTooltip } = await import('./rowTooltip');
    const base = { measuredHeight: 120, boxWidth: 300, rowLeft: 40, windowWidth: 1000, windowHeight: 800 };
    const nearBottom = placeRowTooltip({ ...base, cursorY: 760 });
    expect([nearBottom.below, nearBottom.top, nearBottom.height]).toEqual([false, 630, 120]);
    const nearTop = placeRowTooltip({ ...base, cursorY: 60 });
    expect([nearTop.below, nearTop.top]).toEqual([true, 70]);
    expect(placeRowTooltip({ ...base, rowLeft: 900, cursorY: 400 }).left).toBe(692);
  });
});
