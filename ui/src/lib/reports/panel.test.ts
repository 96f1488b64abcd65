// The reports panel's rules: reading the stored preset, its text, sections, filters, folding, sorting, the guard.
import { describe, expect, it } from 'vitest';
import { dictionaries, setLanguage } from '../i18n';
import {
  ALL_SECTIONS, BAR_CHOICES, CARDS, defaultPreset, filterCount, foldRows, nextSort, parsePreset, periodDates, periodReady, presetText, reportQuery, RequestGuard, saveKey,
  CHART_SECTIONS, sectionsOfFormat, sectionTicked, sortRows, TABLE_SECTIONS, toggleAll, toggleSection,
} from './panel';

describe('stored preset', () => {
  const base = defaultPreset();

  it.each([
    ['an empty text', '', {}],
    ['text that does not parse', '{"preset":', {}],
    ['a list at the top', '["this_month"]', {}],
    ['texts as they are', '{"preset":"this_month","startDate":"2026-01-01","grouping":"week","metric":"payment"}', { preset: 'this_month', startDate: '2026-01-01', grouping: 'week', metric: 'payment' }],
    ['a text of the wrong type', '{"preset":5,"calStart":null}', {}],
    ['enumerated values', '{"calColorBy":"project","calYearMode":"weeks","pieDim":"task"}', { calColorBy: 'project', calYearMode: 'weeks', pieDim: 'task' }],
    ['unknown enumerated values', '{"calColorBy":"tag","calYearMode":"days","pieDim":"tag"}', {}],
    ['a boolean only as boolean', '{"showFilters":"true"}', {}],
    ['showFilters', '{"showFilters":true}', { showFilters: true }],
    ['a threshold above 100', '{"pieThreshold":150}', { pieThreshold: 100 }],
    ['a threshold below 0', '{"pieThreshold":-3}', { pieThreshold: 0 }],
    ['a threshold rounded', '{"pieThreshold":42.6}', { pieThreshold: 43 }],
    ['a threshold as text', '{"pieThreshold":"50"}', {}],
    ['a tab that names no tab', '{"reportTab":"pies"}', {}],
    ['a known tab', '{"reportTab":"profit"}', { reportTab: 'profit' }],
    ['lists', '{"clients":["c1","__none__"],"sections":["kpi"],"tags":[1,"t1"]}', { clients: ['c1', '__none__'], sections: ['kpi'], tags: ['t1'] }],
    ['a list that is no list', '{"projects":"p1"}', {}],
  ])('%s', (_, text, changed) => {
    expect(parsePreset(text)).toEqual({ ...base, ...changed });
  });

  it('writes the keys in their fixed order and reads its own text back', () => {
    const p = { ...base, preset: 'custom', startDate: '2026-01-01', endDate: '2026-01-31', members: ['u2'] };
    const text = presetText(p);
    expect(Object.keys(JSON.parse(text))).toEqual([
      'preset', 'startDate', 'endDate', 'grouping', 'metric', 'calPreset', 'calStart', 'calEnd', 'calColorBy', 'calYearMode',
      'showFilters', 'reportTab', 'pieDim', 'pieThreshold', 'clients', 'projects', 'tags', 'members', 'sections',
    ]);
    expect(parsePreset(text)).toEqual(p);
  });

  it('leaves the sections out of what schedules a save', () => {
    expect(saveKey({ ...base, sections: ['kpi'] })).toBe(saveKey(base));
    expect(saveKey({ ...base, tags: ['t'] })).not.toBe(saveKey(base));
  });
});

describe('sections', () => {
  it('ticks all for an empty selection; unticking the only one ticks all again', () => {
    expect(sectionTicked([], 'table_detail')).toBe(true);
    const one = toggleSection([], 'kpi');
    expect(one.length).toBe(16);
    expect(sectionTicked(one, 'kpi')).toBe(false);
    expect(toggleSection(one, 'kpi')).toEqual([]);
    expect(toggleSection(['kpi'], 'kpi')).toEqual([]);
    expect(toggleSection(['kpi'], 'chart_trend')).toEqual(['kpi', 'chart_trend']);
    expect(ALL_SECTIONS.length).toBe(17);
  });
});

describe('filters and period', () => {
  it('counts "No client" like an id and never members', () => {
    expect(filterCount({ clients: ['__none__', 'c1'], projects: [], tags: ['t1'] })).toBe(3);
    expect(filterCount({ ...defaultPreset(), members: ['u1'] } as ReturnType<typeof defaultPreset>)).toBe(0);
  });

  it('selects all or clears a full list', () => {
    expect(toggleAll(['a'], ['a', 'b'])).toEqual(['a', 'b']);
    expect(toggleAll(['a', 'b'], ['a', 'b'])).toEqual([]);
  });

  it.each([
    ['custom', '2026-01-01', '', false, ['2026-01-01', null]],
    ['custom', '2026-01-01', '2026-01-31', true, ['2026-01-01', '2026-01-31']],
    ['this_month', '2026-01-01', '2026-01-31', true, [null, null]],
    ['all', '', '', true, [null, null]],
  ])('%s %s..%s ready %s', (preset, start, end, ready, dates) => {
    expect(periodReady(preset, start, end)).toBe(ready);
    expect(periodDates(preset, start, end)).toEqual(dates);
  });
});

describe('the question asked', () => {
  const p = {
    ...defaultPreset(),
    preset: 'custom', startDate: '2026-01-01', endDate: '2026-01-31', grouping: 'week',
    calPreset: 'this_year', calStart: '2025-01-01', calEnd: '2025-12-31',
    clients: ['c1'], tags: ['__none__'], members: ['m1'],
  };
  const filters = { clientIds: ['c1'], projectIds: [], tagIds: ['__none__'], memberIds: ['m1'] };

  it.each([
    ['the report: its period, dates and grouping', 'report', { preset: 'custom', startDate: '2026-01-01', endDate: '2026-01-31', grouping: 'week' }],
    ['the calendar: its own period by day, no dates unless custom', 'calendar', { preset: 'this_year', startDate: null, endDate: null, grouping: 'day' }],
  ] as const)('%s', (_, of, want) => {
    expect(reportQuery('u1', p, of)).toEqual({ userId: 'u1', ...want, ...filters });
  });

  it('holds copies of the filter lists', () => {
    const preset = { ...p, clients: ['c1'] };
    const query = reportQuery('u1', preset, 'report');
    preset.clients.push('c2');
    expect(query.clientIds).toEqual(['c1']);
  });
});

describe('folding the distribution', () => {
  const rows = [50, 30, 15, 4, 1].map((value, i) => ({ label: `r${i}`, value }));
  it.each([
    [99, ['r0', 'r1', 'r2', 'r3', 'Others'], 1],
    [0, ['r0', 'r1', 'r2', 'Others'], 5],
    [100, ['r0', 'r1', 'r2', 'r3', 'r4'], undefined],
  ])('at %i %% keeps %j', (threshold, labels, others) => {
    const folded = foldRows(rows, threshold, 'Others');
    expect(folded.map((r) => r.label)).toEqual(labels);
    if (others !== undefined) expect(folded[folded.length - 1]).toEqual({ label: 'Others', value: others, color: '#64748b' });
  });

  it('leaves rows of no value alone', () => {
    expect(foldRows([{ label: 'a', value: 0 }], 50, 'Others')).toEqual([{ label: 'a', value: 0 }]);
  });
});

describe('table sorting', () => {
  setLanguage('ru');
  const rows = [
    { label: 'ёлка', seconds: 5 },
    { label: 'Яблоко', seconds: 50 },
    { label: 'арбуз', seconds: 7 },
  ];

  it.each([
    [null, 'seconds', true, { key: 'seconds', dir: 'desc' }],
    [null, 'label', false, { key: 'label', dir: 'asc' }],
    [{ key: 'seconds', dir: 'desc' as const }, 'seconds', true, { key: 'seconds', dir: 'asc' }],
    [{ key: 'seconds', dir: 'desc' as const }, 'label', false, { key: 'label', dir: 'asc' }],
  ])('from %j a click on %s', (current, key, numeric, next) => expect(nextSort(current, key, numeric)).toEqual(next));

  it('compares numbers as numbers and texts by the language', () => {
    expect(sortRows(rows, { key: 'seconds', dir: 'desc' }).map((r) => r.seconds)).toEqual([50, 7, 5]);
    expect(sortRows(rows, { key: 'label', dir: 'asc' }).map((r) => r.label)).toEqual(['арбуз', 'ёлка', 'Яблоко']);
    expect(sortRows(rows, null)).toEqual(rows);
  });
});

describe('request guard', () => {
  it('lets only the newest request through, in whatever order answers come', () => {
    const guard = new RequestGuard();
    const first = guard.begin();
    const second = guard.begin();
    expect(guard.current(second)).toBe(true);
    expect(guard.current(first)).toBe(false);
    guard.cancel();
    expect(guard.current(second)).toBe(false);
  });
});

describe('choices and figures', () => {
  it('name every label, choice and card heading with a key both dictionaries hold', () => {
    const keys = [
      ...BAR_CHOICES.flatMap((choice) => [choice.label, ...choice.options.map((option) => option.key)]),
      ...CARDS.map(([, heading]) => heading),
    ];
    expect(keys).toHaveLength(3 + 10 + 4 + 2 + 4);
    expect(keys.filter((key) => !(key in dictionaries.ru) || !(key in dictionaries.en))).toEqual([]);
  });
});

it('offers each dashboard file only the sections it holds', () => {
  const ids = (format: 'pdf' | 'xlsx') => [...sectionsOfFormat(format, CHART_SECTIONS), ...sectionsOfFormat(format, TABLE_SECTIONS)].map(([id]) => id);
  expect(ids('pdf')).not.toContain('table_tasks');
  expect(ids('pdf')).not.toContain('table_detail');
  expect(ids('pdf')).toContain('chart_calendar');
  expect(ids('xlsx')).not.toContain('chart_trend');
  expect(ids('xlsx')).not.toContain('chart_calendar');
  expect(ids('xlsx')).toContain('table_detail');
});
