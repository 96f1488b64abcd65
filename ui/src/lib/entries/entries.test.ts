// The entry list's grouping, stacks, totals, payments and rights, in a zone with daylight saving (TZ pinned).
import { afterEach, describe, expect, it } from 'vitest';
import type { PricedEntry } from '../api/types';
import { setLanguage } from '../i18n';
import {
  buildGroups,
  canAskFix,
  canEdit,
  canReassign,
  filterEntries,
  groupsFilling,
  periodOf,
  performersOf,
  stackKey,
  summarize,
} from './grouping';
import { amountText, entryCurrency, paymentText } from './money';

let nextId = 1;
function entry(fields: Partial<PricedEntry>): PricedEntry {
  return {
    id: `e${nextId++}`,
    user_id: 'u1',
    workspace_id: null,
    created_by: 'u1',
    project_id: null,
    task: 'Write',
    description: null,
    start_time: '2025-03-10T09:00:00Z',
    end_time: '2025-03-10T10:00:00Z',
    is_billable: false,
    is_running: false,
    archived: false,
    billable_rate: null,
    billing_mode: null,
    currency: null,
    split_from_id: null,
    continued_from_id: null,
    client_id: null,
    client_ref_id: null,
    version: 1,
    updated_at: '',
    fix_requested: false,
    fix_request_text: null,
    fix_requested_by: null,
    tags: [],
    payment: null,
    ...fields,
  };
}

afterEach(() => setLanguage('ru'));

const HOUR = 3_600_000;

describe('stacks', () => {
  it('joins entries whose tags differ only in order; description, project or client split them', () => {
    const base = { tags: ['b', 'a'] };
    const cases = [
      { name: 'tag order', other: { tags: ['a', 'b'] }, same: true },
      { name: 'blanks around the task', other: { task: ' Write ', tags: ['a', 'b'] }, same: true },
      { name: 'description', other: { description: 'x', tags: ['a', 'b'] }, same: false },
      { name: 'project', other: { project_id: 'p1', tags: ['a', 'b'] }, same: false },
      { name: 'client', other: { client_ref_id: 'c1', tags: ['a', 'b'] }, same: false },
      { name: 'creator is not part of the key', other: { created_by: 'u2', tags: ['a', 'b'] }, same: true },
    ];
    for (const c of cases) {
      expect(stackKey(entry(base)) === stackKey(entry(c.other)), c.name).toBe(c.same);
    }
  });

  it('groups by day newest first, sorts stacks by latest start and totals without archived entries', () => {
    const list = [
      entry({ task: 'A', start_time: '2025-03-11T08:00:00Z', end_time: '2025-03-11T09:00:00Z', payment: 10 }),
      entry({ task: 'B', start_time: '2025-03-10T12:00:00Z', end_time: '2025-03-10T12:30:00Z' }),
      entry({ task: 'A', start_time: '2025-03-10T10:00:00Z', end_time: '2025-03-10T11:00:00Z', payment: 5 }),
      entry({ task: 'A', start_time: '2025-03-10T14:00:00Z', end_time: '2025-03-10T16:00:00Z', payment: 2.5 }),
      entry({ task: 'A', start_time: '2025-03-10T07:00:00Z', end_time: '2025-03-10T08:00:00Z', archived: true, payment: 99 }),
    ];
    const groups = buildGroups(list, 'day', 'DD.MM.YYYY', 0);
    expect(groups.map((g) => [g.key, g.label, g.totalMs / HOUR])).toEqual([
      ['2025-03-11', '11.03.2025', 1],
      ['2025-03-10', '10.03.2025', 3.5],
    ]);
    const day = groups[1];
    expect(day.stacks.map((s) => [s.task, s.entries.length, s.totalMs / HOUR, s.payment])).toEqual([
      ['A', 3, 3, 7.5],
      ['B', 1, 0.5, 0],
    ]);
    expect(day.stacks[0].entries.map((e) => e.start_time)).toEqual([
      '2025-03-10T14:00:00Z',
      '2025-03-10T10:00:00Z',
      '2025-03-10T07:00:00Z',
    ]);
    expect(day.stacks[0].archived).toBe(false);
  });

  it('marks a stack whose entries are all archived and counts it in no total', () => {
    const list = [entry({ archived: true }), entry({ archived: true, start_time: '2025-03-10T11:00:00Z', end_time: '2025-03-10T12:00:00Z' })];
    const [group] = buildGroups(list, 'day', null, 0);
    expect(group.totalMs).toBe(0);
    expect(group.stacks[0].archived).toBe(true);
    expect(summarize(list, 0)).toEqual({ count: 2, totalMs: 0 });
  });

  it('counts a running entry up to the moment of deriving', () => {
    const now = Date.parse('2025-03-10T09:20:00Z');
    const [group] = buildGroups([entry({ end_time: null, is_running: true })], 'day', null, now);
    expect(group.totalMs).toBe(20 * 60_000);
  });
});

describe('first drawing', () => {
  it('takes the top groups until they hold the rows asked for', () => {
    const groupsOf = (...sizes: number[]) => sizes.map((n) => ({ stacks: Array.from({ length: n }) as never[] }));
    const cases = [
      { name: 'a full first day is enough', sizes: [20, 20, 20], rows: 20, count: 1 },
      { name: 'short days add up', sizes: [3, 8, 12, 20], rows: 20, count: 3 },
      { name: 'fewer rows than asked: all', sizes: [2, 3], rows: 20, count: 2 },
      { name: 'no groups', sizes: [], rows: 20, count: 0 },
    ];
    for (const c of cases) expect(groupsFilling(groupsOf(...c.sizes), c.rows), c.name).toBe(c.count);
  });
});

describe('periods', () => {
  it('gives keys and labels per grouping in local time, weeks from Monday', () => {
    setLanguage('en');
    const cases = [
      // Sunday 30 March 2025, 23:30 in Berlin (after the spring change), falls into the week of Monday 24th.
      { name: 'week of a Sunday', start: '2025-03-30T21:30:00Z', grouping: 'week', key: '2025-03-24', label: 'Week of 24.03' },
      { name: 'day in local time', start: '2025-03-30T22:30:00Z', grouping: 'day', key: '2025-03-31', label: '2025-03-31' },
      { name: 'month', start: '2025-10-26T00:30:00Z', grouping: 'month', key: '2025-10', label: 'October 2025' },
      { name: 'year rolls at local midnight', start: '2024-12-31T23:30:00Z', grouping: 'year', key: '2025', label: '2025' },
      { name: 'unknown grouping is by day', start: '2025-03-10T09:00:00Z', grouping: 'decade', key: '2025-03-10', label: '2025-03-10' },
    ];
    for (const c of cases) expect(periodOf(c.start, c.grouping), c.name).toEqual({ key: c.key, label: c.label });
  });
});

describe('filters', () => {
  const tagged = entry({ tags: ['t1'], project_id: 'p1', client_ref_id: 'c1', created_by: 'u2' });
  const bare = entry({});
  const cases = [
    { name: 'empty lists let all through', f: {}, ids: [tagged.id, bare.id] },
    { name: 'project id', f: { projectIds: ['p1'] }, ids: [tagged.id] },
    { name: 'no project', f: { projectIds: ['__none__'] }, ids: [bare.id] },
    { name: 'client or none', f: { clientIds: ['c1', '__none__'] }, ids: [tagged.id, bare.id] },
    { name: 'any tag', f: { tagIds: ['t9', 't1'] }, ids: [tagged.id] },
    { name: 'untagged', f: { tagIds: ['__none__'] }, ids: [bare.id] },
    { name: 'member', f: { memberIds: ['u2'] }, ids: [tagged.id] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const filters = { projectIds: [], clientIds: [], tagIds: [], memberIds: [], ...c.f };
      expect(filterEntries([tagged, bare], filters).map((e) => e.id)).toEqual(c.ids);
    });
  }
});

describe('payments', () => {
  it('writes two decimals and the currency symbol, other codes upper-cased', () => {
    const cases = [
      { amount: 1234.5, currency: 'RUB', text: '1234.50 ₽' },
      { amount: 0.125, currency: 'usd', text: '0.13 $' },
      { amount: 2.675, currency: 'EUR', text: '2.68 €' },
      { amount: 10, currency: 'nok', text: '10.00 NOK' },
      { amount: 3, currency: '', text: '3.00' },
      // The currency's own minor unit: none for the yen, thousandths for the dinar.
      { amount: 145916.67, currency: 'JPY', text: '145917 ¥' },
      { amount: 12.345, currency: 'kwd', text: '12.345 KWD' },
    ];
    for (const c of cases) expect(paymentText(c.amount, c.currency)).toBe(c.text);
    expect(amountText(-0.004)).toBe('0.00');
  });

  it('takes the entry currency, else the project, else the settings, else roubles', () => {
    const projects = [{ id: 'p1', currency: 'EUR' }];
    expect(entryCurrency({ currency: 'USD', project_id: 'p1' }, projects, { currency: 'GBP' })).toBe('USD');
    expect(entryCurrency({ currency: null, project_id: 'p1' }, projects, { currency: 'GBP' })).toBe('EUR');
    expect(entryCurrency({ currency: null, project_id: null }, projects, { currency: 'GBP' })).toBe('GBP');
    expect(entryCurrency({ currency: null, project_id: null }, projects, null)).toBe('RUB');
  });
});

describe('rights', () => {
  const own = entry({ created_by: 'me' });
  const other = entry({ created_by: 'you' });
  const orphan = entry({ created_by: null });
  it('lets owners edit all, members their own, observers nothing', () => {
    const cases = [
      { role: 'owner', e: other, edit: true, ask: false },
      { role: 'member', e: own, edit: true, ask: false },
      { role: 'member', e: orphan, edit: true, ask: false },
      { role: 'member', e: other, edit: false, ask: true },
      { role: 'observer', e: own, edit: false, ask: false },
      { role: 'observer', e: other, edit: false, ask: true },
    ];
    for (const c of cases) {
      expect(canEdit(c.e, c.role, 'me'), `${c.role} edit`).toBe(c.edit);
      expect(canAskFix(c.e, c.role, 'me'), `${c.role} ask`).toBe(c.ask);
    }
  });

  it('reassigns only in a live team workspace', () => {
    const team = { id: 'w', name: 'T', is_personal: false, is_default: false, role: 'owner', color: null, archived_at: null, settings: null, updated_at: null };
    expect(canReassign(other, 'owner', team)).toBe(true);
    expect(canReassign(other, 'owner', { ...team, archived_at: '2025-01-01T00:00:00Z' })).toBe(false);
    expect(canReassign(other, 'owner', { ...team, is_personal: true })).toBe(false);
    expect(canReassign(orphan, 'owner', team)).toBe(false);
  });

  it('lists performers once each, in entry order', () => {
    expect(performersOf([other, own, entry({ created_by: 'you' }), orphan])).toEqual(['you', 'me']);
  });
});
