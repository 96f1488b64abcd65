// The export dialog's saved choices, its column order and the checks before an export.
import { describe, expect, it } from 'vitest';
import { choicesFromConfig, defaultChoices, EXPORT_COLUMNS, exportProblem, presetText, suggestedName, toggleColumn } from './exportDialog';

describe('saved choices', () => {
  it('takes each valid member and keeps the default for the rest', () => {
    const text = JSON.stringify({ format: 'docx', preset: 'last_month', startDate: 5, endDate: '2026-01-31', clients: ['c1'], tags: 'x' });
    const choices = choicesFromConfig(['task', 'duration'], text);
    expect(choices.format).toBe('toggl_csv');
    expect(choices.preset).toBe('last_month');
    expect(choices.startDate).toBe('');
    expect(choices.endDate).toBe('2026-01-31');
    expect(choices.clients).toEqual(['c1']);
    expect(choices.tags).toEqual([]);
    expect(choices.columns).toEqual(['task', 'duration']);
  });

  it('falls back to the defaults on text that is no JSON object, and on an empty column list', () => {
    for (const text of ['not json', '[1,2]', 'null', '']) {
      expect(choicesFromConfig([], text)).toEqual(defaultChoices());
    }
  });

  it('round-trips through its own preset text', () => {
    const choices = { ...defaultChoices(), format: 'pdf' as const, preset: 'custom', startDate: '2026-01-01', endDate: '2026-01-31', members: ['m1'] };
    expect(choicesFromConfig(choices.columns, presetText(choices))).toEqual(choices);
  });
});

describe('columns and checks', () => {
  it('moves a column checked again to the end', () => {
    const without = toggleColumn(EXPORT_COLUMNS, 'client', false);
    expect(without).not.toContain('client');
    expect(toggleColumn(without, 'client', true).at(-1)).toBe('client');
  });

  it('blocks a custom period without both dates and a table format without columns, never Toggl CSV', () => {
    expect(exportProblem({ ...defaultChoices(), preset: 'custom', startDate: '2026-01-01' })).toBe('export.err_dates');
    expect(exportProblem({ ...defaultChoices(), format: 'xlsx', columns: [] })).toBe('export.err_columns');
    expect(exportProblem({ ...defaultChoices(), format: 'toggl_csv', columns: [] })).toBeNull();
  });

  it('suggests the name from the label and the format', () => {
    expect(suggestedName('2026-01-01_2026-01-31', 'xlsx')).toBe('tallyhour_2026-01-01_2026-01-31.xlsx');
    expect(suggestedName('all_2026-03-05', 'toggl_csv')).toBe('tallyhour_all_2026-03-05.csv');
  });
});
