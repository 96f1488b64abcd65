// The System tab's sync lines: the connection check's tone, the progress figure and how a queue item reads.
import type { QueueItemView, SyncStatus, WorkspaceView } from '../api/types';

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

/** "time_entry·create #12": what the change is and its queue id. */
export function queueItemTitle(item: Pick<QueueItemView, 'entity_type' | 'action' | 'id'>): string {
  return `${item.entity_type}·${item.action} #${item.id}`;
}

/** The number on the queue's fold button: the status's count, else the list's length. */
export function queueCount(status: Pick<SyncStatus, 'pending'> | null, items: readonly unknown[]): number {
  return typeof status?.pending === 'number' ? status.pending : items.length;
}
