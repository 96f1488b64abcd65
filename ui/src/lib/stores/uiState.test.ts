// The view-state text: reading with per-value defaults, writing in key order, and saving once per burst.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, settle, uninstallBackend, type TestBackend } from '../testing/backend';
import { parseUiStateText, readUiState, serializeUiState } from './uiState';

const read = (raw: Record<string, unknown>) => readUiState(raw);

describe('readUiState', () => {
  const cases: { name: string; raw: Record<string, unknown>; check: (s: ReturnType<typeof read>) => unknown; want: unknown }[] = [
    { name: 'empty gives the defaults', raw: {}, check: (s) => [s.periodFilter, s.grouping, s.sidebarWidth, s.menuCloseDelayMs, s.rowTooltips, s.windowGeometry], want: ['week', 'day', 288, 3000, true, null] },
    { name: 'old single client filter', raw: { filter_client_id: 'c1' }, check: (s) => s.filterClientIds, want: ['c1'] },
    { name: 'old empty client filter', raw: { filter_client_id: '' }, check: (s) => s.filterClientIds, want: [] },
    { name: 'list wins over the old key', raw: { filter_project_ids: ['p2'], filter_project_id: 'p1' }, check: (s) => s.filterProjectIds, want: ['p2'] },
    { name: 'non-texts dropped from lists', raw: { filter_tag_ids: ['t1', 2, null, 't3'] }, check: (s) => s.filterTagIds, want: ['t1', 't3'] },
    { name: 'sidebar width clamped high', raw: { sidebar_width: 1000 }, check: (s) => s.sidebarWidth, want: 480 },
    { name: 'sidebar width rounded and clamped low', raw: { sidebar_width: 150.4 }, check: (s) => s.sidebarWidth, want: 200 },
    { name: 'sidebar width rounded', raw: { sidebar_width: 300.6 }, check: (s) => s.sidebarWidth, want: 301 },
    { name: 'sidebar width as text', raw: { sidebar_width: '300' }, check: (s) => s.sidebarWidth, want: 288 },
    { name: 'menu delay not offered', raw: { menu_close_delay_ms: 2500 }, check: (s) => s.menuCloseDelayMs, want: 3000 },
    { name: 'menu delay offered', raw: { menu_close_delay_ms: 500 }, check: (s) => s.menuCloseDelayMs, want: 500 },
    { name: 'unknown period', raw: { period_filter: 'decade' }, check: (s) => s.periodFilter, want: 'week' },
    { name: 'known grouping', raw: { grouping: 'month' }, check: (s) => s.grouping, want: 'month' },
    { name: 'row tooltips off only when exactly false', raw: { row_tooltips: 0, topbar_workspace: false }, check: (s) => [s.rowTooltips, s.showTopbarWorkspace], want: [true, false] },
    { name: 'truthy flags', raw: { show_archived: 1, sidebar_collapsed: 'yes', window_maximized: true }, check: (s) => [s.showArchived, s.sidebarCollapsed, s.windowMaximized, s.showArchivedTasks], want: [true, true, true, false] },
    { name: 'collapsed filters one by one', raw: { collapsed_filters: { tags: true, members: 1 } }, check: (s) => s.filtersCollapsed, want: { clients: false, projects: false, tags: true, members: true } },
    { name: 'sorts keep name and usage only', raw: { sorts: { 'panel.tags': 'usage', 'panel.clients': 'random', x: 'name' } }, check: (s) => s.filterSorts, want: { 'panel.tags': 'usage', x: 'name' } },
    { name: 'geometry needs all four numbers', raw: { window_x: 1, window_y: 2, window_w: 800 }, check: (s) => s.windowGeometry, want: null },
    { name: 'geometry needs a positive size', raw: { window_x: 1, window_y: 2, window_w: 800, window_h: 0 }, check: (s) => s.windowGeometry, want: null },
    { name: 'geometry read whole', raw: { window_x: -5, window_y: 2, window_w: 800, window_h: 600 }, check: (s) => s.windowGeometry, want: { x: -5, y: 2, w: 800, h: 600 } },
  ];
  for (const c of cases) it(c.name, () => expect(c.check(read(c.raw))).toEqual(c.want));

  it('treats a malformed text as empty', () => {
    for (const text of ['{', '[1,2]', '"text"', 'null', '', null]) expect(parseUiStateText(text)).toEqual({});
  });
});

describe('serializeUiState', () => {
  it('writes the keys in order and the new list key in place of the old one', () => {
    const text = serializeUiState(read({ filter_client_id: 'c1' }));
    expect(Object.keys(JSON.parse(text))).toEqual([
      'period_filter', 'grouping', 'collapsed_filters', 'show_archived', 'show_archived_tasks', 'row_tooltips',
      'topbar_workspace', 'menu_close_delay_ms', 'filter_client_ids', 'filter_project_ids', 'filter_tag_ids',
      'filter_member_ids', 'sidebar_collapsed', 'sidebar_width', 'sorts', 'window_maximized',
    ]);
    expect(JSON.parse(text).filter_client_ids).toEqual(['c1']);
  });

  it('writes the window numbers only with a geometry, and reads back what it wrote', () => {
    const state = read({ window_x: 10, window_y: 20, window_w: 800, window_h: 600, sorts: { 'panel.tags': 'usage' } });
    const text = serializeUiState(state);
    const keys = Object.keys(JSON.parse(text));
    expect(keys.slice(-5)).toEqual(['window_x', 'window_y', 'window_w', 'window_h', 'window_maximized']);
    expect(read(JSON.parse(text))).toEqual(state);
  });
});

describe('saving', () => {
  let backend: TestBackend;
  let mod: typeof import('./session') & typeof import('./state');
  const settingsRecord = { user_id: 'u1', ui_state: null, theme: 'slate', language: 'ru' };

  beforeEach(async () => {
    vi.useFakeTimers();
    vi.resetModules();
    backend = installBackend({
      save_ui_state: () => null,
      sign_out: () => null,
      set_locale: () => null,
    });
    mod = { ...(await import('./session')), ...(await import('./state')) };
  });

  afterEach(() => {
    vi.useRealTimers();
    uninstallBackend();
  });

  async function signIn() {
    const { applyUiState } = await import('./uiState');
    mod.settings.set(settingsRecord as never);
    mod.setCurrentUser({ id: 'u1' } as never);
    await applyUiState(settingsRecord as never);
  }

  it('sends ten quick filter changes as one save, 400 ms after the last', async () => {
    await signIn();
    for (let i = 0; i < 10; i++) {
      vi.advanceTimersByTime(30);
      mod.filterClientIds.set([`c${i}`]);
    }
    vi.advanceTimersByTime(399);
    expect(backend.names()).not.toContain('save_ui_state');
    vi.advanceTimersByTime(1);
    await settle();
    const saves = backend.calls.filter((c) => c.cmd === 'save_ui_state');
    expect(saves).toHaveLength(1);
    expect(saves[0].args.userId).toBe('u1');
    expect(JSON.parse(saves[0].args.uiState as string).filter_client_ids).toEqual(['c9']);
    expect(get(mod.settings)?.ui_state).toBe(saves[0].args.uiState);
  });

  it('saves nothing before sign-in has read the state, nor after sign-out', async () => {
    mod.filterTagIds.set(['t1']);
    vi.advanceTimersByTime(1000);
    await signIn();
    mod.signOutSession();
    mod.filterTagIds.set(['t2']);
    mod.grouping.set('year');
    vi.advanceTimersByTime(1000);
    await settle();
    expect(backend.names()).not.toContain('save_ui_state');
  });

  it('ignores a failed save and keeps the settings text', async () => {
    backend.handlers.save_ui_state = () => Promise.reject('disk full');
    await signIn();
    mod.sidebarCollapsed.set(true);
    vi.advanceTimersByTime(400);
    await settle();
    expect(backend.names().filter((n) => n === 'save_ui_state')).toHaveLength(1);
    expect(get(mod.settings)?.ui_state).toBe(null);
  });
});
