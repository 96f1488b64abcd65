// The paged entry list: the query the store answers, its stacks as the rows draw them, and the layout
// that places a window of rows in a scroll area as tall as the whole list.
import { get } from 'svelte/store';
import type { EntryView, EntryViewQuery, Id, PricedEntry, ViewGroup, ViewStack } from '../api/types';
import { dateText } from '../format/time';
import { formatDate, translate } from '../i18n';
import { filterClientIds, filterMemberIds, filterProjectIds, filterTagIds, grouping, periodFilter, showArchivedTasks } from '../stores/state';

/** Stacks per request: a few screens of rows. */
export const PAGE_STACKS = 60;

/** The zone the page groups days in, which the store is told. */
export function pageTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

/** The query of one page of the list as the stores stand. */
export function entryViewQuery(userId: Id, page: number, focusEntryId: Id | null = null, openStacks: string[] = []): EntryViewQuery {
  return {
    userId,
    preset: get(periodFilter),
    clientIds: [...get(filterClientIds)],
    projectIds: [...get(filterProjectIds)],
    tagIds: [...get(filterTagIds)],
    memberIds: [...get(filterMemberIds)],
    archived: get(showArchivedTasks),
    grouping: get(grouping),
    timeZone: pageTimeZone(),
    offset: page * PAGE_STACKS,
    limit: PAGE_STACKS,
    focusEntryId,
    openStacks,
  };
}

/** What tells two queries of the same list apart; the page is not part of it. */
export function listKey(query: EntryViewQuery): string {
  const { offset: _offset, limit: _limit, focusEntryId: _focus, openStacks: _open, ...rest } = query;
  return JSON.stringify(rest);
}

/** A stack of the store's answer as the rows draw it; `count` may exceed the entries it carries. */
export type ShownStack = {
  key: string;
  task: string;
  description: string;
  projectId: string;
  clientId: string;
  tagIds: Id[];
  entries: PricedEntry[];
  totalMs: number;
  payment: number;
  latest: number;
  archived: boolean;
  count: number;
  /** Earliest start and latest end of the whole stack, epoch ms. */
  range: { start: number; end: number };
  performers: Id[];
  /** Its entries with an open change request, those it does not carry included. */
  fixRequests: number;
  /** Entries still running, whose time `totalMs` counts up to the instant `asOf`. */
  running: number;
  asOf: number;
};

export function shownStack(stack: ViewStack, asOf: number): ShownStack {
  const first = stack.entries[0];
  return {
    key: stack.key,
    task: first?.task ?? '',
    description: first?.description ?? '',
    projectId: first?.project_id ?? '',
    clientId: first?.client_ref_id ?? '',
    tagIds: [...(first?.tags ?? [])],
    entries: stack.entries,
    totalMs: stack.total_ms,
    payment: stack.payment,
    latest: stack.latest ?? Number.NEGATIVE_INFINITY,
    archived: stack.archived,
    count: stack.count,
    range: { start: stack.start ?? Number.NaN, end: stack.end ?? Number.NaN },
    performers: stack.performers,
    fixRequests: stack.fix_requests ?? 0,
    running: stack.running,
    asOf,
  };
}

/** A total of the store's answer as it stands `now`: its running entries have gone on since. */
export function totalNow(totalMs: number, running: number, asOf: number, now: number): number {
  return totalMs + running * Math.max(0, now - asOf);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The label of a period key ("YYYY-MM-DD" for days and weeks' Mondays, "YYYY-MM", "YYYY"). */
export function periodLabel(key: string, groupingName: string, dateFormat?: string | null): string {
  const [year, month, day] = key.split('-').map(Number);
  if (!key || !Number.isFinite(year)) return '';
  switch (groupingName) {
    case 'year':
      return key;
    case 'month':
      return formatDate(new Date(year, (month || 1) - 1, 1), { month: 'long', year: 'numeric' });
    case 'week':
      return translate('timer.week_of', { date: `${pad2(day)}.${pad2(month)}` });
    default:
      return dateText(new Date(year, month - 1, day), dateFormat);
  }
}

/** Heights the layout places rows by, measured from drawn rows (CSS pixels). */
export type RowMetrics = { row: number; head: number; gap: number };
export const DEFAULT_METRICS: RowMetrics = { row: 51, head: 30, gap: 12 };

/** Where each group starts, in stacks and in pixels, for a list of `groups`. */
export class ListLayout {
  readonly firstStack: number[] = [];
  readonly total: number;

  constructor(
    readonly groups: readonly ViewGroup[],
    readonly metrics: RowMetrics,
  ) {
    let stacks = 0;
    for (const group of groups) {
      this.firstStack.push(stacks);
      stacks += group.stacks;
    }
    this.total = stacks;
  }

  groupTop(index: number): number {
    const { row, head, gap } = this.metrics;
    return this.firstStack[index] * row + index * (head + gap);
  }

  groupHeight(index: number): number {
    return this.metrics.head + this.groups[index].stacks * this.metrics.row;
  }

  height(): number {
    return this.groups.length === 0 ? 0 : this.groupTop(this.groups.length - 1) + this.groupHeight(this.groups.length - 1);
  }

  /** The group that holds the pixel `y` (the last one before it when it falls in a gap). */
  groupAt(y: number): number {
    let low = 0;
    let high = this.groups.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.groupTop(middle) <= y) low = middle;
      else high = middle - 1;
    }
    return low;
  }

  /** The first stack whose row reaches below `y`. */
  stackAt(y: number): number {
    if (this.groups.length === 0) return 0;
    const group = this.groupAt(Math.max(0, y));
    const inside = Math.floor((y - this.groupTop(group) - this.metrics.head) / this.metrics.row);
    const within = Math.min(Math.max(0, inside), Math.max(0, this.groups[group].stacks - 1));
    return this.firstStack[group] + within;
  }

  /** The group of a stack index. */
  groupOf(stack: number): number {
    let low = 0;
    let high = this.groups.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.firstStack[middle] <= stack) low = middle;
      else high = middle - 1;
    }
    return low;
  }

  /** The pixel at which a stack's row starts. */
  stackTop(stack: number): number {
    const group = this.groupOf(stack);
    return this.groupTop(group) + this.metrics.head + (stack - this.firstStack[group]) * this.metrics.row;
  }
}

/** The pages that hold stacks `first` to `last` (both included). */
export function pagesOf(first: number, last: number): number[] {
  const pages: number[] = [];
  for (let page = Math.floor(Math.max(0, first) / PAGE_STACKS); page <= Math.floor(Math.max(0, last) / PAGE_STACKS); page++) {
    pages.push(page);
  }
  return pages;
}

/** One section of the drawn window: a group's head, the space of its rows above and below, and its rows. */
export type WindowSection = {
  group: ViewGroup;
  index: number;
  above: number;
  below: number;
  stacks: ShownStack[];
};

/**
 * The sections that draw stacks `first` to `last` of the list from the pages held (a stack whose
 * page has not come keeps its space), and the space above and below them.
 */
export function windowSections(
  layout: ListLayout,
  pages: ReadonlyMap<number, ShownStack[]>,
  first: number,
  last: number,
): { top: number; bottom: number; sections: WindowSection[] } {
  if (layout.total === 0) return { top: 0, bottom: 0, sections: [] };
  const from = Math.max(0, Math.min(first, layout.total - 1));
  const to = Math.max(from, Math.min(last, layout.total - 1));
  const firstGroup = layout.groupOf(from);
  const lastGroup = layout.groupOf(to);
  const sections: WindowSection[] = [];
  for (let g = firstGroup; g <= lastGroup; g++) {
    const start = Math.max(from, layout.firstStack[g]);
    const end = Math.min(to, layout.firstStack[g] + layout.groups[g].stacks - 1);
    const stacks: ShownStack[] = [];
    let missing = 0;
    for (let i = start; i <= end; i++) {
      const page = pages.get(Math.floor(i / PAGE_STACKS));
      const stack = page?.[i % PAGE_STACKS];
      if (stack) stacks.push(stack);
      else missing += 1;
    }
    sections.push({
      group: layout.groups[g],
      index: g,
      above: (start - layout.firstStack[g]) * layout.metrics.row,
      below: (layout.firstStack[g] + layout.groups[g].stacks - 1 - end + missing) * layout.metrics.row,
      stacks,
    });
  }
  const top = layout.groupTop(firstGroup);
  const lastBottom = layout.groupTop(lastGroup) + layout.groupHeight(lastGroup);
  const bottom = lastGroup === layout.groups.length - 1 ? 0 : layout.height() - lastBottom - layout.metrics.gap;
  return { top, bottom: Math.max(0, bottom), sections };
}

/** An answer's stacks as the rows draw them. */
export function pageOf(view: EntryView): ShownStack[] {
  return view.stacks.map((stack) => shownStack(stack, view.as_of));
}
