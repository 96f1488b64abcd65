// The timer bar's model: elapsed time read from the start, the long-timer notice, start arguments and bar edits.
import type { StartTimerFields } from '../api/commands';
import type { Id, TimeEntry, UserSettings } from '../api/types';
import { parseNumber } from '../format/time';

export type BarState = {
  task: string;
  description: string;
  showDescription: boolean;
  clientId: string;
  projectId: string;
  tagIds: Id[];
  billable: boolean;
  rate: string;
  billingMode: string;
};

const settingsMode = (userSettings: Pick<UserSettings, 'billing_mode'> | null | undefined) =>
  userSettings?.billing_mode || 'hourly';

export function clearedBar(userSettings: Pick<UserSettings, 'billing_mode'> | null | undefined): BarState {
  return {
    task: '',
    description: '',
    showDescription: false,
    clientId: '',
    projectId: '',
    tagIds: [],
    billable: false,
    rate: '',
    billingMode: settingsMode(userSettings),
  };
}

export function barFromEntry(entry: TimeEntry, userSettings: Pick<UserSettings, 'billing_mode'> | null | undefined): BarState {
  const description = entry.description ?? '';
  return {
    task: entry.task ?? '',
    description,
    showDescription: description.trim() !== '',
    clientId: entry.client_ref_id ?? '',
    projectId: entry.project_id ?? '',
    tagIds: [...(entry.tags ?? [])],
    billable: !!entry.is_billable,
    rate: entry.billable_rate === null || entry.billable_rate === undefined ? '' : String(entry.billable_rate),
    billingMode: entry.billing_mode || settingsMode(userSettings),
  };
}

/**
 * Whole seconds since the start, read from the clock every time: a hidden window or a throttled
 * timer then never shows less than the time that really passed.
 */
export function elapsedSeconds(startInstant: string | null | undefined, now: number): number {
  const start = startInstant ? new Date(startInstant).getTime() : Number.NaN;
  if (!Number.isFinite(start)) return 0;
  return Math.max(0, Math.floor((now - start) / 1000));
}

/** Due once per run, when the elapsed time (from the start) reaches the configured minutes; 0 is off. */
export function longTimerDue(elapsed: number, minutes: number | null | undefined, alreadySent: boolean): boolean {
  const limit = Number(minutes ?? 0);
  return !alreadySent && Number.isFinite(limit) && limit > 0 && elapsed >= limit * 60;
}

/** The notice's hours: the minutes over 60, halves up. */
export function longTimerHours(minutes: number): number {
  return Math.floor(minutes / 60 + 0.5);
}

const orNull = (text: string) => (text === '' ? null : text);

export function startFromBar(bar: BarState, userId: Id, currency: string | null | undefined): StartTimerFields {
  const description = bar.description.trim();
  return {
    userId,
    task: bar.task.trim(),
    description: description === '' ? null : description,
    projectId: orNull(bar.projectId),
    clientRefId: orNull(bar.clientId),
    tagIds: [...bar.tagIds],
    billable: bar.billable,
    billableRate: parseNumber(bar.rate),
    billingMode: bar.billable ? bar.billingMode : null,
    currency: currency ?? null,
    continuedFromId: null,
  };
}

/** Continuing keeps the entry's references; another member's entry is named as the origin. */
export function startFromEntry(entry: TimeEntry, userId: Id, currency: string | null | undefined): StartTimerFields {
  return {
    userId,
    task: (entry.task ?? '').trim(),
    description: entry.description ?? null,
    projectId: entry.project_id ?? null,
    clientRefId: entry.client_ref_id ?? null,
    tagIds: [...(entry.tags ?? [])],
    billable: !!entry.is_billable,
    billableRate: entry.billable_rate ?? null,
    billingMode: entry.billing_mode ?? null,
    currency: currency ?? null,
    continuedFromId: entry.created_by && entry.created_by !== userId ? entry.id : null,
  };
}

const tagSetKey = (ids: readonly Id[] | null | undefined) => [...(ids ?? [])].sort().join(',');

/** What the bar changed on the running entry, or null when nothing differs. */
export function barEdits(bar: BarState, entry: TimeEntry): { entry: TimeEntry; tagsChanged: boolean } | null {
  const task = bar.task.trim() || entry.task;
  const trimmedDescription = bar.description.trim();
  const description = trimmedDescription === '' ? null : trimmedDescription;
  const projectId = orNull(bar.projectId);
  const clientId = orNull(bar.clientId);
  const rate = parseNumber(bar.rate);
  const tagsChanged = tagSetKey(bar.tagIds) !== tagSetKey(entry.tags);
  const changed =
    task !== entry.task ||
    description !== (entry.description ?? null) ||
    projectId !== (entry.project_id ?? null) ||
    clientId !== (entry.client_ref_id ?? null) ||
    bar.billable !== !!entry.is_billable ||
    rate !== (entry.billable_rate ?? null) ||
    tagsChanged;
  if (!changed) return null;
  return {
    entry: {
      ...entry,
      task,
      description,
      project_id: projectId,
      client_ref_id: clientId,
      is_billable: bar.billable,
      billable_rate: rate,
      billing_mode: bar.billable ? (bar.billingMode as TimeEntry['billing_mode']) : entry.billing_mode,
      tags: [...bar.tagIds],
    },
    tagsChanged,
  };
}

/** Instants the view sends: UTC with milliseconds and Z. */
export const instantText = (ms: number) => new Date(ms).toISOString();

/** A collision choice ends every other timer at the later of its start and the last pull. */
export function collisionEnd(entry: Pick<TimeEntry, 'start_time'>, lastPull: string | null | undefined, now: number): string {
  const cut = lastPull ? new Date(lastPull).getTime() : Number.NaN;
  const cutoff = Number.isFinite(cut) ? cut : now;
  const start = new Date(entry.start_time).getTime();
  return instantText(Number.isFinite(start) ? Math.max(start, cutoff) : cutoff);
}
