// @vitest-environment jsdom
// Start-up of the application root: banners, automatic sign-in, events, repair and the support prompt.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, settle, uninstallBackend, type TestBackend } from '../testing/backend';

let backend: TestBackend;
let startup: typeof import('./startup');
let state: typeof import('../stores/state');
let toasts: typeof import('../notify/toasts');

const user = { id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null };

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  backend = installBackend({
    sync_status: () => ({ workspaces_rev: 0 }),
    take_notifications: () => [],
    read_config: () => ({ language: 'en', theme: 'nord_light', hotkey_enabled: false, toggle_hotkey_enabled: false }),
    fallback_warning: () => null,
    storage_warning: () => 'The data folder is on a network drive',
    db_health: () => ({ corrupt: false, detail: null, path: '/data/tallyhour.db', backups_dir: '/data/backups' }),
    first_user_pending: () => false,
    foreign_data: () => null,
    login_auto_enter: () => null,
    set_locale: () => null,
    maybe_support_prompt: () => true,
    get_settings: () => ({ user_id: 'u1', theme: 'slate', language: 'en', ui_state: null }),
    list_projects: () => [],
    list_clients: () => [],
    list_tags: () => [],
    list_recent_tasks: () => [],
    reference_usage: () => ({ clients: {}, projects: {}, tags: {} }),
    list_workspaces: () => [],
    active_workspace: () => null,
    list_time_entries_priced: () => [],
    repair_database: () => ({ repaired: false, method: 'none', from_backup: null, detail: '' }),
    data_dir: () => '/data',
    open_path: () => null,
  });
  startup = await import('./startup');
  state = await import('../stores/state');
  toasts = await import('../notify/toasts');
});

afterEach(() => {
  vi.useRealTimers();
  uninstallBackend();
});

async function started() {
  const app = startup.createAppController();
  const stop = app.start();
  await settle(40);
  return { app, stop };
}

describe('start-up', () => {
  it('reads the start-up facts and applies the device theme and language', async () => {
    const { app, stop } = await started();
    expect(get(app.storageWarning)).toBe('The data folder is on a network drive');
    expect(get(app.fallbackWarning)).toBe('');
    expect(get(app.dbHealth)?.corrupt).toBe(false);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(document.documentElement.lang).toBe('en');
    stop();
  });

  it('shows no screen and no banner before the texts of the language have arrived', async () => {
    // As in the built page: the texts are not part of the script and arrive when asked for.
    let arrive = () => {};
    const arrived = new Promise<void>((resolve) => {
      arrive = resolve;
    });
    vi.doMock('../i18n/bundled', () => ({ bundledTexts: {} }));
    vi.doMock('../i18n/en', async () => {
      await arrived;
      return { en: { 'common.close': 'Close' } };
    });
    vi.resetModules();
    startup = await import('./startup');
    const i18n = await import('../i18n');
    try {
      const { app, stop } = await started();
      expect(backend.names()).toContain('read_config');
      expect([get(app.starting), get(app.storageWarning), get(app.dbHealth)]).toEqual([true, '', null]);
      arrive();
      await vi.waitFor(() => expect(get(app.starting)).toBe(false));
      expect(get(app.storageWarning)).toBe('The data folder is on a network drive');
      expect(get(app.dbHealth)?.corrupt).toBe(false);
      expect([i18n.currentLanguage(), i18n.translate('common.close')]).toEqual(['en', 'Close']);
      stop();
    } finally {
      vi.doUnmock('../i18n/bundled');
      vi.doUnmock('../i18n/en');
    }
  });

  it('stays on the login screen when automatic sign-in answers null', async () => {
    const { stop } = await started();
    expect(get(state.view)).toBe('login');
    expect(backend.names()).not.toContain('get_settings');
    stop();
  });

  it('signs in automatically with the view state, and asks for the support prompt once', async () => {
    backend.handlers.login_auto_enter = () => ({ user, has_refresh_token: false, offline: false });
    const { stop } = await started();
    expect(get(state.currentUser)?.id).toBe('u1');
    expect(get(state.view)).toBe('timer');
    expect([get(state.supportPromptOpen), get(state.settingsTab)]).toEqual([true, 'info']);
    state.view.set('login');
    state.view.set('timer');
    stop();
    const again = startup.createAppController().start();
    state.view.set('login');
    state.view.set('timer');
    await settle();
    again();
    expect(backend.names().filter((n) => n === 'maybe_support_prompt')).toHaveLength(1);
  });

  it('asks each start-up question once: one configuration read serves theme, language, shortcuts and sign-in', async () => {
    backend.handlers.login_auto_enter = () => ({ user, has_refresh_token: false, offline: false });
    const { stop } = await started();
    expect(get(state.view)).toBe('timer');
    const names = backend.names();
    const count = (name: string) => names.filter((n) => n === name).length;
    // Device and user both speak English: the back end is asked once.
    expect(['read_config', 'set_locale', 'list_workspaces', 'active_workspace', 'first_user_pending'].map(count)).toEqual([1, 1, 1, 1, 1]);
    stop();
  });

  it('shows no screen until the wizard question and the automatic sign-in are answered', async () => {
    let enter: (answer: unknown) => void = () => {};
    backend.handlers.login_auto_enter = () => new Promise((resolve) => (enter = resolve));
    const app = startup.createAppController();
    const stop = app.start();
    await settle(40);
    expect(get(app.starting)).toBe(true);
    enter(null);
    await settle(40);
    expect([get(app.starting), get(state.view)]).toEqual([false, 'login']);
    stop();
  });

  it('keeps the single-instance banner five seconds after the last message', async () => {
    const { app, stop } = await started();
    backend.emit('single-instance', 'Tallyhour is already running');
    vi.advanceTimersByTime(3000);
    backend.emit('single-instance', '');
    expect(get(app.singleInstance)).toBe('Tallyhour is already running');
    vi.advanceTimersByTime(4999);
    expect(get(app.singleInstance)).not.toBe(null);
    vi.advanceTimersByTime(1);
    expect(get(app.singleInstance)).toBe(null);
    stop();
  });

  it('shows the interface text for an empty single-instance payload', async () => {
    const { app, stop } = await started();
    const { setLanguage } = await import('../i18n');
    setLanguage('ru');
    backend.emit('single-instance', '');
    expect(get(app.singleInstance)).toBe('Tallyhour уже запущен');
    stop();
  });

  it('reloads once for an adopted identity', async () => {
    const { stop } = await started();
    backend.emit('identity-adopted', user);
    await settle(40);
    expect(get(state.currentUser)?.id).toBe('u1');
    expect(get(state.dataVersion)).toBe(1);
    backend.emit('identity-adopted', { login: 'no id' });
    await settle(40);
    expect(get(state.dataVersion)).toBe(1);
    stop();
  });

  it('stops listening and polling when removed', async () => {
    const { stop } = await started();
    stop();
    const calls = backend.calls.length;
    vi.advanceTimersByTime(10_000);
    backend.emit('single-instance', 'late');
    await settle();
    expect(backend.calls.length).toBe(calls);
    expect([...backend.listeners.values()].every((set) => set.size === 0)).toBe(true);
  });
});

describe('first screen', () => {
  const signedIn = () => ({ user, has_refresh_token: false, offline: false });
  it.each([
    { name: 'the wizard on a fresh folder', pending: true, auto: () => null, reported: ['wizard'] },
    { name: 'the sign-in screen without automatic sign-in', pending: false, auto: () => null, reported: ['login'] },
    { name: 'nothing for a signed-in user: the timer view reports itself', pending: false, auto: signedIn, reported: [] },
  ])('reports $name once painted, only when the shell asks', async ({ pending, auto, reported }) => {
    backend.handlers.first_user_pending = () => pending;
    backend.handlers.login_auto_enter = auto;
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    const screens: string[] = [];
    window.__TALLYHOUR__!.firstScreen = (screen) => screens.push(screen);
    const { stop } = await started();
    // Reported in the second frame, after the one that shows the screen was painted.
    for (let frame = 0; frame < 2; frame++) {
      expect(screens).toEqual([]);
      for (const callback of frames.splice(0)) callback(0);
    }
    expect(screens).toEqual(reported);
    // One report per page life: a later screen (the timer view after the wizard) says nothing more.
    const { reportFirstScreen } = await import('./firstScreen');
    reportFirstScreen('timer');
    for (let frame = 0; frame < 2; frame++) for (const callback of frames.splice(0)) callback(0);
    expect(screens).toEqual(reported.length ? reported : ['timer']);
    stop();
  });

  const themeCalls = () => backend.calls.filter((c) => c.cmd === 'plugin:window|set_theme').map((c) => c.args);

  it('sets the window theme once the first screen is painted, and at once after that', async () => {
    backend.handlers.login_auto_enter = signedIn;
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    const { stop } = await started();
    expect(get(state.view)).toBe('timer');
    // The timer view reports itself once its entries are shown.
    const { reportFirstScreen } = await import('./firstScreen');
    reportFirstScreen('timer');
    for (let frame = 0; frame < 2; frame++) {
      expect(themeCalls()).toEqual([]);
      for (const callback of frames.splice(0)) callback(0);
    }
    await settle();
    expect(themeCalls()).toEqual([{ label: 'main', value: 'dark' }]);
    const session = await import('../stores/session');
    await session.loadSession('u1');
    await settle();
    expect(themeCalls()).toEqual([{ label: 'main', value: 'dark' }, { label: 'main', value: 'dark' }]);
    stop();
  });

  it('sets the window theme after a while in a window that does not paint', async () => {
    backend.handlers.login_auto_enter = signedIn;
    vi.stubGlobal('requestAnimationFrame', () => 0);
    const { stop } = await started();
    const { FIRST_PAINT_WAIT_MS, reportFirstScreen } = await import('./firstScreen');
    reportFirstScreen('timer');
    vi.advanceTimersByTime(FIRST_PAINT_WAIT_MS - 1);
    await settle();
    expect(themeCalls()).toEqual([]);
    vi.advanceTimersByTime(1);
    await settle();
    expect(themeCalls()).toEqual([{ label: 'main', value: 'dark' }]);
    stop();
  });

  it('reports nothing when the shell offers no report', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    const { stop } = await started();
    expect(frames).toEqual([]);
    stop();
  });
});

describe('damaged database', () => {
  it('keeps the screen and shows the failure toast when the repair did not repair', async () => {
    backend.handlers.db_health = () => ({ corrupt: true, detail: 'malformed', path: '/data/tallyhour.db', backups_dir: '' });
    const { app, stop } = await started();
    expect(get(app.dbHealth)?.corrupt).toBe(true);
    await app.repair();
    expect(get(app.dbHealth)?.corrupt).toBe(true);
    expect(get(app.repairing)).toBe(false);
    expect(get(toasts.toasts).map((t) => t.tone)).toEqual(['error']);
    backend.handlers.repair_database = () => Promise.reject('locked');
    await app.repair();
    expect(get(toasts.toasts)).toHaveLength(2);
    await app.openDataFolder();
    expect(backend.calls.find((c) => c.cmd === 'open_path')?.args).toEqual({ path: '/data' });
    stop();
  });
});

describe('other installation', () => {
  it('words the banner and reports a failed import', async () => {
    const { app, stop } = await started();
    const { setLanguage } = await import('../i18n');
    setLanguage('en');
    const record = { source: 'portable', dir: '/x', db_path: '/x/tallyhour.db', users: 2, entries: 30, has_config: true, modified_at: null };
    expect(app.foreignText(record)).toBe(
      'Data found in another folder: This is the portable copy next to the app — 2 accounts and 30 time entries. Import them into the current folder? The current database will be kept as a snapshot.',
    );
    expect(app.foreignText({ ...record, users: 0, entries: 0, in_use: true })).toBe(
      'Data found in another folder: This is the portable copy next to the app, but another program holds its database. Close that program first, then import.',
    );
    setLanguage('ru');
    expect(app.foreignText({ ...record, users: 0, entries: 0, in_use: true })).toContain('держит другая программа');
    setLanguage('en');
    backend.handlers.import_foreign_data = () => Promise.reject('Nothing to import: no database found in the other folder.');
    await app.importForeign();
    expect(get(toasts.toasts).map((t) => t.text)).toEqual([
      'Could not import the data: Nothing to import: no database found in the other folder.',
    ]);
    expect(get(app.importing)).toBe(false);
    stop();
  });
});
