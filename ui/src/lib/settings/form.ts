// The Settings dialog's form: its values, how they load from the user, the settings and the device
// configuration, the snapshot that tells a dirty form, and the records its Save sends.
import type { Config, DeviceSettings, LocalUser, UserSettings } from '../api/types';
import { parseNumber } from '../format/time';
import { normalizeLanguage, type Language } from '../i18n';
import { CUSTOM_THEME_ID, defaultCustomTheme, FALLBACK_THEME_ID, type CustomAnchors } from '../theme/theme';

export const DEFAULT_HOTKEY_COMBO = 'CommandOrControl+Shift+F12';
export const DEFAULT_TOGGLE_COMBO = 'Ctrl+F12';
export const MIN_FILTER_LIST_LIMIT = 3;
export const MAX_FILTER_LIST_LIMIT = 100;
export const MIN_POLL_SECONDS = 5;
export const MAX_POLL_SECONDS = 3600;
export const MAX_IDLE_THRESHOLD_MIN = 24 * 60;

/** The Tracking tab's drop-downs: each stored value with the message key that names it, in menu order. */
export const TRACKING_OPTIONS = {
  idleAction: [
    ['ask', 'settings.idle_ask'],
    ['stop', 'settings.idle_stop'],
    ['keep', 'settings.idle_keep'],
  ],
  autotrackingAction: [
    ['ask', 'settings.autotracking_ask'],
    ['start', 'settings.autotracking_start'],
  ],
  trackingSoundSource: [
    ['os', 'settings.tracking_sound_os'],
    ['custom', 'settings.tracking_sound_custom'],
  ],
  trackingNotifySource: [
    ['system', 'settings.tracking_notify_system'],
    ['system_custom', 'settings.tracking_notify_system_custom'],
    ['in_app', 'settings.tracking_notify_in_app'],
  ],
} as const;
/**
 * Idle time and the active window are read only by the Windows build; elsewhere the probes answer fixed
 * values, so the switches would look on and do nothing. The page runs in the platform's own web view.
 */
export function windowProbesAvailable(nav: { platform?: string; userAgent?: string } | undefined = globalThis.navigator): boolean {
  return /win/i.test(nav?.platform || '') || /windows/i.test(nav?.userAgent || '');
}

export const MAX_LONG_TIMER_HOURS = 24;

export interface ProfileValues {
  login: string;
  fullName: string;
  email: string;
  timezone: string;
}

export interface UserValues {
  weekStart: string;
  timeFormat: string;
  dateFormat: string;
  billingMode: string;
  rateText: string;
  currency: string;
  idleDetection: boolean;
  idleThresholdMin: number;
  idleAction: string;
  autotracking: boolean;
  autotrackingAction: string;
  filterListLimit: number;
  theme: string;
  language: Language;
  anchors: CustomAnchors;
}

/** The device values: those `save_device_settings` stores, and the server address and sync choices beside them. */
export interface DeviceValues extends DeviceSettings {
  serverUrl: string;
  syncIntervalSec: number;
  syncCalm: boolean;
}

export interface SettingsForm {
  profile: ProfileValues;
  user: UserValues;
  autoLogin: boolean;
  device: DeviceValues;
}

export function defaultProfile(): ProfileValues {
  return { login: '', fullName: '', email: '', timezone: 'UTC' };
}

export function defaultUserValues(language: Language): UserValues {
  return {
    weekStart: 'monday',
    timeFormat: '24h',
    dateFormat: 'YYYY-MM-DD',
    billingMode: 'hourly',
    rateText: '',
    currency: 'RUB',
    idleDetection: true,
    idleThresholdMin: 10,
    idleAction: 'ask',
    autotracking: false,
    autotrackingAction: 'ask',
    filterListLimit: 10,
    theme: FALLBACK_THEME_ID,
    language,
    anchors: { ...defaultCustomTheme },
  };
}

export function defaultDeviceValues(): DeviceValues {
  return {
    hotkeyEnabled: false,
    hotkeyCombo: DEFAULT_HOTKEY_COMBO,
    toggleHotkeyEnabled: false,
    toggleHotkeyCombo: DEFAULT_TOGGLE_COMBO,
    notificationsEnabled: true,
    notifyLongTimerMin: 480,
    notifyIdleResume: false,
    idlePollIntervalSec: 30,
    trackingPollIntervalSec: 15,
    trackingSoundEnabled: true,
    trackingSoundSource: 'os',
    trackingSoundFile: '',
    trackingNotifyEnabled: true,
    trackingNotifySource: 'system',
    trackingNotifyText: '',
    trackingBringToFront: false,
    serverUrl: '',
    syncIntervalSec: 15,
    syncCalm: true,
  };
}

export function defaultForm(language: Language): SettingsForm {
  return { profile: defaultProfile(), user: defaultUserValues(language), autoLogin: false, device: defaultDeviceValues() };
}

export function profileFromUser(user: LocalUser | null): ProfileValues {
  if (!user) return defaultProfile();
  return { login: user.login ?? '', fullName: user.full_name ?? '', email: user.email ?? '', timezone: user.timezone ?? 'UTC' };
}

export function userValuesFromSettings(
  s: UserSettings | null,
  anchors: CustomAnchors | null,
  fallbackLanguage: Language,
): UserValues {
  const base = defaultUserValues(fallbackLanguage);
  if (!s) return base;
  return {
    weekStart: s.week_start ?? base.weekStart,
    timeFormat: s.time_format ?? base.timeFormat,
    dateFormat: s.date_format ?? base.dateFormat,
    billingMode: s.billing_mode ?? base.billingMode,
    rateText: s.default_hourly_rate === null || s.default_hourly_rate === undefined ? '' : String(s.default_hourly_rate),
    currency: s.currency ?? base.currency,
    idleDetection: s.idle_detection_enabled ?? base.idleDetection,
    idleThresholdMin: s.idle_threshold_min ?? base.idleThresholdMin,
    idleAction: s.idle_action ?? base.idleAction,
    autotracking: s.autotracking_enabled ?? base.autotracking,
    autotrackingAction: s.autotracking_action || 'ask',
    filterListLimit: s.filter_list_limit ?? base.filterListLimit,
    theme: s.theme || FALLBACK_THEME_ID,
    language: normalizeLanguage(s.language),
    anchors: anchors ? { ...anchors } : { ...defaultCustomTheme },
  };
}

const positiveOr = (value: unknown, fallback: number) => (typeof value === 'number' && value > 0 ? value : fallback);
const textOr = (value: unknown, fallback: string) => (typeof value === 'string' && value !== '' ? value : fallback);
const flagOr = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback);

/** The device values with the fallbacks the dialog applies to a configuration missing keys or holding zeros. */
export function deviceValuesFromConfig(config: Partial<Config> | null): DeviceValues {
  const base = defaultDeviceValues();
  if (!config) return base;
  return {
    hotkeyEnabled: flagOr(config.hotkey_enabled, base.hotkeyEnabled),
    hotkeyCombo: typeof config.hotkey_combo === 'string' ? config.hotkey_combo : base.hotkeyCombo,
    toggleHotkeyEnabled: flagOr(config.toggle_hotkey_enabled, base.toggleHotkeyEnabled),
    toggleHotkeyCombo: typeof config.toggle_hotkey_combo === 'string' ? config.toggle_hotkey_combo : base.toggleHotkeyCombo,
    notificationsEnabled: flagOr(config.notifications_enabled, base.notificationsEnabled),
    notifyLongTimerMin: typeof config.notify_long_timer_min === 'number' ? config.notify_long_timer_min : base.notifyLongTimerMin,
    notifyIdleResume: flagOr(config.notify_idle_resume, base.notifyIdleResume),
    idlePollIntervalSec: positiveOr(config.idle_poll_interval_sec, 30),
    trackingPollIntervalSec: positiveOr(config.tracking_poll_interval_sec, 15),
    trackingSoundEnabled: flagOr(config.tracking_sound_enabled, true),
    trackingSoundSource: textOr(config.tracking_sound_source, 'os'),
    trackingSoundFile: typeof config.tracking_sound_file === 'string' ? config.tracking_sound_file : '',
    trackingNotifyEnabled: flagOr(config.tracking_notify_enabled, true),
    trackingNotifySource: textOr(config.tracking_notify_source, 'system'),
    trackingNotifyText: typeof config.tracking_notify_text === 'string' ? config.tracking_notify_text : '',
    trackingBringToFront: flagOr(config.tracking_bring_to_front, false),
    serverUrl: typeof config.server_url === 'string' ? config.server_url : '',
    syncIntervalSec: positiveOr(config.sync_interval_sec, 15),
    syncCalm: flagOr(config.sync_calm_mode, true),
  };
}

/**
 * The 34 values whose change makes the form dirty. Theme, language, anchors, sync interval and calm
 * mode stay out: they are saved the moment they change.
 */
export function formSnapshot(form: SettingsForm): string {
  const { profile: p, user: u, device: d } = form;
  return JSON.stringify([
    p.login,
    p.fullName,
    p.email,
    p.timezone,
    u.weekStart,
    u.timeFormat,
    u.dateFormat,
    u.billingMode,
    u.rateText,
    u.currency,
    u.idleDetection,
    u.idleThresholdMin,
    u.idleAction,
    u.autotracking,
    u.autotrackingAction,
    u.filterListLimit,
    d.serverUrl,
    form.autoLogin,
    ...Object.values(deviceSettingsArgs(d)),
  ]);
}

/** The trimmed profile as `update_profile` stores it; an empty time zone is UTC. */
export function profileToSave(p: ProfileValues): ProfileValues {
  const timezone = p.timezone.trim();
  return { login: p.login.trim(), fullName: p.fullName.trim(), email: p.email.trim(), timezone: timezone === '' ? 'UTC' : timezone };
}

/** The stored custom theme text after a save: the anchors for the custom theme, else what was stored. */
export function customThemeText(theme: string, anchors: CustomAnchors, stored: string | null): string | null {
  if (theme !== CUSTOM_THEME_ID) return stored;
  const { background, surface, border, text, muted, accent } = anchors;
  return JSON.stringify({ background, surface, border, text, muted, accent });
}

/** The device keeps a preset id: the custom theme counts as Slate there. */
export function deviceThemeId(theme: string): string {
  return theme === CUSTOM_THEME_ID ? FALLBACK_THEME_ID : theme;
}

/** The whole record `save_settings` receives: the stored one with only the form's members changed. */
export function settingsToSave(stored: UserSettings, userId: string, u: UserValues): UserSettings {
  const currency = u.currency.trim();
  return {
    ...stored,
    user_id: userId,
    week_start: u.weekStart,
    time_format: u.timeFormat,
    date_format: u.dateFormat,
    billing_mode: u.billingMode,
    default_hourly_rate: parseNumber(u.rateText),
    currency: currency === '' ? 'RUB' : currency,
    idle_detection_enabled: u.idleDetection,
    idle_threshold_min: u.idleThresholdMin,
    idle_action: u.idleAction,
    autotracking_enabled: u.autotracking,
    autotracking_action: u.autotrackingAction,
    filter_list_limit: u.filterListLimit,
    theme: u.theme,
    language: u.language,
    custom_theme: customThemeText(u.theme, u.anchors, stored.custom_theme),
  };
}

/** A theme chosen on the Interface tab: only `theme` and, for the custom one, `custom_theme` change. */
export function settingsWithTheme(stored: UserSettings, theme: string, anchors: CustomAnchors): UserSettings {
  return { ...stored, theme, custom_theme: customThemeText(theme, anchors, stored.custom_theme) };
}

export function deviceSettingsArgs(d: DeviceValues): DeviceSettings {
  return {
    hotkeyEnabled: d.hotkeyEnabled,
    hotkeyCombo: d.hotkeyCombo,
    toggleHotkeyEnabled: d.toggleHotkeyEnabled,
    toggleHotkeyCombo: d.toggleHotkeyCombo,
    notificationsEnabled: d.notificationsEnabled,
    notifyLongTimerMin: d.notifyLongTimerMin,
    notifyIdleResume: d.notifyIdleResume,
    idlePollIntervalSec: d.idlePollIntervalSec,
    trackingPollIntervalSec: d.trackingPollIntervalSec,
    trackingSoundEnabled: d.trackingSoundEnabled,
    trackingSoundSource: d.trackingSoundSource,
    trackingSoundFile: d.trackingSoundFile,
    trackingNotifyEnabled: d.trackingNotifyEnabled,
    trackingNotifySource: d.trackingNotifySource,
    trackingNotifyText: d.trackingNotifyText,
    trackingBringToFront: d.trackingBringToFront,
  };
}

/** Whole numbers kept inside [min, max]; anything that is not a number falls back. */
export function clampInteger(value: unknown, min: number, max: number, fallback: number): number {
  const n = typeof value === 'number' ? value : parseNumber(typeof value === 'string' ? value : null);
  if (n === null || !Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}

/** The reminder is stored in minutes and edited in hours (0 is off); half hours survive the round trip. */
export function longTimerHours(minutes: number): number {
  return Math.round((minutes / 60) * 10) / 10;
}

export function longTimerMinutes(hours: unknown): number {
  const n = typeof hours === 'number' ? hours : parseNumber(typeof hours === 'string' ? hours : null);
  if (n === null || !Number.isFinite(n) || n <= 0) return 0;
  return Math.round(Math.min(MAX_LONG_TIMER_HOURS, n) * 60);
}
