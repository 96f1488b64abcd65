// The `ui_state` text: reading it into the view-state stores and saving them 400 ms after the last change.
import { get } from 'svelte/store';
import { CommandApi } from '../api/commands';
import type { UserSettings, WindowGeometry } from '../api/types';
import {
  currentUser,
  filterClientIds,
  filterMemberIds,
  filterProjectIds,
  filterSorts,
  filterTagIds,
  filtersCollapsed,
  GROUPINGS,
  grouping,
  MENU_CLOSE_DELAYS,
  menuCloseDelayMs,
  PERIOD_FILTERS,
  periodFilter,
  persistedStores,
  rowTooltips,
  settings,
  showArchived,
  showArchivedTasks,
  showTopbarWorkspace,
  SIDEBAR_MAX_WIDTH,
  SIDEBAR_MIN_WIDTH,
  sidebarCollapsed,
  sidebarWidth,
  type FiltersCollapsed,
  type SortMode,
  windowGeometry,
  windowMaximized,
  zoneQuestionAsked,
} from './state';
import { restoreWindow } from './windowGeometry';

export const UI_STATE_SAVE_DELAY_MS = 400;

export type UiState = {
  periodFilter: string;
  grouping: string;
  filtersCollapsed: FiltersCollapsed;
  showArchived: boolean;
  showArchivedTasks: boolean;
  rowTooltips: boolean;
  showTopbarWorkspace: boolean;
  menuCloseDelayMs: number;
  filterClientIds: string[];
  filterProjectIds: string[];
  filterTagIds: string[];
  filterMemberIds: string[];
  sidebarCollapsed: boolean;
  sidebarWidth: number;
  filterSorts: Record<string, SortMode>;
  windowGeometry: WindowGeometry | null;
  windowMaximized: boolean;
  zoneQuestionAsked: boolean;
};

type Raw = Record<string, unknown>;

export function parseUiStateText(text: string | null | undefined): Raw {
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Raw) : {};
  } catch {
    return {};
  }
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const texts = (value: unknown): string[] | null =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : null;

function idList(raw: Raw, listKey: string, oldKey?: string): string[] {
  const list = texts(raw[listKey]);
  if (list) return list;
  const single = oldKey ? raw[oldKey] : undefined;
  return typeof single === 'string' && single !== '' ? [single] : [];
}

/** Each value falls back to its own default when it is missing or invalid. */
export function readUiState(raw: Raw): UiState {
  const collapsed = raw.collapsed_filters && typeof raw.collapsed_filters === 'object' ? (raw.collapsed_filters as Raw) : {};
  const sorts: Record<string, SortMode> = {};
  if (raw.sorts && typeof raw.sorts === 'object' && !Array.isArray(raw.sorts)) {
    for (const [key, mode] of Object.entries(raw.sorts as Raw)) {
      if (mode === 'name' || mode === 'usage') sorts[key] = mode;
    }
  }
  const { window_x: x, window_y: y, window_w: w, window_h: h } = raw;
  return {
    periodFilter: PERIOD_FILTERS.includes(raw.period_filter as string) ? (raw.period_filter as string) : 'week',
    grouping: GROUPINGS.includes(raw.grouping as string) ? (raw.grouping as string) : 'day',
    filtersCollapsed: {
      clients: !!collapsed.clients,
      projects: !!collapsed.projects,
      tags: !!collapsed.tags,
      members: !!collapsed.members,
    },
    showArchived: !!raw.show_archived,
    showArchivedTasks: !!raw.show_archived_tasks,
    rowTooltips: raw.row_tooltips !== false,
    showTopbarWorkspace: raw.topbar_workspace !== false,
    menuCloseDelayMs: MENU_CLOSE_DELAYS.includes(raw.menu_close_delay_ms as number) ? (raw.menu_close_delay_ms as number) : 3000,
    filterClientIds: idList(raw, 'filter_client_ids', 'filter_client_id'),
    filterProjectIds: idList(raw, 'filter_project_ids', 'filter_project_id'),
    filterTagIds: idList(raw, 'filter_tag_ids'),
    filterMemberIds: idList(raw, 'filter_member_ids'),
    sidebarCollapsed: !!raw.sidebar_collapsed,
    sidebarWidth: isNumber(raw.sidebar_width)
      ? Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, Math.round(raw.sidebar_width)))
      : 288,
    filterSorts: sorts,
    windowGeometry: isNumber(x) && isNumber(y) && isNumber(w) && isNumber(h) && w > 0 && h > 0 ? { x, y, w, h } : null,
    windowMaximized: !!raw.window_maximized,
    zoneQuestionAsked: raw.zone_question_asked === true,
  };
}

/** The text's keys in their written order; the window numbers only when a geometry is known. */
export function serializeUiState(state: UiState): string {
  const out: Raw = {
    period_filter: state.periodFilter,
    grouping: state.grouping,
    collapsed_filters: { ...state.filtersCollapsed },
    show_archived: state.showArchived,
    show_archived_tasks: state.showArchivedTasks,
    row_tooltips: state.rowTooltips,
    topbar_workspace: state.showTopbarWorkspace,
    menu_close_delay_ms: state.menuCloseDelayMs,
    filter_client_ids: state.filterClientIds,
    filter_project_ids: state.filterProjectIds,
    filter_tag_ids: state.filterTagIds,
    filter_member_ids: state.filterMemberIds,
    sidebar_collapsed: state.sidebarCollapsed,
    sidebar_width: state.sidebarWidth,
    sorts: state.filterSorts,
  };
  if (state.windowGeometry) {
    out.window_x = state.windowGeometry.x;
    out.window_y = state.windowGeometry.y;
    out.window_w = state.windowGeometry.w;
    out.window_h = state.windowGeometry.h;
  }
  out.window_maximized = state.windowMaximized;
  if (state.zoneQuestionAsked) out.zone_question_asked = true;
  return JSON.stringify(out);
}

export function currentUiState(): UiState {
  return {
    periodFilter: get(periodFilter),
    grouping: get(grouping),
    filtersCollapsed: get(filtersCollapsed),
    showArchived: get(showArchived),
    showArchivedTasks: get(showArchivedTasks),
    rowTooltips: get(rowTooltips),
    showTopbarWorkspace: get(showTopbarWorkspace),
    menuCloseDelayMs: get(menuCloseDelayMs),
    filterClientIds: get(filterClientIds),
    filterProjectIds: get(filterProjectIds),
    filterTagIds: get(filterTagIds),
    filterMemberIds: get(filterMemberIds),
    sidebarCollapsed: get(sidebarCollapsed),
    sidebarWidth: get(sidebarWidth),
    filterSorts: get(filterSorts),
    windowGeometry: get(windowGeometry),
    windowMaximized: get(windowMaximized),
    zoneQuestionAsked: get(zoneQuestionAsked),
  };
}

let uiStateLoaded = false;
let saveTimer: ReturnType<typeof setTimeout> | null = null;

/** Sign-out stops saving until the next sign-in reads the state again. */
export function stopUiStateSaving(): void {
  uiStateLoaded = false;
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = null;
}

export async function applyUiState(userSettings: UserSettings | null): Promise<void> {
  const raw = parseUiStateText(userSettings?.ui_state);
  const state = readUiState(raw);
  periodFilter.set(state.periodFilter);
  grouping.set(state.grouping);
  filtersCollapsed.set(state.filtersCollapsed);
  showArchived.set(state.showArchived);
  showArchivedTasks.set(state.showArchivedTasks);
  rowTooltips.set(state.rowTooltips);
  showTopbarWorkspace.set(state.showTopbarWorkspace);
  menuCloseDelayMs.set(state.menuCloseDelayMs);
  filterClientIds.set(state.filterClientIds);
  filterProjectIds.set(state.filterProjectIds);
  filterTagIds.set(state.filterTagIds);
  filterMemberIds.set(state.filterMemberIds);
  sidebarCollapsed.set(state.sidebarCollapsed);
  sidebarWidth.set(state.sidebarWidth);
  filterSorts.set(state.filterSorts);
  windowGeometry.set(state.windowGeometry);
  windowMaximized.set(state.windowMaximized);
  zoneQuestionAsked.set(state.zoneQuestionAsked);
  uiStateLoaded = true;
  await restoreWindow(raw);
}

export async function saveUiStateNow(): Promise<void> {
  const user = get(currentUser);
  if (!user) return;
  const text = serializeUiState(currentUiState());
  try {
    await CommandApi.saveUiState(user.id, text);
    settings.update((s) => (s ? { ...s, ui_state: text } : s));
  } catch {
    // Not retried: the next change saves the whole state again.
  }
}

/** A burst of changes ends in one save, 400 ms after the last one. */
export function scheduleUiStateSave(): void {
  if (!uiStateLoaded) return;
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    void saveUiStateNow();
  }, UI_STATE_SAVE_DELAY_MS);
}

for (const store of persistedStores) {
  let initial = true;
  (store as { subscribe(run: () => void): () => void }).subscribe(() => {
    if (initial) {
      initial = false;
      return;
    }
    scheduleUiStateSave();
  });
}
