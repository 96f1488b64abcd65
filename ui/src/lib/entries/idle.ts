// The arithmetic of the idle and autotracking probes: periods, thresholds, where a trimmed entry ends, match keys.
import type { Id, TimeEntry } from '../api/types';
import { instantText } from './timer';

const MIN_PERIOD_SEC = 5;
export const IDLE_PERIOD_DEFAULT_SEC = 30;
export const TRACKING_PERIOD_DEFAULT_SEC = 15;

/** What `match_active_rule` answers: the rule's timer fields and the window it matched. */
export interface RuleMatch {
  task: string;
  description?: string | null;
  project_id?: Id | null;
  tag_ids?: Id[] | null;
  pattern?: string | null;
  exe?: string | null;
}

/** A probe's period in milliseconds: the device setting (or its default when absent), never under five seconds. */
export function probePeriodMs(seconds: number | null | undefined, fallback: number): number {
  const value = seconds === null || seconds === undefined ? fallback : Number(seconds);
  return Math.max(MIN_PERIOD_SEC, Number.isFinite(value) ? value : fallback) * 1000;
}

/** Inactivity that counts as idle, in seconds: whole minutes, at least one. */
export function idleThresholdSeconds(minutes: number | null | undefined): number {
  const value = Number(minutes ?? 0);
  return Math.max(1, Number.isFinite(value) ? value : 0) * 60;
}

/** The minutes the idle dialog states: rounded, at least one. */
export function idleDialogMinutes(idleSeconds: number): number {
  return Math.max(1, Math.round(idleSeconds / 60));
}

export type IdleStep = 'none' | 'idle' | 'resumed';

/**
 * One reading of the idle seconds against the threshold: "idle" the first time inactivity reaches it,
 * "resumed" when activity is seen again after that, "none" otherwise (still idle, or active all along).
 */
export function idleStep(idleSeconds: number, thresholdMinutes: number | null | undefined, marked: boolean): IdleStep {
  if (idleSeconds >= idleThresholdSeconds(thresholdMinutes)) return marked ? 'none' : 'idle';
  return marked ? 'resumed' : 'none';
}

/** The instant inactivity began: now less the idle seconds. */
export const idleSince = (now: number, idleSeconds: number): number => now - idleSeconds * 1000;

export type Trim = { kind: 'delete' } | { kind: 'end'; at: string | null };

/**
 * The running entry trimmed to `wanted`: the store's stop ends it there (never past the store's clock, split
 * at midnight), and an entry left with no time at all is deleted instead. An unreadable wanted instant ends
 * it at the store's now.
 */
export function trimRunning(entry: TimeEntry, wanted: number): Trim {
  if (!Number.isFinite(wanted)) return { kind: 'end', at: null };
  const start = new Date(entry.start_time).getTime();
  if (Number.isFinite(start) && wanted <= start) return { kind: 'delete' };
  return { kind: 'end', at: instantText(wanted) };
}

/** A suggestion's key, of the same form as the window key ("application|title"). */
export const matchKey = (match: Pick<RuleMatch, 'exe' | 'task'>): string => `${match.exe ?? ''}|${match.task}`;

/** Reads `match_active_rule`'s answer: a match needs a task; anything else is no match. */
export function readMatch(value: unknown): RuleMatch | null {
  if (!value || typeof value !== 'object') return null;
  const match = value as RuleMatch;
  return typeof match.task === 'string' ? match : null;
}
