// The entry editor: duration typing, the checks that refuse bad times, and the records it sends.
import { describe, expect, it } from 'vitest';
import type { TimeEntry } from '../api/types';
import { applyStackChoice, canSave, continueTemplate, editorCopy, editorDuration, editorProblem, endFromDuration, savedRecord, shownDuration, stackChoiceFrom } from './editor';
import { formatDuration } from '../format/time';
import { totalNow } from './entryView';

const entry: TimeEntry = {
  id: 'e1', user_id: 'u1', workspace_id: 'w1', created_by: 'u1', project_id: null, task: 'Write',
  description: null, start_time: '2025-03-10T09:00:00Z', end_time: '2025-03-10T10:00:00Z', is_billable: false,
  is_running: false, archived: true, billable_rate: 12.5, billing_mode: 'hourly', currency: 'RUB', split_from_id: null,
  continued_from_id: null, client_id: null, client_ref_id: null, version: 3, updated_at: 'x', fix_requested: false,
  fix_request_text: null, fix_requested_by: null, tags: [],
};

describe('working copy', () => {
  it('shows times as local date-time texts (Berlin is UTC+1 in March)', () => {
    const copy = editorCopy(entry, ['t1'], null);
    expect([copy.startText, copy.endText, copy.rate, copy.tagIds]).toEqual(['2025-03-10T10:00:00', '2025-03-10T11:00:00', '12.5', ['t1']]);
    expect(shownDuration(copy.startText, copy.endText, 0)).toBe('01:00:00');
  });
});

describe('duration of a running entry', () => {
  it('agrees with the running day total to the second, until a time is edited', () => {
    // Started 700 ms into a second; the list counts from the stored instant as the day total does.
    const running = { ...entry, start_time: '2025-03-10T09:00:00.700Z', end_time: null, is_running: true };
    const copy = editorCopy(running, [], null);
    const now = Date.parse('2025-03-10T09:00:10.300Z');
    const dayTotal = formatDuration(totalNow(0, 1, Date.parse(running.start_time), now));
    expect(editorDuration(running, copy, now)).toBe(dayTotal);
    expect(dayTotal).toBe('00:00:09');
    // A start typed anew counts from the text.
    expect(editorDuration(running, copy, now, { ...copy, startText: '2025-03-10T09:59:00' })).toBe('00:01:10');
  });
});

describe('duration field', () => {
  it('moves the end from the start by the typed duration, or refuses the text', () => {
    const cases = [
      { text: '90', end: '2025-03-10T11:30:00' },
      { text: '1:30', end: '2025-03-10T11:30:00' },
      { text: '1:30:15', end: '2025-03-10T11:30:15' },
      { text: 'abc', end: null },
      { text: '-5', end: null },
      { text: '1:2:3:4', end: null },
    ];
    for (const c of cases) expect(endFromDuration('2025-03-10T10:00:00', c.text), c.text).toBe(c.end);
    expect(endFromDuration('garbage', '90')).toBe(null);
  });

  it('crosses the autumn change by real time', () => {
    // 26 October 2025: 02:00–03:00 happens twice in Berlin; 3 hours from 00:30 end at 02:30 local (second time).
    expect(endFromDuration('2025-10-26T00:30:00', '3:00')).toBe('2025-10-26T02:30:00');
  });
});

describe('checks', () => {
  const copy = editorCopy(entry, [], null);
  const cases = [
    { name: 'a good copy', change: {}, running: false, problem: null },
    { name: 'blank task', change: { task: '   ' }, running: false, problem: 'entry.task_required' },
    { name: 'unreadable start', change: { startText: '2025-02-30T10:00:00' }, running: false, problem: 'entry.bad_start' },
    { name: 'unreadable end', change: { endText: '2025-03-10T25:00:00' }, running: false, problem: 'entry.bad_end' },
    { name: 'end before start', change: { endText: '2025-03-10T09:59:59' }, running: false, problem: 'entry.end_before_start' },
    { name: 'finished entry without an end', change: { endText: '' }, running: false, problem: 'entry.end_required' },
    { name: 'running entry without an end', change: { endText: '' }, running: true, problem: null },
    { name: 'zero length', change: { endText: '2025-03-10T10:00:00' }, running: false, problem: null },
  ];
  for (const c of cases) {
    it(c.name, () => expect(editorProblem({ ...copy, ...c.change }, { is_running: c.running })).toBe(c.problem));
  }
  it('disables save for a blank task or start', () => {
    expect(canSave({ task: ' ', startText: 'x' })).toBe(false);
    expect(canSave({ task: 'a', startText: '' })).toBe(false);
  });
});

describe('records sent', () => {
  it('keeps every other field, sends the rate without billing but no mode', () => {
    const copy = { ...editorCopy(entry, ['t2'], null), task: ' Review ', description: ' ', projectId: 'p1', rate: '15,5', billable: false };
    const record = savedRecord(entry, copy);
    expect(record).toEqual({
      ...entry,
      task: 'Review',
      description: null,
      project_id: 'p1',
      // The times were left as shown: the stored instants go back as they are.
      start_time: entry.start_time,
      end_time: entry.end_time,
      billable_rate: 15.5,
      billing_mode: null,
      tags: ['t2'],
    });
  });

  // The form shows whole seconds; a time left as shown keeps the stored instant, milliseconds and all, so
  // a save that changes nothing changes no duration (21.6 s shown as 21 s stays 21 s, not 22 s).
  const stored = { ...entry, start_time: '2025-03-10T09:00:00.700Z', end_time: '2025-03-10T09:00:22.300Z' };
  const timeCases = [
    { name: 'nothing edited', edit: {}, start: stored.start_time, end: stored.end_time, shown: '00:00:21' },
    { name: 'the task edited only', edit: { task: 'Other' }, start: stored.start_time, end: stored.end_time, shown: '00:00:21' },
    { name: 'the end typed anew', edit: { endText: '2025-03-10T10:00:30' }, start: stored.start_time, end: '2025-03-10T09:00:30.000Z', shown: '00:00:29' },
    { name: 'the start typed anew', edit: { startText: '2025-03-10T10:00:05' }, start: '2025-03-10T09:00:05.000Z', end: stored.end_time, shown: '00:00:17' },
  ];
  for (const c of timeCases) {
    it(`times: ${c.name}`, () => {
      const copy = { ...editorCopy(stored, [], null), ...c.edit };
      const record = savedRecord(stored, copy);
      expect([record.start_time, record.end_time]).toEqual([c.start, c.end]);
      // What the editor shows when the saved entry opens again.
      expect(editorDuration(record, editorCopy(record, [], null), 0)).toBe(c.shown);
    });
  }

  it('continues an archived entry unarchived, with its old times', () => {
    const copy = { ...editorCopy(entry, [], null), task: '  ' };
    const template = continueTemplate(entry, copy);
    expect([template.task, template.archived, template.start_time, template.end_time]).toEqual(['Write', false, entry.start_time, entry.end_time]);
  });

  it('the stack dialog sends no rate and no mode while billing is off', () => {
    const choice = { ...stackChoiceFrom(entry, null), billable: false, projectId: 'p2', tagIds: ['x'] };
    const applied = applyStackChoice(entry, choice);
    expect([applied.project_id, applied.billable_rate, applied.billing_mode, applied.tags, applied.task]).toEqual(['p2', null, null, ['x'], 'Write']);
    expect(applyStackChoice(entry, { ...choice, billable: true, rate: '7' }).billable_rate).toBe(7);
  });
});
