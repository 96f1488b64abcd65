// The entry editor's and the stack dialog's model: working copy, duration, checks and the records they send.
import type { Id, TimeEntry, UserSettings } from '../api/types';
import { formatDuration, instantFromLocalInput, parseDuration, parseNumber, toLocalInputValue } from '../format/time';
import type { Key } from '../i18n';

export type EditorCopy = {
  task: string;
  description: string;
  projectId: string;
  clientId: string;
  tagIds: Id[];
  startText: string;
  endText: string;
  billable: boolean;
  archived: boolean;
  rate: string;
  billingMode: string;
};

type ModeSettings = Pick<UserSettings, 'billing_mode'> | null | undefined;

const rateText = (rate: number | null | undefined) => (rate === null || rate === undefined ? '' : String(rate));

export function editorCopy(entry: TimeEntry, entryTags: readonly Id[], userSettings: ModeSettings): EditorCopy {
  return {
    task: entry.task ?? '',
    description: entry.description ?? '',
    projectId: entry.project_id ?? '',
    clientId: entry.client_ref_id ?? '',
    tagIds: [...entryTags],
    startText: toLocalInputValue(entry.start_time),
    endText: toLocalInputValue(entry.end_time),
    billable: !!entry.is_billable,
    archived: !!entry.archived,
    rate: rateText(entry.billable_rate),
    billingMode: entry.billing_mode || userSettings?.billing_mode || 'hourly',
  };
}

const localMs = (text: string): number | null => {
  const instant = instantFromLocalInput(text);
  return instant === null ? null : new Date(instant).getTime();
};

/** End minus start; an empty end is "now" at the moment of asking; an unreadable start gives 0. */
export function shownDurationMs(startText: string, endText: string, now: number): number {
  const start = localMs(startText);
  if (start === null) return 0;
  const end = endText.trim() === '' ? now : localMs(endText);
  if (end === null) return 0;
  return Math.max(0, end - start);
}

export const shownDuration = (startText: string, endText: string, now: number) =>
  formatDuration(shownDurationMs(startText, endText, now));

/**
 * The editor's duration: while its times read as the entry's own, from the entry's stored instants (to the
 * millisecond, as the list's totals count), so a running entry's editor and its day total agree to the second;
 * once a time is edited, from the texts.
 */
export function editorDuration(entry: Pick<TimeEntry, 'start_time' | 'end_time'>, initial: Pick<EditorCopy, 'startText' | 'endText'>, now: number, current: Pick<EditorCopy, 'startText' | 'endText'> = initial): string {
  const start = Date.parse(entry.start_time);
  const end = entry.end_time ? Date.parse(entry.end_time) : now;
  const untouched = current.startText === initial.startText && current.endText === initial.endText;
  if (untouched && Number.isFinite(start) && Number.isFinite(end)) return formatDuration(Math.max(0, end - start));
  return shownDuration(current.startText, current.endText, now);
}

/** The end text that a typed duration gives, or null when the field must return to the shown duration. */
export function endFromDuration(startText: string, durationText: string): string | null {
  const duration = parseDuration(durationText);
  const start = localMs(startText);
  if (duration === null || start === null) return null;
  return toLocalInputValue(new Date(start + duration).toISOString());
}

export const canSave = (copy: Pick<EditorCopy, 'task' | 'startText'>) => copy.task.trim() !== '' && copy.startText.trim() !== '';

/**
 * The dictionary key of the first reason the copy cannot be saved, or null.
 * Unreadable times and an end before the start are refused here: saved as they stand, the entry
 * would keep running for ever or drop out of every report.
 */
export function editorProblem(copy: EditorCopy, entry: Pick<TimeEntry, 'is_running'>): Key | null {
  if (copy.task.trim() === '') return 'entry.task_required';
  const start = localMs(copy.startText);
  if (start === null) return 'entry.bad_start';
  if (copy.endText.trim() === '') return entry.is_running ? null : 'entry.end_required';
  const end = localMs(copy.endText);
  if (end === null) return 'entry.bad_end';
  if (end < start) return 'entry.end_before_start';
  return null;
}

/**
 * The instant a time text stands for. A text left as the editor showed it keeps the stored instant: the
 * text holds whole seconds, and re-reading it would move the time by the milliseconds it does not show.
 */
function keptInstant(text: string, stored: string | null | undefined): string | null {
  if (stored && text === toLocalInputValue(stored)) return stored;
  return instantFromLocalInput(text);
}

/** The record to send, every other field of the entry unchanged; the copy must have passed `editorProblem`. */
export function savedRecord(entry: TimeEntry, copy: EditorCopy): TimeEntry {
  const description = copy.description.trim();
  const endInstant = copy.endText.trim() === '' ? null : keptInstant(copy.endText, entry.end_time);
  return {
    ...entry,
    task: copy.task.trim(),
    description: description === '' ? null : description,
    project_id: copy.projectId || null,
    client_ref_id: copy.clientId || null,
    start_time: keptInstant(copy.startText, entry.start_time) ?? entry.start_time,
    end_time: endInstant,
    is_billable: copy.billable,
    archived: copy.archived,
    billable_rate: parseNumber(copy.rate),
    billing_mode: copy.billable ? (copy.billingMode as TimeEntry['billing_mode']) : null,
    tags: [...copy.tagIds],
  };
}

/** What a continue starts from: the edited references, never archived, the times as they were. */
export function continueTemplate(entry: TimeEntry, copy: EditorCopy): TimeEntry {
  const saved = savedRecord(entry, copy);
  return {
    ...saved,
    task: copy.task.trim() || entry.task,
    start_time: entry.start_time,
    end_time: entry.end_time,
    archived: false,
  };
}

// Stack edit dialog

export type StackChoice = {
  clientId: string;
  projectId: string;
  tagIds: Id[];
  billable: boolean;
  rate: string;
  billingMode: string;
};

export function stackChoiceFrom(first: TimeEntry, userSettings: ModeSettings): StackChoice {
  return {
    clientId: first.client_ref_id ?? '',
    projectId: first.project_id ?? '',
    tagIds: [...(first.tags ?? [])],
    billable: !!first.is_billable,
    rate: rateText(first.billable_rate),
    billingMode: first.billing_mode || userSettings?.billing_mode || 'hourly',
  };
}

/** One entry of the stack with the choice applied; no rate and no mode travel while billing is off. */
export function applyStackChoice(entry: TimeEntry, choice: StackChoice): TimeEntry {
  return {
    ...entry,
    project_id: choice.projectId || null,
    client_ref_id: choice.clientId || null,
    is_billable: choice.billable,
    billable_rate: choice.billable ? parseNumber(choice.rate) : null,
    billing_mode: choice.billable ? (choice.billingMode as TimeEntry['billing_mode']) : null,
    tags: [...choice.tagIds],
  };
}
