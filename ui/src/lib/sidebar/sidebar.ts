// The sidebar's rules: the sync indicator, select-all, the tag menu's place and the panel and window widths.
import type { Config, Id, SyncStatus } from '../api/types';
import { translate } from '../i18n';
import { NONE_ID, SIDEBAR_MAX_WIDTH, SIDEBAR_MIN_WIDTH } from '../stores/state';

export const RAIL_WIDTH = 28;
export const ACTIVITY_PULSE_MS = 1200;
export const UNMAXIMIZE_PAUSE_MS = 80;
export const FOLDED_MIN_WIDTH = 400;
export const MIN_WINDOW_HEIGHT = 400;

export type SyncTone = 'muted' | 'accent' | 'amber' | 'danger' | 'success';
export type SyncState = 'local' | 'syncing' | 'error' | 'synced' | 'pending';
export type SyncIndicator = { text: string; tone: SyncTone; state: SyncState; clickable: boolean };

/** The first case that applies, top to bottom; null before the first poll. */
export function syncIndicator(status: SyncStatus | null, config: Pick<Config, 'server_url'> | null): SyncIndicator | null {
  if (!status) return null;
  const pending = typeof status.pending === 'number' ? status.pending : 0;
  const queued = pending > 0 ? ` · ${translate('settings.sync_pending', { n: pending })}` : '';
  // Nothing waits for a device with no server: a queue count there would only alarm.
  if ((config?.server_url ?? '').trim() === '') return { text: translate('settings.local_mode'), tone: 'muted', state: 'local', clickable: false };
  if (status.syncing) {
    const text =
      status.progress_total > 0
        ? translate('settings.sync_progress', { done: status.progress_done, total: status.progress_total })
        : translate('sidebar.sync_syncing');
    return { text, tone: 'accent', state: 'syncing', clickable: true };
  }
  if (status.needs_login) return { text: translate('sidebar.sync_need_login'), tone: 'amber', state: 'error', clickable: true };
  if (status.last_error) return { text: translate('sidebar.sync_error'), tone: 'danger', state: 'error', clickable: true };
  if (status.online && pending === 0) return { text: translate('sidebar.synced'), tone: 'success', state: 'synced', clickable: false };
  return {
    text: translate(status.online ? 'settings.sync_online' : 'settings.sync_offline') + queued,
    tone: status.online ? 'success' : 'muted',
    state: 'pending',
    clickable: true,
  };
}

/** "All" selects every record, or clears the list when it already holds as many ids as there are records. */
export function toggleAll(selected: readonly Id[], allIds: readonly Id[]): Id[] {
  return selected.length === allIds.length ? [] : [...allIds];
}

export function toggleId(list: readonly Id[], id: Id): Id[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

/**
 * A filter that held every record of a list keeps holding every record when the list grows (a
 * reference made here or by an import): the new ids join it. Any other filter, the empty one
 * (no filtering) above all, stays as it is, so a new reference never hides an entry.
 */
export function joinAllFilter(filter: readonly Id[], before: readonly Id[], after: readonly Id[]): Id[] {
  const held = new Set(filter);
  if (before.length === 0 || !before.every((id) => held.has(id))) return [...filter];
  const known = new Set(before);
  return [...filter, ...after.filter((id) => !known.has(id) && !held.has(id))];
}

/** The filter's ids that the list holds, and the "without" id unless `dropNone`. */
export function filterWithin(filter: readonly Id[], ids: readonly Id[], dropNone: boolean): Id[] {
  const known = new Set(ids);
  return filter.filter((id) => known.has(id) || (!dropNone && id === NONE_ID));
}

/** Projects whose name another project of the list shares, which the lists show with their client. */
export function repeatedNames(records: readonly { id: Id; name: string }[]): Set<Id> {
  const byName = new Map<string, Id[]>();
  for (const record of records) {
    const key = record.name.trim().toLocaleLowerCase();
    byName.set(key, [...(byName.get(key) ?? []), record.id]);
  }
  return new Set([...byName.values()].filter((ids) => ids.length > 1).flat());
}

/** The client a new project is offered first: the first real client of the filter (the row shows it and lets it change). */
export function clientForNewProject(filterClientIds: readonly Id[]): Id | null {
  return filterClientIds.find((id) => id !== NONE_ID) ?? null;
}

export function tagMenuPosition(pointer: { x: number; y: number }, viewport: { width: number; height: number }) {
  return { left: Math.min(pointer.x, viewport.width - 190 - 8), top: Math.min(pointer.y, viewport.height - 96 - 8) };
}

export const clampPanelWidth = (width: number) => Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, Math.round(width)));

/** Fit to content: the widest section header's need plus the list's padding, or null without headers. */
export function fitWidth(needs: readonly number[]): number | null {
  if (needs.length === 0) return null;
  return clampPanelWidth(Math.max(...needs) + 40 + 18);
}

export const minWindowWidth = (collapsed: boolean, panelWidth: number) =>
  collapsed ? FOLDED_MIN_WIDTH : Math.max(600, panelWidth + 300);

export type MonitorArea = { x: number; y: number; width: number; height: number };

/**
 * The window's new left edge (physical) and logical width after changing its width by `delta`,
 * keeping the right edge in place but the left edge on the monitor that holds the top-left corner.
 */
export function widenWindow(args: {
  innerWidth: number;
  scale: number;
  outerX: number;
  outerY: number;
  delta: number;
  minWidth: number;
  monitors: readonly MonitorArea[] | null;
}): { x: number; width: number } {
  const width = args.innerWidth / args.scale;
  const next = Math.max(width + args.delta, args.minWidth);
  const monitor = (args.monitors ?? []).find(
    (m) => args.outerX >= m.x - 8 && args.outerX < m.x + m.width && args.outerY >= m.y - 8 && args.outerY < m.y + m.height,
  );
  const limit = monitor ? monitor.x : 0;
  return { x: Math.max(limit, args.outerX - Math.round((next - width) * args.scale)), width: next };
}
