// What the timer view reloads on: another period, a data change, another workspace, a pull that merged
// rows (once quiet, after a pause), and a request to open one entry.
import { tick } from 'svelte';
import { get } from 'svelte/store';
import type { Id } from '../api/types';
import type { MergedPullWatch } from '../notify/mergedPulls';
import { syncStatus } from '../notify/syncPoller';
import { activeWorkspace, dataVersion, openEntryRequest, periodFilter } from '../stores/state';

export const MERGED_PULL_RELOAD_MS = 1500;

export type TimerWatchHandlers = {
  period: () => void;
  data: () => void;
  workspace: () => void;
  mergedPull: () => Promise<void>;
  openEntry: (entryId: Id) => void;
};

/** Follows the stores from now on (their present values are taken as seen); returns the end of it. */
export function watchTimerStores(mergedPulls: MergedPullWatch, on: TimerWatchHandlers): () => void {
  const unsubscribers: (() => void)[] = [];
  let firstPeriod = true;
  unsubscribers.push(
    periodFilter.subscribe(() => {
      if (firstPeriod) firstPeriod = false;
      else on.period();
    }),
  );
  let seenVersion = get(dataVersion);
  unsubscribers.push(
    dataVersion.subscribe((version) => {
      if (version === seenVersion) return;
      seenVersion = version;
      on.data();
    }),
  );
  let seenWorkspace = get(activeWorkspace)?.id ?? null;
  unsubscribers.push(
    activeWorkspace.subscribe((ws) => {
      const id = ws?.id ?? null;
      if (id === seenWorkspace) return;
      seenWorkspace = id;
      on.workspace();
    }),
  );
  let pullTimer: ReturnType<typeof setTimeout> | null = null;
  let pullReloading = false;
  unsubscribers.push(
    syncStatus.subscribe((status) => {
      if (!mergedPulls.sees(status)) return;
      if (pullTimer) clearTimeout(pullTimer);
      pullTimer = setTimeout(async () => {
        pullTimer = null;
        if (pullReloading || get(syncStatus)?.syncing) {
          mergedPulls.missed();
          return;
        }
        pullReloading = true;
        try {
          await on.mergedPull();
        } finally {
          pullReloading = false;
        }
      }, MERGED_PULL_RELOAD_MS);
    }),
  );
  let lastRequest: Id | null = null;
  unsubscribers.push(
    openEntryRequest.subscribe((entryId) => {
      if (!entryId || entryId === lastRequest) return;
      lastRequest = entryId;
      openEntryRequest.set(null);
      on.openEntry(entryId);
    }),
  );
  return () => {
    if (pullTimer) clearTimeout(pullTimer);
    for (const off of unsubscribers.splice(0)) off();
  };
}

/** The list builds rows below its first screen after the first frame: the row is waited for, a while at most. */
export function rowShown(entryId: Id, limitMs = 2000): Promise<Element | null> {
  const find = () => Array.from(document.querySelectorAll('[data-entry-id]')).find((row) => row.getAttribute('data-entry-id') === entryId) ?? null;
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => find() && done(find()));
    const limit = setTimeout(() => done(null), limitMs);
    function done(row: Element | null) {
      observer.disconnect();
      clearTimeout(limit);
      resolve(row);
    }
    observer.observe(document.body, { childList: true, subtree: true });
    // The editor opens with the next update: a row already built is found once that is drawn.
    void tick().then(() => find() && done(find()));
  });
}
