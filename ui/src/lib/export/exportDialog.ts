// The export dialog's choices: formats, periods and columns, the saved preset read back member by
// member, the column order the user builds, and the suggested file name.
import type { Key } from '../i18n';

export const EXPORT_FORMATS = [
  { value: 'toggl_csv', label: 'Toggl CSV', extension: 'csv' },
  { value: 'xlsx', label: 'Excel (XLSX)', extension: 'xlsx' },
  { value: 'pdf', label: 'PDF', extension: 'pdf' },
] as const;

export type ExportFormat = (typeof EXPORT_FORMATS)[number]['value'];

export const EXPORT_PERIODS = [
  { value: 'today', key: 'period.today' },
  { value: 'yesterday', key: 'period.yesterday' },
  { value: 'this_week', key: 'period.this_week' },
  { value: 'last_week', key: 'period.last_week' },
  { value: 'this_month', key: 'period.this_month' },
  { value: 'last_month', key: 'period.last_month' },
  { value: 'this_year', key: 'period.this_year' },
  { value: 'last_year', key: 'period.last_year' },
  { value: 'all', key: 'period.all' },
  { value: 'custom', key: 'period.custom' },
] as const;

export const EXPORT_COLUMNS = [
  'user',
  'email',
  'client',
  'project',
  'task',
  'description',
  'billable',
  'payment',
  'start_date',
  'start_time',
  'end_date',
  'end_time',
  'duration',
  'tags',
] as const;

export type ExportColumn = (typeof EXPORT_COLUMNS)[number];

export const columnLabelKey = (column: ExportColumn): Key => `export.col_${column}`;

export interface ExportChoices {
  format: ExportFormat;
  preset: string;
  startDate: string;
  endDate: string;
  columns: string[];
  clients: string[];
  projects: string[];
  tags: string[];
  members: string[];
}

export const defaultChoices = (): ExportChoices => ({
  format: 'toggl_csv',
  preset: 'all',
  startDate: '',
  endDate: '',
  columns: [...EXPORT_COLUMNS],
  clients: [],
  projects: [],
  tags: [],
  members: [],
});

const isTextList = (value: unknown): value is string[] => Array.isArray(value) && value.every((item) => typeof item === 'string');

/** The saved columns and preset over the defaults; each member is taken only when valid. */
export function choicesFromConfig(columns: unknown, presetText: unknown): ExportChoices {
  const choices = defaultChoices();
  if (isTextList(columns) && columns.length > 0) choices.columns = [...columns];
  if (typeof presetText !== 'string' || presetText === '') return choices;
  let preset: unknown;
  try {
    preset = JSON.parse(presetText);
  } catch {
    return choices;
  }
  if (!preset || typeof preset !== 'object' || Array.isArray(preset)) return choices;
  const saved = preset as Record<string, unknown>;
  if (EXPORT_FORMATS.some((format) => format.value === saved.format)) choices.format = saved.format as ExportFormat;
  if (EXPORT_PERIODS.some((period) => period.value === saved.preset)) choices.preset = saved.preset as string;
  if (typeof saved.startDate === 'string') choices.startDate = saved.startDate;
  if (typeof saved.endDate === 'string') choices.endDate = saved.endDate;
  for (const key of ['clients', 'projects', 'tags', 'members'] as const) {
    const list = saved[key];
    if (isTextList(list)) choices[key] = [...list];
  }
  return choices;
}

/** The ids each filter can offer now, by filter. */
export type KnownIds = Record<'clients' | 'projects' | 'tags' | 'members', readonly string[]>;

/**
 * Saved filter ids the dialog can no longer offer (a deleted client, project or tag, a member gone) are dropped:
 * kept, they would count in "Filters (n)" with nothing ticked and leave every export empty.
 */
export function pruneChoices(choices: ExportChoices, known: KnownIds): ExportChoices {
  let changed = false;
  const next = { ...choices };
  for (const key of ['clients', 'projects', 'tags', 'members'] as const) {
    const offered = new Set(known[key]);
    const kept = choices[key].filter((id) => offered.has(id));
    if (kept.length !== choices[key].length) {
      next[key] = kept;
      changed = true;
    }
  }
  return changed ? next : choices;
}

/** The JSON text of `export_preset`. */
export function presetText(choices: ExportChoices): string {
  const { format, preset, startDate, endDate, clients, projects, tags, members } = choices;
  return JSON.stringify({ format, preset, startDate, endDate, clients, projects, tags, members });
}

/** Unchecking removes the column; checking appends it, so the list is the order the user chose. */
export function toggleColumn(columns: readonly string[], column: string, on: boolean): string[] {
  const rest = columns.filter((other) => other !== column);
  return on ? [...rest, column] : rest;
}

/** The message key of the first choice that blocks the export, or null. */
export function exportProblem(choices: ExportChoices): Key | null {
  if (choices.preset === 'custom' && (!choices.startDate || !choices.endDate)) return 'export.err_dates';
  if (choices.format !== 'toggl_csv' && choices.columns.length === 0) return 'export.err_columns';
  return null;
}

export function formatOf(value: string) {
  return EXPORT_FORMATS.find((format) => format.value === value) ?? EXPORT_FORMATS[0];
}

export function suggestedName(label: string, format: string): string {
  return `tallyhour_${label}.${formatOf(format).extension}`;
}

/** Every id of a column selected, or none when all are selected already. */
export function toggleAllIds(selected: readonly string[], all: readonly string[]): string[] {
  return all.length > 0 && all.every((id) => selected.includes(id)) ? [] : [...all];
}
