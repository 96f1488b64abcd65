// @vitest-environment jsdom
// The Settings dialog's Save against a bridge that answers like the back end: order, stopping rules and what stays saved.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, uninstallBackend, type TestBackend } from '../testing/backend';

type Mods = typeof import('./save') & typeof import('./form') & typeof import('../stores/state');
let mod: Mods;
let backend: TestBackend;

const user = { id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null };
const stored = {
  user_id: 'u1', week_start: 'monday', time_format: '24h', date_format: 'YYYY-MM-DD', default_project_id: null,
  default_tag_ids: [], idle_detection_enabled: true, idle_threshold_min: 10, idle_action: 'ask', autotracking_enabled: false,
  autotracking_action: 'ask', billing_mode: 'hourly', default_hourly_rate: null, currency: 'RUB', filter_list_limit: 10,
  theme: 'slate', custom_theme: null, language: 'en', ui_state: '{"grouping":"week"}', updated_at: null,
};

const ok = () => null;
beforeEach(async () => {
  vi.resetModules();
  backend = installBackend({
    update_profile: ok,
    save_settings: ok,
    save_device_theme: ok,
    save_device_language: ok,
    save_device_settings: ok,
    save_server_url: ok,
    set_auto_login: ok,
    set_locale: ok,
    read_config: () => ({ language: 'en', theme: 'slate' }),
    get_settings: () => stored,
    list_projects: () => [],
    list_clients: () => [],
    list_tags: () => [],
    list_recent_tasks: () => [],
    reference_usage: () => ({ clients: {}, projects: {}, tags: {} }),
    list_workspaces: () => [],
    refresh_workspaces: () => [],
    active_workspace: () => null,
  });
  mod = { ...(await import('./save')), ...(await import('./form')), ...(await import('../stores/state')) };
  mod.currentUser.set(user);
  mod.settings.set({ ...stored });
});

afterEach(() => uninstallBackend());

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const commands = () => backend.names().filter((n) => !n.startsWith('plugin:'));
const argsOf = (cmd: string) => backend.calls.find((c) => c.cmd === cmd)?.args;

function form() {
  const f = mod.defaultForm('en');
  f.profile = { login: ' ann ', fullName: ' Ann Example ', email: '', timezone: '' };
  f.user = mod.userValuesFromSettings(stored, null, 'en');
  return f;
}

describe('Save', () => {
  it('writes profile, settings, device theme and language, device settings, then reloads, in that order', async () => {
    const outcome = await mod.saveSettingsForm({ user, form: form(), lastSavedUrl: '' });
    await flush();
    expect(outcome).toMatchObject({ ok: true, message: 'Saved', securityError: '' });
    expect(commands().slice(0, 6)).toEqual([
      'update_profile',
      'save_settings',
      'save_device_theme',
      'save_device_language',
      'save_device_settings',
      'set_auto_login',
    ]);
    expect(commands()).toContain('read_config');
    expect(commands()).toContain('get_settings');
    expect(commands()).not.toContain('save_server_url');
    expect(argsOf('update_profile')).toEqual({ userId: 'u1', login: 'ann', fullName: 'Ann Example', email: '', timezone: 'UTC' });
    expect(get(mod.currentUser)).toMatchObject({ full_name: 'Ann Example', timezone: 'UTC' });
    expect(Object.keys(argsOf('save_device_settings') ?? {})).toHaveLength(16);
  });

  it('a new default rate reloads the listed entries, so their payments show; other changes do not', async () => {
    let saved = { ...stored };
    backend.handlers.save_settings = (args) => {
      saved = { ...(args.settings as typeof stored) };
      return null;
    };
    backend.handlers.get_settings = () => saved;
    const before = get(mod.dataVersion);
    const f = form();
    f.user.weekStart = 'sunday';
    await mod.saveSettingsForm({ user, form: f, lastSavedUrl: '' });
    expect(get(mod.dataVersion)).toBe(before);
    f.user.rateText = '1500';
    await mod.saveSettingsForm({ user, form: f, lastSavedUrl: '' });
    expect(saved.default_hourly_rate).toBe(1500);
    expect(get(mod.dataVersion)).toBe(before + 1);
  });

  const stops: { name: string; failing: string; saved: string[]; notCalled: string[] }[] = [
    { name: 'the profile', failing: 'update_profile', saved: [], notCalled: ['save_settings', 'save_device_settings'] },
    { name: 'the settings', failing: 'save_settings', saved: ['update_profile'], notCalled: ['save_device_settings'] },
    { name: 'the device settings', failing: 'save_device_settings', saved: ['update_profile', 'save_settings'], notCalled: ['set_auto_login', 'read_config'] },
  ];
  for (const { name, failing, saved, notCalled } of stops) {
    it(`a failure of ${name} stops there and shows its text; what came before stays saved`, async () => {
      backend.handlers[failing] = () => {
        throw 'writing /data/config.json: disk full';
      };
      const outcome = await mod.saveSettingsForm({ user, form: form(), lastSavedUrl: '' });
      expect(outcome).toMatchObject({ ok: false, message: 'writing /data/config.json: disk full' });
      for (const cmd of saved) expect(commands()).toContain(cmd);
      for (const cmd of notCalled) expect(commands()).not.toContain(cmd);
    });
  }

  it('sends the server address only when its trimmed text changed, as typed, and remembers it', async () => {
    const f = form();
    f.device.serverUrl = '  http://localhost:8080  ';
    const first = await mod.saveSettingsForm({ user, form: f, lastSavedUrl: '' });
    expect(first.lastSavedUrl).toBe('http://localhost:8080');
    expect(argsOf('save_server_url')).toEqual({ url: '  http://localhost:8080  ' });
    backend.calls.length = 0;
    await mod.saveSettingsForm({ user, form: f, lastSavedUrl: first.lastSavedUrl });
    expect(commands()).not.toContain('save_server_url');
  });

  it('a refused server address is shown, not remembered, and the rest of the save still happens', async () => {
    backend.handlers.save_server_url = () => {
      throw 'Could not resolve the address. Check the server host name.';
    };
    const f = form();
    f.device.serverUrl = 'http://exa mple';
    const outcome = await mod.saveSettingsForm({ user, form: f, lastSavedUrl: '' });
    expect(outcome).toMatchObject({ ok: false, lastSavedUrl: '', message: 'Could not resolve the address. Check the server host name.' });
    expect(commands()).toContain('set_auto_login');
    expect(commands()).toContain('get_settings');
  });

  it('a refused auto sign-in becomes the security line and the save still finishes', async () => {
    backend.handlers.set_auto_login = () => {
      throw 'Automatic sign-in is only available while the device has a single account.';
    };
    const outcome = await mod.saveSettingsForm({ user, form: form(), lastSavedUrl: '' });
    expect(outcome).toMatchObject({ ok: true, securityError: 'Automatic sign-in is only available while the device has a single account.' });
  });

  it('a user who is no administrator never touches auto sign-in', async () => {
    await mod.saveSettingsForm({ user: { ...user, is_admin: false }, form: form(), lastSavedUrl: '' });
    expect(commands()).not.toContain('set_auto_login');
  });
});

describe('immediate saves', () => {
  it('a custom theme writes its anchors for the user and Slate for the device', async () => {
    await mod.saveTheme('u1', 'custom', { background: '#ffffff', surface: '#eeeeee', border: '#cccccc', text: '#111111', muted: '#777777', accent: '#ff0000' });
    expect(JSON.parse(String((argsOf('save_settings')?.settings as { custom_theme: string }).custom_theme))).toEqual({
      background: '#ffffff', surface: '#eeeeee', border: '#cccccc', text: '#111111', muted: '#777777', accent: '#ff0000',
    });
    expect(argsOf('save_device_theme')).toEqual({ theme: 'slate' });
    expect(get(mod.settings)?.theme).toBe('custom');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });

  it('a theme tile turns the window light or dark with the page', async () => {
    const windowThemes = () => backend.calls.filter((c) => c.cmd === 'plugin:window|set_theme').map((c) => c.args?.value);
    await mod.saveTheme('u1', 'nord_light', mod.defaultForm('en').user.anchors);
    await vi.waitFor(() => expect(windowThemes()).toEqual(['light']));
    await mod.saveTheme('u1', 'dracula', mod.defaultForm('en').user.anchors);
    await vi.waitFor(() => expect(windowThemes()).toEqual(['light', 'dark']));
  });

  it('a failed theme save keeps the applied theme and the stored settings', async () => {
    backend.handlers.save_settings = () => {
      throw 'database is locked';
    };
    const { setLanguage } = await import('../i18n');
    await setLanguage('en');
    const said = await mod.saveTheme('u1', 'nord_light', mod.defaultForm('en').user.anchors);
    expect(get(mod.settings)?.theme).toBe('slate');
    expect(document.documentElement.style.getPropertyValue('--c-slate-950')).toBe('236 239 244');
    expect(argsOf('save_device_theme')).toEqual({ theme: 'nord_light' });
    // The person is told, in their language, that the choice holds only for now.
    expect(said).toBe('The theme could not be saved (database is locked). It is shown for now; after the next sign-in the theme saved before returns.');
    await setLanguage('ru');
    const inRussian = await mod.saveTheme('u1', 'nord_light', mod.defaultForm('ru').user.anchors);
    expect(inRussian).toBe('Не удалось сохранить тему (database is locked). Пока она действует, но после следующего входа вернётся прежняя.');
  });

  it('a theme saved says nothing', async () => {
    expect(await mod.saveTheme('u1', 'nord_light', mod.defaultForm('en').user.anchors)).toBeNull();
  });

  it('a failed language save keeps the language in use and says so in it', async () => {
    backend.handlers.save_settings = () => {
      throw 'database is locked';
    };
    expect(await mod.saveLanguage('u1', 'en')).toBe(
      'The language could not be saved (database is locked). It is used for now; after the next sign-in the language saved before returns.',
    );
    expect(document.documentElement.lang).toBe('en');
    expect(await mod.saveLanguage('u1', 'ru')).toBe(
      'Не удалось сохранить язык (database is locked). Пока он действует, но после следующего входа вернётся прежний.',
    );
  });

  it('a language saved says nothing', async () => {
    expect(await mod.saveLanguage('u1', 'en')).toBeNull();
  });

  it('a language change reaches the interface, the back end, the device and the user', async () => {
    await mod.saveLanguage('u1', 'ru');
    expect(document.documentElement.lang).toBe('ru');
    expect(argsOf('set_locale')).toEqual({ language: 'ru' });
    expect(argsOf('save_device_language')).toEqual({ language: 'ru' });
    expect((argsOf('save_settings')?.settings as { language: string; ui_state: string }).language).toBe('ru');
    expect((argsOf('save_settings')?.settings as { ui_state: string }).ui_state).toBe('{"grouping":"week"}');
  });
});
