// The System tab's sync lines: the connection check's tone, the progress figure and how a queue item reads.
import type { QueueItemView, SyncStatus, WorkspaceView } from '../api/types';
import { clockTime, dateText, type TimeFormat } from '../format/time';
import type { Key } from '../i18n';

type Translate = (key: Key, values?: Record<string, string | number>) => string;

export type CheckTone = 'ok' | 'neutral' | 'warn';

export function checkTone(status: string): CheckTone {
  if (status === 'ok') return 'ok';
  return status === 'not_configured' ? 'neutral' : 'warn';
}

/** Percent of the running cycle, or null when no cycle with a known size runs. */
export function syncProgressPercent(status: Pick<SyncStatus, 'syncing' | 'progress_done' | 'progress_total'> | null): number | null {
  if (!status?.syncing || !(status.progress_total > 0)) return null;
  return Math.min(100, Math.round((100 * status.progress_done) / status.progress_total));
}

/** The workspace an item belongs to, as the queue list names it; null when the item has none. */
export function queueWorkspaceLabel(
  workspaceId: string | null | undefined,
  known: readonly Pick<WorkspaceView, 'id' | 'name' | 'is_personal'>[],
  personalLabel: string,
): string | null {
  if (!workspaceId) return null;
  const found = known.find((ws) => ws.id === workspaceId);
  if (!found) return workspaceId.slice(0, 8);
  return found.is_personal ? personalLabel : found.name;
}

const ENTITY_KEYS: Record<string, Key> = {
  client: 'queue.entity_client',
  project: 'queue.entity_project',
  tag: 'queue.entity_tag',
  time_entry: 'queue.entity_time_entry',
  settings: 'queue.entity_settings',
};
const ACTION_KEYS: Record<string, Key> = {
  create: 'queue.action_create',
  update: 'queue.action_update',
  delete: 'queue.action_delete',
  fix_request: 'queue.action_fix_request',
  fix_reject: 'queue.action_fix_reject',
  fix_resolve: 'queue.action_fix_resolve',
  fix_cancel: 'queue.action_fix_cancel',
};
// The server's refusal tokens the queue can hold; any other text is shown as it came.
const REASON_KEYS: Record<string, Key> = {
  forbidden: 'queue.reason_forbidden',
  'last-write-wins': 'queue.reason_last_write_wins',
  maker_not_member: 'queue.reason_maker_not_member',
  missing_client: 'queue.reason_missing_client',
};

/** "Entry · new #12": what the change is, in the interface's language, and its queue id; unknown names stay as stored. */
export function queueItemTitle(item: Pick<QueueItemView, 'entity_type' | 'action' | 'id'>, t: Translate): string {
  const entity = ENTITY_KEYS[item.entity_type] ? t(ENTITY_KEYS[item.entity_type]) : item.entity_type;
  const action = ACTION_KEYS[item.action] ? t(ACTION_KEYS[item.action]) : item.action;
  return `${entity} · ${action} #${item.id}`;
}

/** Why the server last refused the item, in the interface's language where the reason is one of its tokens. */
export function queueErrorText(error: string, t: Translate): string {
  const key = REASON_KEYS[error.trim()];
  return key ? t(key) : error;
}

/** The moment of the last sync in the user's date pattern and clock; the text as it came when unreadable. */
export function syncMomentText(instant: string, dateFormat: string | null | undefined, timeFormat: TimeFormat | null | undefined): string {
  const date = new Date(instant);
  if (Number.isNaN(date.getTime())) return instant;
  return `${dateText(date, dateFormat)} ${clockTime(date, timeFormat)}`;
}

/** The number on the queue's fold button: the status's count, else the list's length. */
export function queueCount(status: Pick<SyncStatus, 'pending'> | null, items: readonly unknown[]): number {
  return typeof status?.pending === 'number' ? status.pending : items.length;
}
