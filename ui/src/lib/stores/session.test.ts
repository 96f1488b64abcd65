// @vitest-environment jsdom
// Session operations against a bridge that answers like the back end: sign-in loading, workspaces, references.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, settle, uninstallBackend, type TestBackend } from '../testing/backend';

type Mod = typeof import('./session') & typeof import('./state');
let mod: Mod;
let backend: TestBackend;

const user = { id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null };
const userSettings = (extra: Record<string, unknown> = {}) => ({
  user_id: 'u1',
  theme: 'nord_light',
  custom_theme: null,
  language: 'en',
  ui_state: JSON.stringify({ filter_client_ids: ['c1', '__none__', 'gone'], show_archived: true }),
  ...extra,
});
const personal = { id: 'w1', name: 'Mine', is_personal: true, is_default: true, role: 'owner', settings: null };
const team = { id: 'w2', name: 'Team', is_personal: false, is_default: false, role: 'observer', settings: null };

beforeEach(async () => {
  vi.resetModules();
  backend = installBackend({
    get_settings: () => userSettings(),
    list_projects: () => [{ id: 'p1', name: 'Site' }],
    list_clients: () => [{ id: 'c1', name: 'Acme' }],
    list_tags: () => [],
    list_recent_tasks: () => ['Write'],
    reference_usage: () => ({ clients: { c1: 3 }, projects: {}, tags: {} }),
    set_locale: () => null,
    list_workspaces: () => [personal, team],
    refresh_workspaces: () => [personal, team],
    active_workspace: () => 'w2',
    set_active_workspace: () => null,
    list_workspace_members: () => [
      { user_id: 'u1', login: 'ann', email: 'a@x', full_name: 'Ann', role: 'owner', display_name: null, status: 'active', color: null, last_seen_at: null },
      { user_id: 'u2', login: 'bob', email: '', full_name: '', role: 'observer', display_name: '', status: 'active', color: '#fff', last_seen_at: null },
    ],
    sign_out: () => null,
    read_config: () => ({ language: 'ru', theme: 'slate' }),
    list_entry_view: () => ({ count: 1, stacks: [] }),
  });
  mod = { ...(await import('./session')), ...(await import('./state')) };
});

afterEach(() => uninstallBackend());

describe('loadSession', () => {
  it('loads settings, lists, theme and language in the order of a sign-in', async () => {
    await mod.loadSession('u1', true);
    const names = backend.names().filter((n) => !n.startsWith('plugin:'));
    expect(names).toEqual([
      'get_settings',
      'active_workspace',
      'list_workspaces',
      'list_projects',
      'list_clients',
      'list_tags',
      'reference_usage',
      // The timer view's entries right after the lists, before the session is complete.
      'list_entry_view',
      'set_locale',
      // Asked last: the first screen does not wait for it.
      'list_recent_tasks',
    ]);
    const listArgs = backend.calls.find((c) => c.cmd === 'list_projects')!.args;
    expect(listArgs).toEqual({ userId: 'u1', includeArchived: true });
    expect(get(mod.projects)).toEqual([{ id: 'p1', name: 'Site' }]);
    await settle();
    expect(get(mod.recentTasks)).toEqual(['Write']);
    expect(get(mod.usageCounts).clients).toEqual({ c1: 3 });
    expect(get(mod.settings)?.user_id).toBe('u1');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(document.documentElement.lang).toBe('en');
    expect(get(mod.activeWorkspace)?.id).toBe('w2');
  });

  it('prunes filters that name no record, the pseudo id included', async () => {
    await mod.loadSession('u1', true);
    expect(get(mod.filterClientIds)).toEqual(['c1']);
  });

  it('counts a failed usage query as empty maps', async () => {
    backend.handlers.reference_usage = () => Promise.reject('no table');
    await mod.loadSession('u1');
    expect(get(mod.usageCounts)).toEqual({ clients: {}, projects: {}, tags: {} });
  });

  it('does not wait for the recent tasks, and drops their answer after a sign-out', async () => {
    let answer: (tasks: string[]) => void = () => {};
    backend.handlers.list_recent_tasks = () => new Promise((resolve) => (answer = resolve));
    await mod.loadSession('u1');
    expect(get(mod.settings)?.user_id).toBe('u1');
    expect(get(mod.recentTasks)).toEqual([]);
    answer(['Write']);
    await settle();
    expect(get(mod.recentTasks)).toEqual(['Write']);

    await mod.loadSession('u1');
    mod.signOutSession();
    answer(['Stale']);
    await settle();
    expect(get(mod.recentTasks)).toEqual([]);
  });

  it('rejects when a list fails, keeping the old values', async () => {
    mod.projects.set([{ id: 'old' } as never]);
    backend.handlers.list_tags = () => Promise.reject('database is locked');
    await expect(mod.loadSession('u1')).rejects.toBe('database is locked');
    expect(get(mod.projects)).toEqual([{ id: 'old' }]);
    expect(get(mod.settings)).toBe(null);
  });
});

describe('entries asked for by a sign-in', () => {
  it('are taken once, by the view of the same user and list', async () => {
    const { entryViewQuery, listKey } = await import('../entries/entryView');
    const list = (userId: string, preset: string) => listKey({ ...entryViewQuery(userId, 0), preset });
    backend.handlers.get_settings = () => userSettings({ ui_state: JSON.stringify({ period_filter: 'month' }) });
    await mod.loadSession('u1', true);
    expect(backend.calls.find((c) => c.cmd === 'list_entry_view')?.args).toMatchObject({ userId: 'u1', preset: 'month', offset: 0 });
    const taken = mod.takeEntriesPrefetch('u1', list('u1', 'month'));
    expect(await taken?.answer).toEqual({ count: 1, stacks: [] });
    expect(mod.takeEntriesPrefetch('u1', list('u1', 'month'))).toBeNull();
    // Another user or period gets nothing: the view asks for its own list.
    for (const [userId, period] of [['u2', 'month'], ['u1', 'week']]) {
      await mod.loadSession('u1', true);
      expect(mod.takeEntriesPrefetch(userId, list(userId, period))).toBeNull();
    }
  });

  it('are asked only once the lists are answered, so the lists never wait behind them', async () => {
    let answerProjects: (value: unknown) => void = () => {};
    backend.handlers.list_projects = () => new Promise((resolve) => (answerProjects = resolve));
    const loading = mod.loadSession('u1', true);
    await settle();
    expect(backend.names()).toContain('list_projects');
    expect(backend.names()).not.toContain('list_entry_view');
    answerProjects([{ id: 'p1', name: 'Site' }]);
    await loading;
    expect(backend.names()).toContain('list_entry_view');
    const { entryViewQuery, listKey } = await import('../entries/entryView');
    const key = listKey(entryViewQuery('u1', 0));
    expect(mod.takeEntriesPrefetch('u1', key)).not.toBeNull();
  });

  it('hold the sign-in until they are in, at most a moment, and come with the view', async () => {
    const { entryViewQuery, listKey } = await import('../entries/entryView');
    let answer: (value: unknown) => void = () => {};
    backend.handlers.list_entry_view = () => new Promise((resolve) => (answer = resolve));
    await mod.loadSession('u1', true);
    const key = listKey(entryViewQuery('u1', 0));
    let settled = false;
    const waiting = mod.entriesPrefetchSettled().then(() => (settled = true));
    await settle();
    expect(settled).toBe(false);
    answer({ count: 2, stacks: [] });
    await waiting;
    expect(mod.takeEntriesPrefetch('u1', key)?.value).toEqual({ count: 2, stacks: [] });
    // An answer that does not come holds the sign-in no longer than the wait.
    backend.handlers.list_entry_view = () => new Promise(() => {});
    await mod.loadSession('u1', true);
    const started = Date.now();
    await mod.entriesPrefetchSettled(30);
    expect(Date.now() - started).toBeGreaterThanOrEqual(25);
    expect(mod.takeEntriesPrefetch('u1', key)?.value).toBeUndefined();
  });

  it('are neither asked for by a reload nor kept across a sign-out', async () => {
    await mod.loadSession('u1');
    expect(backend.names()).not.toContain('list_entry_view');
    await mod.loadSession('u1', true);
    mod.signOutSession();
    expect(mod.takeEntriesPrefetch('u1', 'week')).toBeNull();
  });
});

describe('the back end language', () => {
  const sentLocales = () => backend.calls.filter((c) => c.cmd === 'set_locale').map((c) => c.args.language);

  it('is asked for only when it changes, again after the device language was stored or a request failed', async () => {
    mod.applyLanguage('en');
    mod.applyLanguage('en');
    mod.applyLanguage('ru');
    mod.applyLanguage('ru');
    await settle();
    expect(sentLocales()).toEqual(['en', 'ru']);
    mod.forgetBackendLanguage();
    mod.applyLanguage('ru');
    await settle();
    expect(sentLocales()).toEqual(['en', 'ru', 'ru']);
    backend.handlers.set_locale = () => Promise.reject('busy');
    mod.applyLanguage('en');
    await settle();
    backend.handlers.set_locale = () => null;
    mod.applyLanguage('en');
    await settle();
    expect(sentLocales()).toEqual(['en', 'ru', 'ru', 'en', 'en']);
  });
});

describe('sign-in and sign-out', () => {
  it('switches the view with the user', () => {
    mod.setCurrentUser(user);
    expect(get(mod.view)).toBe('timer');
    mod.setCurrentUser(null);
    expect(get(mod.view)).toBe('login');
  });

  it('signs out: empties the session and returns to the device language', async () => {
    await mod.loadDeviceConfig();
    await mod.loadSession('u1', true);
    mod.setCurrentUser(user);
    mod.signOutSession();
    await settle();
    expect(backend.calls.find((c) => c.cmd === 'sign_out')?.args).toEqual({ userId: 'u1' });
    expect([get(mod.currentUser), get(mod.settings), get(mod.activeWorkspace), get(mod.view)]).toEqual([null, null, null, 'login']);
    expect([get(mod.projects), get(mod.workspaces)]).toEqual([[], []]);
    expect(document.documentElement.lang).toBe('ru');
    // The view state itself stays until the next sign-in reads it again.
    expect(get(mod.filterClientIds)).toEqual(['c1']);
  });
});

describe('members who joined since the list was read', () => {
  const carl = { user_id: 'u3', login: 'carl', email: '', full_name: 'Carl', role: 'member', display_name: null, status: 'active', color: null, last_seen_at: null };
  const reads = () => backend.names().filter((n) => n === 'list_workspace_members').length;

  it('an unknown creator has the members read again once, and is named and offered as a member after', async () => {
    mod.activeWorkspace.set(team as never);
    mod.setCurrentUser({ id: 'u1', login: 'ann', full_name: 'Ann' } as never);
    await mod.loadWorkspaceMembers('w2');
    expect(mod.memberChoices(get(mod.workspaceMembers)).map((m) => m.id)).toEqual(['u1']);
    const before = reads();
    const original = backend.handlers.list_workspace_members as () => unknown[];
    backend.handlers.list_workspace_members = () => [...original(), carl];
    await mod.learnMembers(['u1', 'u2', 'u3']);
    expect(reads()).toBe(before + 1);
    expect(get(mod.workspaceMembers).u3.label).toBe('Carl');
    expect(mod.memberChoices(get(mod.workspaceMembers)).map((m) => m.id)).toEqual(['u1', 'u3']);
    // Known ids, oneself and an id asked about already read nothing more.
    backend.handlers.list_workspace_members = original;
    await mod.loadWorkspaceMembers('w2');
    await mod.learnMembers(['u1', 'u2', 'u3', null]);
    expect(reads()).toBe(before + 2);
  });

  it('a personal workspace has no member list to read', async () => {
    mod.activeWorkspace.set(personal as never);
    await mod.learnMembers(['u9']);
    expect(backend.names()).not.toContain('list_workspace_members');
  });
});

describe('workspaces', () => {
  it('falls back to the local list when the server fails', async () => {
    backend.handlers.refresh_workspaces = () => Promise.reject('offline');
    await mod.refreshWorkspaceList();
    expect(get(mod.workspaces).map((w) => w.id)).toEqual(['w1', 'w2']);
    expect(get(mod.activeWorkspace)?.id).toBe('w2');
    expect(get(mod.isObserver)).toBe(true);
    expect(get(mod.workspaceMembers).u2.label).toBe('bob');
  });

  it('after a sign-in has read the local list, a failing refresh reads it only once more, the members each time', async () => {
    backend.handlers.refresh_workspaces = () => Promise.reject('offline');
    await mod.loadSession('u1', true);
    await mod.refreshWorkspaceList();
    const count = (name: string) => backend.names().filter((n) => n === name).length;
    expect([count('list_workspaces'), count('active_workspace'), count('list_workspace_members')]).toEqual([1, 1, 1]);
    expect(get(mod.workspaceMembers).u2.label).toBe('bob');
    await mod.refreshWorkspaceList();
    expect([count('list_workspaces'), count('active_workspace'), count('list_workspace_members')]).toEqual([2, 2, 2]);
  });

  it('changes nothing when both lists fail', async () => {
    mod.workspaces.set([personal as never]);
    backend.handlers.refresh_workspaces = () => Promise.reject('offline');
    backend.handlers.list_workspaces = () => Promise.reject('locked');
    await mod.refreshWorkspaceList();
    expect(get(mod.workspaces)).toEqual([personal]);
    expect(backend.names()).not.toContain('active_workspace');
  });

  it('takes the first workspace when the active one is unknown', async () => {
    backend.handlers.active_workspace = () => 'elsewhere';
    await mod.refreshWorkspaceList();
    expect(get(mod.activeWorkspace)?.id).toBe('w1');
    expect(get(mod.activeRole)).toBe('owner');
    expect(backend.names()).not.toContain('list_workspace_members');
  });

  it('switches: at once, then reloads the session and members and bumps the version', async () => {
    mod.workspaces.set([personal, team] as never);
    mod.activeWorkspace.set(personal as never);
    mod.setCurrentUser(user);
    const switching = mod.switchWorkspace('w2');
    expect(get(mod.activeWorkspace)?.id).toBe('w2');
    await mod.switchWorkspace('w2');
    await switching;
    expect(backend.names().filter((n) => n === 'set_active_workspace')).toHaveLength(1);
    expect(backend.names()).toContain('get_settings');
    expect(backend.names()).toContain('list_workspace_members');
    expect(get(mod.dataVersion)).toBe(1);
  });

  it("keeps in the filters only ids of the workspace switched to, and grows an All filter with its new records", async () => {
    mod.workspaces.set([personal, team] as never);
    mod.activeWorkspace.set(personal as never);
    mod.setCurrentUser(user);
    // The personal workspace's lists and filters: its client c0, all its projects (p0), a tag and a member of another team.
    mod.clients.set([{ id: 'c0', name: 'Mine' }] as never);
    mod.projects.set([{ id: 'p0', name: 'Old' }] as never);
    mod.filterClientIds.set(['c0', '__none__']);
    mod.filterProjectIds.set(['p0']);
    mod.filterMemberIds.set(['u9', 'u2']);
    await mod.switchWorkspace('w2');
    expect(get(mod.filterClientIds), 'another workspace\'s client goes, "without" stays').toEqual(['__none__']);
    expect(get(mod.filterProjectIds), 'an All filter over other records is not kept').toEqual([]);
    expect(get(mod.filterMemberIds), 'only members of the team').toEqual(['u2']);
    // A reload that brings a new project (an import's) keeps an All filter whole.
    mod.filterProjectIds.set(['p1']);
    backend.handlers.list_projects = () => [{ id: 'p1', name: 'Site' }, { id: 'p2', name: 'Imported' }];
    await mod.loadSession('u1');
    expect(get(mod.filterProjectIds)).toEqual(['p1', 'p2']);
    // Back in the personal workspace no member filter is left.
    await mod.switchWorkspace('w1');
    expect(get(mod.filterMemberIds)).toEqual([]);
  });

  it('ignores a switch to an unknown workspace', async () => {
    mod.workspaces.set([personal] as never);
    await mod.switchWorkspace('nope');
    expect(backend.names()).toEqual([]);
  });

  it('offers members that are neither observers nor removed, by label', () => {
    const members = {
      a: { label: 'Zoe', color: null, role: 'member', removed: false, lastSeenAt: null },
      b: { label: 'adam', color: null, role: 'owner', removed: false, lastSeenAt: null },
      c: { label: 'Olga', color: null, role: 'observer', removed: false, lastSeenAt: null },
      d: { label: 'Pete', color: null, role: 'member', removed: true, lastSeenAt: null },
    };
    expect(mod.memberChoices(members).map((m) => m.id)).toEqual(['b', 'a']);
  });

  it('labels a member by the first non-empty name', () => {
    const base = { user_id: 'u9', login: '', email: '', full_name: '', role: 'member', color: null, display_name: null, status: 'removed', last_seen_at: null };
    expect(mod.memberEntry({ ...base, email: 'e@x' }).label).toBe('e@x');
    expect(mod.memberEntry(base)).toEqual({ label: 'u9', color: null, role: 'member', removed: true, lastSeenAt: null });
  });
});

describe('references', () => {
  const list = [
    { id: 'b', name: 'beta' },
    { id: 'a', name: 'Alpha' },
    { id: 'c', name: 'gamma' },
  ];

  it('sorts by name in the locale order, or by usage with names breaking ties', () => {
    expect(mod.sortReferences(list, 'name').map((r) => r.id)).toEqual(['a', 'b', 'c']);
    expect(mod.sortReferences(list, 'usage', { c: 2, b: 1, a: 1 }).map((r) => r.id)).toEqual(['c', 'a', 'b']);
    expect(mod.sortReferences(list, 'usage', { b: 1 }).map((r) => r.id)).toEqual(['b', 'a', 'c']);
    expect(list.map((r) => r.id)).toEqual(['b', 'a', 'c']);
  });

  it('flips a sort key, starting from name', () => {
    mod.toggleSort('panel.tags');
    expect(get(mod.filterSorts)['panel.tags']).toBe('usage');
    mod.toggleSort('panel.tags');
    expect(get(mod.filterSorts)['panel.tags']).toBe('name');
  });
});

describe('custom theme', () => {
  const cases: { name: string; s: { theme: string; custom_theme: string | null }; want: unknown }[] = [
    { name: 'a preset', s: { theme: 'slate', custom_theme: '{"background":"#fff"}' }, want: null },
    { name: 'custom without text', s: { theme: 'custom', custom_theme: null }, want: null },
    { name: 'custom with a broken text', s: { theme: 'custom', custom_theme: '{' }, want: null },
    { name: 'custom with a list', s: { theme: 'custom', custom_theme: '[]' }, want: null },
  ];
  for (const c of cases) it(c.name, () => expect(mod.parseCustomTheme(c.s)).toEqual(c.want));

  it('reads the anchors, keeping defaults for missing ones', () => {
    const anchors = mod.parseCustomTheme({ theme: 'custom', custom_theme: '{"background":"#ffffff","text":"#111"}' });
    expect(anchors).toMatchObject({ background: '#ffffff', text: '#111', accent: '#2563eb' });
  });

  it('shows slate for a stored text that does not parse', () => {
    expect(mod.applySettingsTheme({ theme: 'custom', custom_theme: '{' } as never)).toBe(true);
    expect(document.documentElement.style.getPropertyValue('--c-slate-950')).toBe('2 6 23');
  });
});

describe('dialogs', () => {
  it('open settings on a tab, and the support prompt on info', () => {
    mod.openSettings();
    expect([get(mod.settingsTab), get(mod.settingsOpen)]).toEqual(['profile', true]);
    mod.openSupportPrompt();
    expect([get(mod.settingsTab), get(mod.supportPromptOpen)]).toEqual(['info', true]);
  });
});
