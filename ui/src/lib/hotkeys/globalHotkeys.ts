// The two system-wide shortcuts: start/stop the timer and show/hide the main window.
import { errorText, isDesktop } from '../api/bridge';
import { CommandApi } from '../api/commands';
import type { Config } from '../api/types';
import { translate } from '../i18n';

export type ShortcutSettings = {
  startStopEnabled: boolean;
  startStopCombo: string | null | undefined;
  toggleEnabled: boolean;
  toggleCombo: string | null | undefined;
};

export type ShortcutErrors = { startStopError: string | null; toggleError: string | null };

const startStopHandlers = new Set<() => void>();

/** The timer view adds its start-or-stop here; the answer removes it again. */
export function onStartStopHotkey(handler: () => void): () => void {
  startStopHandlers.add(handler);
  return () => startStopHandlers.delete(handler);
}

let registeredByPage = false;

type ShortcutClient = typeof import('../shell/shortcuts');

export async function registerGlobalShortcuts(
  wanted: ShortcutSettings,
  loadClient: () => Promise<ShortcutClient> = () => import('../shell/shortcuts'),
): Promise<ShortcutErrors> {
  const errors: ShortcutErrors = { startStopError: null, toggleError: null };
  if (!isDesktop) return errors;
  let client: ShortcutClient;
  try {
    client = await loadClient();
  } catch (error) {
    const text = errorText(error);
    return { startStopError: text, toggleError: text };
  }
  // A second registration replaces the first instead of adding to it.
  if (registeredByPage) {
    // A shell that cannot unregister holds the old keys; the registrations below report their own failures.
    await client.unregisterAll().catch(() => {});
    registeredByPage = false;
  }

  const register = async (enabled: boolean, combo: string | null | undefined, onPress: () => void) => {
    if (!enabled) return null;
    const text = (combo ?? '').trim();
    if (text === '') return translate('error.hotkey_not_set');
    try {
      await client.register(text, (event) => {
        if (event?.state === 'Pressed') onPress();
      });
      registeredByPage = true;
      return null;
    } catch (error) {
      return errorText(error);
    }
  };

  errors.startStopError = await register(wanted.startStopEnabled, wanted.startStopCombo, () => {
    for (const handler of [...startStopHandlers]) handler();
  });
  errors.toggleError = await register(wanted.toggleEnabled, wanted.toggleCombo, () => {
    // A key press has no place to show a failure in: the window stays as it was.
    CommandApi.toggleMainWindow().catch(() => {});
  });
  return errors;
}

/**
 * At start-up: the device configuration's shortcuts (`read` when the caller has just read it); null
 * outside the shell or when that fails.
 */
export async function registerShortcutsFromConfig(read?: Config): Promise<ShortcutErrors | null> {
  if (!isDesktop) return null;
  try {
    const config = read ?? (await CommandApi.readConfig());
    return await registerGlobalShortcuts({
      startStopEnabled: !!config.hotkey_enabled,
      startStopCombo: config.hotkey_combo,
      toggleEnabled: !!config.toggle_hotkey_enabled,
      toggleCombo: config.toggle_hotkey_combo,
    });
  } catch {
    return null;
  }
}
