// The entry list's model: filters, period groups, stacks of like entries, their totals and the row rights.
import type { Id, PricedEntry, TimeEntry, WorkspaceView } from '../api/types';
import { dateText } from '../format/time';
import { formatDate, translate } from '../i18n';
import { NONE_ID } from '../stores/state';

/** Joins the parts of stack and group keys; it never occurs in a task or an id. */
export const KEY_SEPARATOR = '\u0001';

export type ListEntry = TimeEntry & { payment?: number | null };

export type EntryFilters = {
  projectIds: readonly Id[];
  clientIds: readonly Id[];
  tagIds: readonly Id[];
  memberIds: readonly Id[];
};

export interface EntryStack<T extends ListEntry = PricedEntry> {
  key: string;
  task: string;
  description: string;
  projectId: string;
  clientId: string;
  tagIds: Id[];
  entries: T[];
  totalMs: number;
  payment: number;
  latest: number;
  archived: boolean;
  /** Set by the paged list, whose stacks carry only their newest entries: the whole stack's figures. */
  count?: number;
  range?: { start: number; end: number };
  performers?: Id[];
  /** Its entries with an open change request, those it does not carry included. */
  fixRequests?: number;
  /** Entries still running, whose time `totalMs` counts up to the instant `asOf`. */
  running?: number;
  asOf?: number;
}

export interface PeriodGroup<T extends ListEntry = PricedEntry> {
  key: string;
  label: string;
  totalMs: number;
  stacks: EntryStack<T>[];
}

const instantMs = (text: string | null | undefined): number => {
  if (!text) return Number.NaN;
  return new Date(text).getTime();
};

/** End (or now while it has none) minus start, never below 0; an unreadable start counts as 0. */
export function entryDurationMs(entry: Pick<TimeEntry, 'start_time' | 'end_time'>, now: number): number {
  const start = instantMs(entry.start_time);
  if (!Number.isFinite(start)) return 0;
  const endText = entry.end_time;
  const end = endText ? instantMs(endText) : now;
  if (!Number.isFinite(end)) return 0;
  return Math.max(0, end - start);
}

function admits(list: readonly Id[], value: Id | null | undefined): boolean {
  if (list.length === 0) return true;
  return value ? list.includes(value) : list.includes(NONE_ID);
}

function admitsTags(list: readonly Id[], entryTags: readonly Id[] | null | undefined): boolean {
  if (list.length === 0) return true;
  const own = entryTags ?? [];
  if (own.length === 0) return list.includes(NONE_ID);
  return own.some((id) => list.includes(id));
}

/** The sidebar's filters; archived entries still pass (the summary counts them). */
export function filterEntries<T extends ListEntry>(entries: readonly T[], filters: EntryFilters): T[] {
  return entries.filter(
    (entry) =>
      admits(filters.projectIds, entry.project_id) &&
      admits(filters.clientIds, entry.client_ref_id) &&
      admitsTags(filters.tagIds, entry.tags) &&
      admits(filters.memberIds, entry.created_by),
  );
}

/** The summary line: every filtered entry is counted, only those not archived are summed. */
export function summarize(filtered: readonly ListEntry[], now: number): { count: number; totalMs: number } {
  let totalMs = 0;
  for (const entry of filtered) if (!entry.archived) totalMs += entryDurationMs(entry, now);
  return { count: filtered.length, totalMs };
}

const sortedTagKey = (tagIds: readonly Id[] | null | undefined) => [...(tagIds ?? [])].sort().join(',');

/** Entries describing the same work share this key; the creator is not part of it. */
export function stackKey(entry: ListEntry): string {
  return [
    (entry.task ?? '').trim(),
    (entry.description ?? '').trim(),
    entry.project_id ?? '',
    entry.client_ref_id ?? '',
    sortedTagKey(entry.tags),
  ].join(KEY_SEPARATOR);
}

const pad2 = (n: number) => String(n).padStart(2, '0');
const isoDay = (d: Date) => `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;

/** Key and label of the period that holds the start, in the page's local time; weeks begin on Monday. */
export function periodOf(startInstant: string, grouping: string, dateFormat?: string | null): { key: string; label: string } {
  const date = new Date(startInstant);
  if (Number.isNaN(date.getTime())) return { key: '', label: '' };
  switch (grouping) {
    case 'year': {
      const year = String(date.getFullYear()).padStart(4, '0');
      return { key: year, label: year };
    }
    case 'month':
      return {
        key: `${String(date.getFullYear()).padStart(4, '0')}-${pad2(date.getMonth() + 1)}`,
        label: formatDate(date, { month: 'long', year: 'numeric' }),
      };
    case 'week': {
      const daysSinceMonday = (date.getDay() + 6) % 7;
      const monday = new Date(date.getFullYear(), date.getMonth(), date.getDate() - daysSinceMonday);
      return {
        key: isoDay(monday),
        label: translate('timer.week_of', { date: `${pad2(monday.getDate())}.${pad2(monday.getMonth() + 1)}` }),
      };
    }
    default:
      return { key: isoDay(date), label: dateText(date, dateFormat) };
  }
}

/** Groups newest first by first occurrence, stacks by latest start, entries by start; ties keep arrival order. */
export function buildGroups<T extends ListEntry>(
  entries: readonly T[],
  grouping: string,
  dateFormat: string | null | undefined,
  now: number,
): PeriodGroup<T>[] {
  const groups: PeriodGroup<T>[] = [];
  const groupByKey = new Map<string, { group: PeriodGroup<T>; stacks: Map<string, EntryStack<T>> }>();
  for (const entry of entries) {
    const period = periodOf(entry.start_time, grouping, dateFormat);
    let slot = groupByKey.get(period.key);
    if (!slot) {
      slot = { group: { key: period.key, label: period.label, totalMs: 0, stacks: [] }, stacks: new Map() };
      groupByKey.set(period.key, slot);
      groups.push(slot.group);
    }
    const own = stackKey(entry);
    let stack = slot.stacks.get(own);
    if (!stack) {
      stack = {
        key: period.key + KEY_SEPARATOR + own,
        task: entry.task ?? '',
        description: entry.description ?? '',
        projectId: entry.project_id ?? '',
        clientId: entry.client_ref_id ?? '',
        tagIds: [...(entry.tags ?? [])],
        entries: [],
        totalMs: 0,
        payment: 0,
        latest: Number.NEGATIVE_INFINITY,
        archived: false,
      };
      slot.stacks.set(own, stack);
      slot.group.stacks.push(stack);
    }
    stack.entries.push(entry);
    if (!entry.archived) {
      const duration = entryDurationMs(entry, now);
      slot.group.totalMs += duration;
      stack.totalMs += duration;
      stack.payment += entry.payment ?? 0;
    }
    const start = instantMs(entry.start_time);
    if (Number.isFinite(start) && start > stack.latest) stack.latest = start;
  }
  // Array.prototype.sort is stable, so equal values keep their order of arrival.
  for (const group of groups) {
    group.stacks.sort((a, b) => b.latest - a.latest);
    for (const stack of group.stacks) {
      stack.entries.sort((a, b) => (instantMs(b.start_time) || 0) - (instantMs(a.start_time) || 0));
      stack.archived = stack.entries.length > 0 && stack.entries.every((e) => e.archived);
    }
  }
  return groups;
}

/** How many of the top groups it takes to draw at least `rows` rows (each stack one row), all when fewer. */
export function groupsFilling(groups: readonly Pick<PeriodGroup<ListEntry>, 'stacks'>[], rows: number): number {
  let count = 0;
  let drawn = 0;
  while (count < groups.length && drawn < rows) {
    drawn += groups[count].stacks.length;
    count += 1;
  }
  return count;
}

/** Earliest start and latest end of a stack; a running entry contributes its start. */
export function stackRange(stack: EntryStack<ListEntry>): { start: number; end: number } {
  let start = Number.POSITIVE_INFINITY;
  let end = Number.NEGATIVE_INFINITY;
  for (const entry of stack.entries) {
    const s = instantMs(entry.start_time);
    if (Number.isFinite(s)) {
      start = Math.min(start, s);
      end = Math.max(end, s);
    }
    const e = instantMs(entry.end_time);
    if (Number.isFinite(e)) end = Math.max(end, e);
  }
  return { start, end };
}

/** Distinct creators in entry order. */
export function performersOf(entries: readonly ListEntry[]): Id[] {
  const seen: Id[] = [];
  for (const entry of entries) if (entry.created_by && !seen.includes(entry.created_by)) seen.push(entry.created_by);
  return seen;
}

// Rights of the signed-in user on a row; the role is "owner" when there is no workspace.

export function canEdit(entry: ListEntry, role: string, userId: Id | null | undefined): boolean {
  if (role === 'owner') return true;
  if (role === 'observer') return false;
  return !entry.created_by || entry.created_by === userId;
}

export function canAskFix(entry: ListEntry, role: string, userId: Id | null | undefined): boolean {
  return (role === 'member' || role === 'observer') && !!entry.created_by && entry.created_by !== userId;
}

export function canSettleFix(entry: ListEntry, role: string): boolean {
  return role === 'owner' && entry.fix_requested;
}

export function canWithdrawFix(entry: ListEntry, userId: Id | null | undefined): boolean {
  return entry.fix_requested && !!userId && entry.fix_requested_by === userId;
}

export function canReassign(entry: ListEntry, role: string, workspace: WorkspaceView | null | undefined): boolean {
  return role === 'owner' && !!workspace && !workspace.archived_at && !workspace.is_personal && !!entry.created_by;
}

/** The user's running entry: the known running id, or running and created by the user (or by nobody). */
export function isOwnRunning(entry: ListEntry, runningId: Id | null | undefined, userId: Id | null | undefined): boolean {
  if (runningId && entry.id === runningId) return true;
  return entry.is_running && (!entry.created_by || entry.created_by === userId);
}

export function isRunningElsewhere(entry: ListEntry, runningId: Id | null | undefined, userId: Id | null | undefined): boolean {
  return entry.is_running && entry.id !== runningId && !!entry.created_by && entry.created_by !== userId;
}
