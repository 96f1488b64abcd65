// Toasts and the sync poller: toast lives, status de-duplication, workspace revisions and task notifications.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, settle, uninstallBackend, type TestBackend } from '../testing/backend';

type Mod = typeof import('./toasts') & typeof import('./syncPoller') & typeof import('../stores/state');
let mod: Mod;
let backend: TestBackend;
let statuses: Record<string, unknown>[];
let notes: unknown[][];

const status = (extra: Record<string, unknown> = {}) => ({ online: true, pending: 0, workspaces_rev: 0, workspaces_removed: [], ...extra });

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  statuses = [];
  notes = [];
  backend = installBackend({
    sync_status: () => statuses.shift() ?? status(),
    take_notifications: () => notes.shift() ?? [],
    refresh_workspaces: () => [{ id: 'w1', name: 'Mine', is_personal: true }],
    active_workspace: () => 'w1',
    get_settings: () => ({ user_id: 'u1', language: 'ru', theme: 'slate' }),
    list_projects: () => [],
    list_clients: () => [],
    list_tags: () => [],
    list_recent_tasks: () => [],
    reference_usage: () => ({ clients: {}, projects: {}, tags: {} }),
    set_locale: () => null,
  });
  mod = {
    ...(await import('./toasts')),
    ...(await import('./syncPoller')),
    ...(await import('../stores/state')),
  };
});

afterEach(() => {
  vi.useRealTimers();
  uninstallBackend();
});

const texts = () => get(mod.toasts).map((t) => `${t.tone}:${t.text}`);

async function pollOnce() {
  vi.advanceTimersByTime(4000);
  await settle(30);
}

describe('toasts', () => {
  it('live six seconds by default, forever with life 0, and can be dismissed', () => {
    const a = mod.pushToast('a');
    const b = mod.pushToast('b', 'error', 0);
    expect(b).toBe(a + 1);
    vi.advanceTimersByTime(5999);
    expect(texts()).toEqual(['info:a', 'error:b']);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual(['error:b']);
    mod.dismissToast(b);
    mod.dismissToast(b);
    expect(texts()).toEqual([]);
  });

  it('make task cards whose text is the task', () => {
    const id = mod.pushTaskCard({ task: 'Write', project: '', client: '', tags: [], actor: '' }, 1000, 'ok');
    expect(get(mod.toasts)).toEqual([{ id, text: 'Write', tone: 'ok', card: expect.objectContaining({ task: 'Write' }) }]);
    vi.advanceTimersByTime(1000);
    expect(get(mod.toasts)).toEqual([]);
  });
});

describe('sync poller', () => {
  it('polls at once and every 4 s until stopped', async () => {
    const stop = mod.startSyncPoller();
    await settle();
    expect(backend.names()).toEqual(['sync_status', 'take_notifications']);
    await pollOnce();
    expect(backend.names()).toHaveLength(4);
    stop();
    await pollOnce();
    expect(backend.names()).toHaveLength(4);
  });

  it('publishes a status only when it differs from the last one', async () => {
    const seen: unknown[] = [];
    mod.syncStatus.subscribe((s) => seen.push(s));
    statuses.push(status({ pending: 1 }), status({ pending: 1 }), status({ pending: 2 }));
    const stop = mod.startSyncPoller();
    await settle();
    await pollOnce();
    await pollOnce();
    stop();
    expect(seen.map((s) => (s as { pending?: number } | null)?.pending ?? null)).toEqual([null, 1, 2]);
  });

  it('refreshes the workspace list once when the revision rises, never on the first status', async () => {
    statuses.push(status({ workspaces_rev: 7 }), status({ workspaces_rev: 7, pending: 1 }), status({ workspaces_rev: 8 }), status({ workspaces_rev: 7 }));
    const stop = mod.startSyncPoller();
    await settle(30);
    await pollOnce();
    expect(backend.names()).not.toContain('refresh_workspaces');
    await pollOnce();
    await pollOnce();
    stop();
    expect(backend.names().filter((n) => n === 'refresh_workspaces')).toHaveLength(1);
  });

  it('reloads the session when the active workspace changed under a signed-in user', async () => {
    mod.currentUser.set({ id: 'u1' } as never);
    mod.activeWorkspace.set({ id: 'w-gone', name: 'Old' } as never);
    statuses.push(status({ workspaces_rev: 3 }), status({ workspaces_rev: 4 }));
    const stop = mod.startSyncPoller();
    await settle(30);
    await pollOnce();
    stop();
    expect(get(mod.activeWorkspace)?.id).toBe('w1');
    expect(backend.names()).toContain('get_settings');
    expect(get(mod.dataVersion)).toBe(1);
  });

  it('toasts each removed workspace once, with the revision that removed it', async () => {
    statuses.push(
      status({ workspaces_rev: 1 }),
      status({ workspaces_rev: 2, workspaces_removed: ['A', 'B'] }),
      // Later cycles that left the list alone keep the names in the status.
      status({ workspaces_rev: 2, workspaces_removed: ['A', 'B'], pending: 3 }),
      status({ workspaces_rev: 3, workspaces_removed: ['A'] }),
    );
    const shown = new Map<number, string>();
    mod.toasts.subscribe((list) => list.forEach((t) => shown.set(t.id, t.text)));
    const stop = mod.startSyncPoller();
    await settle();
    await pollOnce();
    await pollOnce();
    await pollOnce();
    stop();
    expect([...shown.values()]).toEqual([
      'Пространство «A» удалено',
      'Пространство «B» удалено',
      'Пространство «A» удалено',
    ]);
  });

  it('says a removal as a removal, not as a deleted workspace', async () => {
    statuses.push(
      status({ workspaces_rev: 1 }),
      status({ workspaces_rev: 2, workspaces_removed: ['Ромашка Студия', 'Gone'], workspaces_removed_from: ['Ромашка Студия'] }),
    );
    const shown: string[] = [];
    mod.toasts.subscribe((list) => list.forEach((t) => shown.includes(t.text) || shown.push(t.text)));
    const stop = mod.startSyncPoller();
    await settle();
    await pollOnce();
    stop();
    expect(shown).toEqual(['Вас исключили из пространства «Ромашка Студия»', 'Пространство «Gone» удалено']);
  });
});

describe('kept work of removed teams', () => {
  it('says once per removed team how many own entries moved, in the plural form of the count', async () => {
    statuses.push(
      status({ workspaces_rev: 1 }),
      status({
        workspaces_rev: 2,
        workspaces_removed: ['A', 'B', 'C'],
        workspaces_kept: [
          { entries: 1, workspace: 'A' },
          { entries: 3, workspace: 'B' },
          { entries: 5, workspace: 'C' },
        ],
      }),
      // A later cycle that left the list alone says nothing again.
      status({ workspaces_rev: 2, workspaces_removed: ['A', 'B', 'C'], workspaces_kept: [{ entries: 1, workspace: 'A' }], pending: 1 }),
    );
    const shown: string[] = [];
    mod.toasts.subscribe((list) => list.forEach((t) => shown.includes(t.text) || shown.push(t.text)));
    const stop = mod.startSyncPoller();
    await settle();
    await pollOnce();
    await pollOnce();
    stop();
    expect(shown.filter((text) => text.includes('сохранен'))).toEqual([
      '1 запись из команды «A» сохранена в вашем личном пространстве',
      '3 записи из команды «B» сохранены в вашем личном пространстве',
      '5 записей из команды «C» сохранены в вашем личном пространстве',
    ]);
  });

  it('says it in English too', async () => {
    const i18n = await import('../i18n');
    await i18n.setLanguage('en');
    statuses.push(
      status({ workspaces_rev: 1 }),
      status({
        workspaces_rev: 2,
        workspaces_removed: ['A', 'B'],
        workspaces_kept: [
          { entries: 1, workspace: 'A' },
          { entries: 2, workspace: 'B' },
        ],
      }),
    );
    const stop = mod.startSyncPoller();
    await settle();
    await pollOnce();
    stop();
    expect(texts().filter((text) => text.includes('kept'))).toEqual([
      'info:1 entry from team "A" was kept in your personal workspace',
      'info:2 entries from team "B" were kept in your personal workspace',
    ]);
  });
});

describe('task notifications', () => {
  beforeEach(() => {
    mod.projects.set([{ id: 'p1', name: 'Site' }] as never);
    mod.clients.set([{ id: 'c1', name: 'Acme' }] as never);
    mod.tags.set([{ id: 't1', name: 'urgent' }, { id: 't2', name: 'later' }] as never);
    mod.workspaceMembers.set({ u2: { label: 'Bob', color: null, role: 'member', removed: false, lastSeenAt: null } });
  });

  it('shows a rejected fix in the error tone for six seconds, whatever the card life', async () => {
    mod.activeWorkspace.set({ id: 'w1', settings: { notifications: { toast_seconds: 30 } } } as never);
    mod.showNotifications([{ id: 'n1', kind: 'fix_rejected', text: 'Write', workspace_id: 'w1', actor_user_id: 'u2' }]);
    mod.showNotifications([{ id: 'n2', kind: 'fix_resolved', text: 'Read', workspace_id: 'w1', actor_user_id: 'u2' }]);
    expect(texts()).toEqual(['error:В изменении задачи «Write» отказано', 'ok:Изменение задачи «Read» подтверждено']);
    vi.advanceTimersByTime(6000);
    expect(texts()).toEqual([]);
  });

  it('tells a change request the server did not take once, and keeps its text for the request dialog', async () => {
    const drafts = await import('./requestDrafts');
    mod.showNotifications([
      {
        id: 'n1',
        kind: 'fix_request_refused',
        text: 'Plan',
        workspace_id: 'w1',
        actor_user_id: 'u2',
        entry_id: 'e1',
        data: { another_open: true, text: 'wrong day' },
      },
    ]);
    expect(texts()).toEqual([
      'error:Ваш запрос на изменение задачи «Plan» не отправлен: по ней уже открыт другой запрос. Ваш текст сохранён: запросите снова, когда тот будет решён.',
    ]);
    expect(drafts.requestDraft('e1')).toBe('wrong day');
    drafts.dropRequestDraft('e1');
    expect(drafts.requestDraft('e1')).toBe('');
  });

  it('builds a card from the known names only', () => {
    mod.showNotifications([
      {
        id: 'n1',
        kind: 'task_created',
        text: 'fallback',
        workspace_id: 'w1',
        actor_user_id: 'u2',
        data: { task: 'Design', project_id: 'p-unknown', client_ref_id: 'c1', tag_ids: ['t2', 'tX', 't1'], start_time: '2025-03-30T01:00:00Z' },
      },
      { id: 'n2', kind: 'task_created', text: 'From text', workspace_id: 'w1', actor_user_id: 'nobody' },
    ]);
    expect(get(mod.toasts).map((t) => t.card)).toEqual([
      { task: 'Design', project: '', client: 'Acme', tags: ['later', 'urgent'], start: '2025-03-30T01:00:00Z', actor: 'Bob', entryId: null },
      { task: 'From text', project: '', client: '', tags: [], start: null, actor: '', entryId: null },
    ]);
  });

  it('builds a card that opens its entry from what the sync server sends', () => {
    // As the back end hands it over: the server's task in the text, its entry and actor.
    const sent = { id: 'n1', workspace_id: 'w1', kind: '', text: 'Fix the invoice', data: null, entry_id: 'e7' };
    mod.showNotifications([
      { ...sent, actor_user_id: 'u2', actor_name: 'Robert' },
      { ...sent, id: 'n2', actor_user_id: 'u-left', actor_name: 'Carol' },
      { ...sent, id: 'n3', actor_user_id: '', actor_name: null, entry_id: null },
    ]);
    expect(get(mod.toasts).map((t) => t.card)).toEqual([
      { task: 'Fix the invoice', project: '', client: '', tags: [], start: null, actor: 'Bob', entryId: 'e7' },
      { task: 'Fix the invoice', project: '', client: '', tags: [], start: null, actor: 'Carol', entryId: 'e7' },
      { task: 'Fix the invoice', project: '', client: '', tags: [], start: null, actor: '', entryId: null },
    ]);
  });

  it('keeps cards until dismissed when the workspace sets 0 seconds', () => {
    mod.activeWorkspace.set({ id: 'w1', settings: { notifications: { toast_seconds: 0 } } } as never);
    mod.showNotifications([{ id: 'n1', kind: 'x', text: 'Stay', workspace_id: 'w1', actor_user_id: null }]);
    vi.advanceTimersByTime(60_000);
    expect(texts()).toEqual(['info:Stay']);
  });
});
