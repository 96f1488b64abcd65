// The Settings form's rules: what makes it dirty, what its Save sends, and the fallbacks of the device values.
import { describe, expect, it } from 'vitest';
import type { UserSettings } from '../api/types';
import { dictionaries } from '../i18n';
import { defaultCustomTheme } from '../theme/theme';
import {
  defaultForm,
  deviceThemeId,
  deviceValuesFromConfig,
  formSnapshot,
  longTimerHours,
  longTimerMinutes,
  profileToSave,
  TRACKING_OPTIONS,
  settingsToSave,
  settingsWithTheme,
  userValuesFromSettings,
  type SettingsForm,
} from './form';

const stored: UserSettings = {
  user_id: 'u1',
  week_start: 'monday',
  time_format: '24h',
  date_format: 'YYYY-MM-DD',
  default_project_id: 'p1',
  default_tag_ids: ['t1'],
  idle_detection_enabled: true,
  idle_threshold_min: 10,
  idle_action: 'ask',
  autotracking_enabled: false,
  autotracking_action: 'ask',
  billing_mode: 'hourly',
  default_hourly_rate: null,
  currency: 'RUB',
  filter_list_limit: 10,
  theme: 'nord',
  custom_theme: '{"background":"#111111"}',
  language: 'en',
  ui_state: '{"grouping":"week"}',
  updated_at: '2025-01-01T00:00:00Z',
};

describe('dirty tracking', () => {
  const edits: { name: string; edit: (f: SettingsForm) => void; dirty: boolean }[] = [
    // Form values: Save writes them.
    { name: 'full name', edit: (f) => (f.profile.fullName = 'Ann'), dirty: true },
    { name: 'time zone', edit: (f) => (f.profile.timezone = 'Europe/Berlin'), dirty: true },
    { name: 'rate text', edit: (f) => (f.user.rateText = '12,5'), dirty: true },
    { name: 'items per list', edit: (f) => (f.user.filterListLimit = 20), dirty: true },
    { name: 'server address', edit: (f) => (f.device.serverUrl = 'http://localhost:8080'), dirty: true },
    { name: 'auto sign-in', edit: (f) => (f.autoLogin = true), dirty: true },
    { name: 'shortcut', edit: (f) => (f.device.hotkeyCombo = 'Ctrl+Alt+T'), dirty: true },
    { name: 'bring to front', edit: (f) => (f.device.trackingBringToFront = true), dirty: true },
    // Saved the moment they change: never dirty.
    { name: 'sync interval', edit: (f) => (f.device.syncIntervalSec = 60), dirty: false },
    { name: 'calm mode', edit: (f) => (f.device.syncCalm = false), dirty: false },
    { name: 'theme', edit: (f) => (f.user.theme = 'light'), dirty: false },
    { name: 'language', edit: (f) => (f.user.language = 'en'), dirty: false },
    { name: 'an anchor', edit: (f) => (f.user.anchors.accent = '#ff0000'), dirty: false },
  ];
  for (const { name, edit, dirty } of edits) {
    it(`${name} ${dirty ? 'makes' : 'does not make'} the form dirty`, () => {
      const form = defaultForm('ru');
      const baseline = formSnapshot(form);
      edit(form);
      expect(formSnapshot(form) !== baseline).toBe(dirty);
    });
  }
});

describe('what Save sends', () => {
  const rates: [string, number | null][] = [
    ['', null],
    ['  1 234,50 ', 1234.5],
    ['12,5', 12.5],
    ['1,234,5', null],
    ['abc', null],
    ['0', 0],
  ];
  for (const [text, rate] of rates) {
    it(`rate text "${text}" saves ${rate}`, () => {
      const values = { ...userValuesFromSettings(stored, null, 'ru'), rateText: text };
      expect(settingsToSave(stored, 'u1', values).default_hourly_rate).toBe(rate);
    });
  }

  it('keeps every member it does not edit, the ui state and the stored custom theme among them', () => {
    const values = { ...userValuesFromSettings(stored, null, 'ru'), weekStart: 'sunday', currency: '  ' };
    const saved = settingsToSave(stored, 'u1', values);
    expect(saved).toEqual({ ...stored, week_start: 'sunday', currency: 'RUB' });
  });

  it('writes the anchors in their order for the custom theme', () => {
    const values = { ...userValuesFromSettings(stored, null, 'ru'), theme: 'custom' };
    expect(settingsToSave(stored, 'u1', values).custom_theme).toBe(
      '{"background":"#020617","surface":"#0f172a","border":"#334155","text":"#f1f5f9","muted":"#64748b","accent":"#2563eb"}',
    );
  });

  it('a chosen preset leaves the stored custom theme; the device gets the preset, and Slate for the custom theme', () => {
    expect(settingsWithTheme(stored, 'light', { ...defaultCustomTheme })).toEqual({ ...stored, theme: 'light' });
    expect(deviceThemeId('light')).toBe('light');
    expect(deviceThemeId('custom')).toBe('slate');
  });

  const profiles: { name: string; input: [string, string, string, string]; saved: [string, string, string, string] }[] = [
    { name: 'trimmed', input: [' ann ', ' Ann E ', ' a@b.c ', ' Europe/Berlin '], saved: ['ann', 'Ann E', 'a@b.c', 'Europe/Berlin'] },
    { name: 'an empty zone is UTC', input: ['ann', '', '', '   '], saved: ['ann', '', '', 'UTC'] },
  ];
  for (const { name, input, saved } of profiles) {
    it(`profile: ${name}`, () => {
      const [login, fullName, email, timezone] = input;
      expect(Object.values(profileToSave({ login, fullName, email, timezone }))).toEqual(saved);
    });
  }
});

describe('loading', () => {
  it('reads an empty theme as Slate, an odd language as Russian and an empty autotracking action as ask', () => {
    const values = userValuesFromSettings({ ...stored, theme: '', language: 'de', autotracking_action: '', default_hourly_rate: 7.5 }, null, 'en');
    expect([values.theme, values.language, values.autotrackingAction, values.rateText]).toEqual(['slate', 'ru', 'ask', '7.5']);
  });

  const configs: { name: string; config: Record<string, unknown>; expected: Record<string, unknown> }[] = [
    { name: 'zeros and absent keys', config: { idle_poll_interval_sec: 0, sync_interval_sec: 0 }, expected: { idlePollIntervalSec: 30, trackingPollIntervalSec: 15, syncIntervalSec: 15, syncCalm: true, trackingSoundEnabled: true, trackingNotifyEnabled: true, trackingBringToFront: false, serverUrl: '' } },
    { name: 'empty sources', config: { tracking_sound_source: '', tracking_notify_source: '' }, expected: { trackingSoundSource: 'os', trackingNotifySource: 'system' } },
    { name: 'stored values', config: { sync_interval_sec: 60, sync_calm_mode: false, tracking_sound_enabled: false, server_url: 'http://h:1', hotkey_enabled: true }, expected: { syncIntervalSec: 60, syncCalm: false, trackingSoundEnabled: false, serverUrl: 'http://h:1', hotkeyEnabled: true } },
  ];
  for (const { name, config, expected } of configs) {
    it(`device values: ${name}`, () => expect(deviceValuesFromConfig(config)).toMatchObject(expected));
  }
});

describe('long-timer reminder in hours', () => {
  const toHours: [number, number][] = [[480, 8], [0, 0], [90, 1.5]];
  for (const [minutes, hours] of toHours) it(`${minutes} min shows ${hours} h`, () => expect(longTimerHours(minutes)).toBe(hours));
  const toMinutes: [unknown, number][] = [['8', 480], ['1,5', 90], ['', 0], ['-2', 0], ['30', 1440], ['x', 0]];
  for (const [hours, minutes] of toMinutes) it(`"${hours}" h saves ${minutes} min`, () => expect(longTimerMinutes(hours)).toBe(minutes));
});

describe('the Tracking tab', () => {
  it('names every drop-down choice with a key both dictionaries hold', () => {
    const keys = Object.values(TRACKING_OPTIONS).flatMap((options) => options.map(([, key]) => key));
    expect(keys).toHaveLength(10);
    expect(keys.filter((key) => !(key in dictionaries.ru) || !(key in dictionaries.en))).toEqual([]);
  });
});
