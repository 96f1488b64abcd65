// The reports panel's rules: its choices, the remembered preset, sections, filters, folding, tables and the request guard.
import type { ReportQuery } from '../api/types';
import { compareText, type Key } from '../i18n';
import { OTHER_COLOR } from './charts';

export const PERIODS = ['today', 'yesterday', 'this_week', 'last_week', 'this_month', 'last_month', 'this_year', 'last_year', 'all', 'custom'] as const;
export const GROUPINGS = ['day', 'week', 'month', 'year'] as const;
export const METRICS = ['time', 'payment'] as const;
/** The bar's drop-downs: the preset field each sets, its marker attribute, its label and its choices with their texts. */
export const BAR_CHOICES = [
  { field: 'preset', attr: 'data-th-period', label: 'export.period', options: PERIODS.map((value) => ({ value, key: `period.${value}` as const })) },
  { field: 'grouping', attr: 'data-th-grouping', label: 'sidebar.grouping', options: GROUPINGS.map((value) => ({ value, key: `grouping.${value}` as const })) },
  { field: 'metric', attr: 'data-th-metric', label: 'reports.metric', options: METRICS.map((value) => ({ value, key: `reports.metric_${value}` as const })) },
] as const;
/** The key figures in order: each card's name and its heading. */
export const CARDS = [
  ['total', 'reports.total_time'],
  ['payment', 'reports.total_payment'],
  ['entries', 'reports.entries'],
  ['average', 'reports.avg_per_day'],
] as const;
export const TABS = [
  { id: 'periods', key: 'reports.tab_periods' },
  { id: 'matrix', key: 'reports.tab_client_period' },
  { id: 'trend', key: 'reports.tab_dynamics' },
  { id: 'clients', key: 'reports.tab_clients' },
  { id: 'calendar', key: 'reports.tab_calendar' },
  { id: 'workload', key: 'reports.tab_workload' },
  { id: 'profit', key: 'reports.tab_profit' },
] as const;
export const PIE_DIMS = [
  { id: 'client', key: 'reports.dim_client', field: 'by_client' },
  { id: 'project', key: 'reports.dim_project', field: 'by_project' },
  { id: 'member', key: 'reports.dim_member', field: 'by_user' },
  { id: 'task', key: 'reports.dim_task', field: 'by_task' },
] as const;
export const CHART_SECTIONS = [
  ['chart_periods', 'reports.sec_periods'],
  ['chart_matrix', 'reports.sec_matrix'],
  ['chart_trend', 'reports.sec_trend'],
  ['chart_pie_clients', 'reports.sec_pie_clients'],
  ['chart_pie_projects', 'reports.sec_pie_projects'],
  ['chart_pie_users', 'reports.sec_pie_users'],
  ['chart_pie_tasks', 'reports.sec_pie_tasks'],
  ['chart_calendar', 'reports.sec_calendar'],
] as const;
export const TABLE_SECTIONS = [
  ['table_periods', 'reports.sec_table_periods'],
  ['table_clients', 'reports.sec_table_clients'],
  ['table_projects', 'reports.sec_table_projects'],
  ['table_users', 'reports.sec_table_users'],
  ['table_tasks', 'reports.sec_table_tasks'],
  ['table_tags', 'reports.sec_table_tags'],
  ['table_workload', 'reports.sec_table_workload'],
  ['table_detail', 'reports.sec_table_detail'],
] as const;
export const ALL_SECTIONS: string[] = ['kpi', ...CHART_SECTIONS.map((s) => s[0]), ...TABLE_SECTIONS.map((s) => s[0])];

// What each dashboard file leaves out whatever is ticked: the PDF draws no task or detail table, the
// workbook no trend line or calendar.
const IGNORED_SECTIONS: Record<'pdf' | 'xlsx', readonly string[]> = {
  pdf: ['table_tasks', 'table_detail'],
  xlsx: ['chart_trend', 'chart_calendar'],
};

/** The sections of `list` that the dashboard file of `format` can hold: the others are not offered. */
export function sectionsOfFormat(format: 'pdf' | 'xlsx', list: readonly (readonly [string, Key])[]): (readonly [string, Key])[] {
  return list.filter(([id]) => !IGNORED_SECTIONS[format].includes(id));
}

export type TabId = (typeof TABS)[number]['id'];
export type PieDim = (typeof PIE_DIMS)[number]['id'];

/** Everything the panel remembers, in the order of its stored JSON text. */
export type ReportPreset = {
  preset: string;
  startDate: string;
  endDate: string;
  grouping: string;
  metric: string;
  calPreset: string;
  calStart: string;
  calEnd: string;
  calColorBy: 'client' | 'project';
  calYearMode: 'months' | 'weeks';
  showFilters: boolean;
  reportTab: TabId;
  pieDim: PieDim;
  pieThreshold: number;
  clients: string[];
  projects: string[];
  tags: string[];
  members: string[];
  sections: string[];
};

export const defaultPreset = (): ReportPreset => ({
  preset: 'all',
  startDate: '',
  endDate: '',
  grouping: 'day',
  metric: 'time',
  calPreset: 'this_year',
  calStart: '',
  calEnd: '',
  calColorBy: 'client',
  calYearMode: 'months',
  showFilters: false,
  reportTab: 'periods',
  pieDim: 'client',
  pieThreshold: 99,
  clients: [],
  projects: [],
  tags: [],
  members: [],
  sections: [],
});

const TEXT_KEYS = ['preset', 'startDate', 'endDate', 'grouping', 'metric', 'calPreset', 'calStart', 'calEnd'] as const;
const LIST_KEYS = ['clients', 'projects', 'tags', 'members', 'sections'] as const;

/** The stored text over the defaults: each key only when it has the right type; bad JSON changes nothing. */
export function parsePreset(text: string | null | undefined, base: ReportPreset = defaultPreset()): ReportPreset {
  const out: ReportPreset = { ...base };
  if (!text) return out;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return out;
  }
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out;
  const o = raw as Record<string, unknown>;
  for (const key of TEXT_KEYS) if (typeof o[key] === 'string') out[key] = o[key] as string;
  if (o.calColorBy === 'client' || o.calColorBy === 'project') out.calColorBy = o.calColorBy;
  if (o.calYearMode === 'months' || o.calYearMode === 'weeks') out.calYearMode = o.calYearMode;
  if (PIE_DIMS.some((d) => d.id === o.pieDim)) out.pieDim = o.pieDim as PieDim;
  if (typeof o.showFilters === 'boolean') out.showFilters = o.showFilters;
  if (typeof o.pieThreshold === 'number' && Number.isFinite(o.pieThreshold)) out.pieThreshold = Math.min(100, Math.max(0, Math.round(o.pieThreshold)));
  if (TABS.some((tab) => tab.id === o.reportTab)) out.reportTab = o.reportTab as TabId;
  // Lists keep only their texts; a stray number inside is no id.
  for (const key of LIST_KEYS) if (Array.isArray(o[key])) out[key] = (o[key] as unknown[]).filter((v): v is string => typeof v === 'string');
  return out;
}

export function presetText(p: ReportPreset): string {
  const ordered: ReportPreset = {
    preset: p.preset, startDate: p.startDate, endDate: p.endDate, grouping: p.grouping, metric: p.metric,
    calPreset: p.calPreset, calStart: p.calStart, calEnd: p.calEnd, calColorBy: p.calColorBy, calYearMode: p.calYearMode,
    showFilters: p.showFilters, reportTab: p.reportTab, pieDim: p.pieDim, pieThreshold: p.pieThreshold,
    clients: [...p.clients], projects: [...p.projects], tags: [...p.tags], members: [...p.members], sections: [...p.sections],
  };
  return JSON.stringify(ordered);
}

/** The part of the preset whose change schedules a save: all of it but the sections. */
export const saveKey = (p: ReportPreset) => presetText({ ...p, sections: [] });

export const sectionTicked = (selection: readonly string[], id: string) => selection.length === 0 || selection.includes(id);

/** Toggling starts from all sections when none are chosen; holding all again stores the empty list. */
export function toggleSection(selection: readonly string[], id: string): string[] {
  const from = selection.length === 0 ? [...ALL_SECTIONS] : [...selection];
  const next = from.includes(id) ? from.filter((s) => s !== id) : [...from, id];
  return ALL_SECTIONS.every((s) => next.includes(s)) ? [] : next;
}

/** The count in the Filters button: clients, projects and tags, "without" included; members are not counted. */
export const filterCount = (p: Pick<ReportPreset, 'clients' | 'projects' | 'tags'>) => p.clients.length + p.projects.length + p.tags.length;

/** The "All" link: clears a full selection, else selects every item. */
export const toggleAll = (selection: readonly string[], items: readonly string[]) => (selection.length === items.length ? [] : [...items]);

export const toggleId = (selection: readonly string[], id: string) => (selection.includes(id) ? selection.filter((x) => x !== id) : [...selection, id]);

/** Dates go only with the preset "custom". */
export const periodDates = (preset: string, start: string, end: string): [string | null, string | null] =>
  preset === 'custom' ? [start || null, end || null] : [null, null];

/**
 * What the panel asks about: its own period with its grouping, or the calendar's period by day; both
 * under the panel's filters. The lists are copies, so a later change of the panel leaves the query as sent.
 */
export function reportQuery(userId: string, p: ReportPreset, of: 'report' | 'calendar'): ReportQuery {
  const report = of === 'report';
  const preset = report ? p.preset : p.calPreset;
  const [startDate, endDate] = report ? periodDates(p.preset, p.startDate, p.endDate) : periodDates(p.calPreset, p.calStart, p.calEnd);
  return {
    userId,
    preset,
    startDate,
    endDate,
    clientIds: [...p.clients],
    projectIds: [...p.projects],
    tagIds: [...p.tags],
    memberIds: [...p.members],
    grouping: report ? p.grouping : 'day',
  };
}

/** Nothing is asked for a custom period with an empty date. */
export const periodReady = (preset: string, start: string, end: string) => preset !== 'custom' || (start !== '' && end !== '');

export type FoldRow = { label: string; value: number; color?: string | null };

/** Rows in order until at least three are taken and they reach the threshold's share; the rest as "Others". */
export function foldRows(rows: readonly FoldRow[], thresholdPercent: number, othersLabel: string): FoldRow[] {
  const sum = rows.reduce((s, r) => s + r.value, 0);
  if (sum <= 0) return [...rows];
  const target = (thresholdPercent / 100) * sum;
  const kept: FoldRow[] = [];
  let taken = 0;
  let i = 0;
  for (; i < rows.length; i++) {
    if (kept.length >= 3 && taken >= target - 1e-9) break;
    kept.push(rows[i]);
    taken += rows[i].value;
  }
  const rest = rows.slice(i).reduce((s, r) => s + r.value, 0);
  if (rest > 0) kept.push({ label: othersLabel, value: rest, color: OTHER_COLOR });
  return kept;
}

export type SortState = { key: string; dir: 'asc' | 'desc' } | null;

/** Clicking the sorting column flips it; another column starts descending for numbers, ascending for labels. */
export function nextSort(current: SortState, key: string, numeric: boolean): SortState {
  if (current?.key === key) return { key, dir: current.dir === 'asc' ? 'desc' : 'asc' };
  return { key, dir: numeric ? 'desc' : 'asc' };
}

export function sortRows<T extends Record<string, unknown>>(rows: readonly T[], sort: SortState): T[] {
  if (!sort) return [...rows];
  const { key } = sort;
  const ascending = [...rows].sort((a, b) => {
    const x = a[key];
    const y = b[key];
    if (typeof x === 'number' && typeof y === 'number') return x - y;
    return compareText(String(x ?? ''), String(y ?? ''));
  });
  return sort.dir === 'desc' ? ascending.reverse() : ascending;
}

/**
 * Only the newest request may set what the panel shows: a slower, earlier answer is dropped, so the
 * report always matches the choices last made.
 */
export class RequestGuard {
  private issued = 0;
  begin(): number {
    return ++this.issued;
  }
  current(ticket: number): boolean {
    return ticket === this.issued;
  }
  /** Makes every answer under way stale (the panel went away or its question no longer holds). */
  cancel(): void {
    this.issued++;
  }
}
