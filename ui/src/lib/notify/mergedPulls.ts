// When the timer view reloads after a pull that merged rows: decided from the sync status the page polls.
import type { SyncStatus } from '../api/types';

const mergeCount = (status: SyncStatus | null | undefined): number | null =>
  typeof status?.pull_merged_rev === 'number' ? status.pull_merged_rev : null;

/**
 * Follows the count of merging pulls, which only grows: a merge whose cycle was followed by a quiet
 * one before the next poll still raises it, where the last pull's own count is already 0 again.
 */
export class MergedPullWatch {
  private seen: number;
  private lastPull: string | null = null;
  private owed = false;

  /** The status the view has already loaded against; its merges need no reload. */
  constructor(current: SyncStatus | null) {
    this.seen = mergeCount(current) ?? 0;
  }

  /** Whether this status asks for a reload; each merge asks once. */
  sees(status: SyncStatus | null): boolean {
    if (!status || status.syncing) return false;
    const count = mergeCount(status);
    let merged: boolean;
    if (count !== null) {
      merged = count > this.seen;
      if (merged) this.seen = count;
    } else {
      // A back end without the count: the last pull's own figure.
      merged = !!status.last_pull && status.last_pull !== this.lastPull && status.pull_merged > 0;
      if (merged) this.lastPull = status.last_pull;
    }
    const ask = merged || this.owed;
    this.owed = false;
    return ask;
  }

  /** A reload that could not run (a cycle or another reload under way): the next quiet status asks again. */
  missed(): void {
    this.owed = true;
  }
}
