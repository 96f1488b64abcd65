// The Settings dialog's saves: the footer's Save with its order and stopping rules, and the
// changes that save at once (theme, language, sync interval).
import { get } from 'svelte/store';
import { errorText } from '../api/bridge';
import { CommandApi } from '../api/commands';
import type { LocalUser, UserSettings } from '../api/types';
import { registerGlobalShortcuts, type ShortcutErrors } from '../hotkeys/globalHotkeys';
import { setLanguage, translate, type Language } from '../i18n';
import { toastFailure } from '../notify/toasts';
import { bumpDataVersion, followWindowTheme, forgetBackendLanguage, loadDeviceConfig, loadSession, refreshWorkspaceList } from '../stores/session';
import { currentUser, deviceConfig, settings } from '../stores/state';
import { applyTheme, type CustomAnchors } from '../theme/theme';
import { deviceSettingsArgs, deviceThemeId, profileToSave, settingsToSave, settingsWithTheme, type SettingsForm } from './form';

export interface SaveOutcome {
  /** The footer's line: "Saved", or the text of the step that failed or of a refused server address. */
  message: string;
  ok: boolean;
  /** The System tab's lines under the two shortcuts; empty when they registered. */
  shortcutErrors: { startStop: string; toggle: string };
  /** A failure of the auto sign-in switch, for the Profile tab's security line. */
  securityError: string;
  /** The server address the next Save compares with. */
  lastSavedUrl: string;
}

export interface SaveContext {
  user: LocalUser;
  form: SettingsForm;
  lastSavedUrl: string;
  /** The Reports tab's persist operation, when its panel provided one. */
  persistReports?: (() => unknown) | null;
}

const noShortcutErrors = { startStop: '', toggle: '' };

export async function saveSettingsForm(ctx: SaveContext): Promise<SaveOutcome> {
  const { user, form } = ctx;
  const outcome: SaveOutcome = {
    message: '',
    ok: false,
    shortcutErrors: noShortcutErrors,
    securityError: '',
    lastSavedUrl: ctx.lastSavedUrl,
  };
  const stopWith = (error: unknown) => ({ ...outcome, message: errorText(error) });

  const profile = profileToSave(form.profile);
  try {
    await CommandApi.updateProfile({ userId: user.id, ...profile });
  } catch (error) {
    return stopWith(error);
  }
  currentUser.update((u) =>
    u && u.id === user.id ? { ...u, login: profile.login, full_name: profile.fullName, email: profile.email, timezone: profile.timezone } : u,
  );

  const stored = get(settings);
  // Payments of listed entries follow the user's default rate, currency and billing mode.
  const pricing = (s: UserSettings | null) => (s ? `${s.default_hourly_rate ?? ''}|${s.currency ?? ''}|${s.billing_mode ?? ''}` : '');
  const pricingBefore = pricing(stored);
  if (stored) {
    try {
      await CommandApi.saveSettings(user.id, settingsToSave(stored, user.id, form.user));
    } catch (error) {
      return stopWith(error);
    }
  }
  // The device's copies only dress the sign-in screen; the user's own settings are saved above.
  CommandApi.saveDeviceTheme(deviceThemeId(form.user.theme)).catch(() => {});
  forgetBackendLanguage();
  // Likewise.
  CommandApi.saveDeviceLanguage(form.user.language).catch(() => {});

  try {
    await CommandApi.saveDeviceSettings(deviceSettingsArgs(form.device));
  } catch (error) {
    return stopWith(error);
  }

  // The address is awaited (the sync it starts is not): a refused one must not pass for saved.
  const url = form.device.serverUrl.trim();
  let refusedUrl = '';
  if (url !== ctx.lastSavedUrl) {
    try {
      await CommandApi.saveServerUrl(form.device.serverUrl);
      outcome.lastSavedUrl = url;
      void refreshWorkspaceList();
    } catch (error) {
      refusedUrl = errorText(error);
    }
  }

  const errors: ShortcutErrors = await registerGlobalShortcuts({
    startStopEnabled: form.device.hotkeyEnabled,
    startStopCombo: form.device.hotkeyCombo,
    toggleEnabled: form.device.toggleHotkeyEnabled,
    toggleCombo: form.device.toggleHotkeyCombo,
  });
  outcome.shortcutErrors = { startStop: errors.startStopError ?? '', toggle: errors.toggleError ?? '' };

  if (user.is_admin) {
    try {
      await CommandApi.setAutoLogin(user.id, form.autoLogin);
    } catch (error) {
      outcome.securityError = errorText(error);
    }
  }

  await loadDeviceConfig();
  await loadSession(user.id).catch(toastFailure);
  if (pricing(get(settings)) !== pricingBefore) bumpDataVersion();
  try {
    await ctx.persistReports?.();
  } catch {
    // The reports panel reports its own failures.
  }
  if (refusedUrl) return { ...outcome, message: refusedUrl };
  return { ...outcome, ok: true, message: translate('common.saved') };
}

/**
 * A theme tile, an anchor or the reset: applied now, then saved for the user and the device. Answers null
 * when the user's choice was stored, else the line that tells the person it holds only until the next
 * sign-in.
 */
export async function saveTheme(userId: string | null, theme: string, anchors: CustomAnchors): Promise<string | null> {
  followWindowTheme(applyTheme(theme, anchors));
  const stored = get(settings);
  let failure: string | null = null;
  if (userId && stored) {
    const next = settingsWithTheme(stored, theme, anchors);
    try {
      await CommandApi.saveSettings(userId, next);
      settings.set(next);
    } catch (error) {
      failure = translate('settings.theme_not_saved', { error: errorText(error) });
    }
  }
  // The device's copy only dresses the sign-in screen.
  await CommandApi.saveDeviceTheme(deviceThemeId(theme)).catch(() => {});
  return failure;
}

/**
 * The language takes effect at once, in the interface and in the back end's messages. Answers null when the
 * user's choice was stored, else the line, in the new language, that tells the person it holds only until the
 * next sign-in.
 */
export async function saveLanguage(userId: string | null, language: Language): Promise<string | null> {
  setLanguage(language);
  // The back end is told again with the next session read (forgotten below).
  CommandApi.setLocale(language).catch(() => {});
  forgetBackendLanguage();
  // Sign-out returns to the device language as last read; keep that copy in step with the file.
  CommandApi.saveDeviceLanguage(language).then(
    () => deviceConfig.update((config) => (config ? { ...config, language } : config)),
    () => {},
  );
  const stored: UserSettings | null = get(settings);
  if (userId && stored) {
    const next = { ...stored, language };
    try {
      await CommandApi.saveSettings(userId, next);
      settings.set(next);
    } catch (error) {
      return translate('settings.language_not_saved', { error: errorText(error) });
    }
  }
  return null;
}
