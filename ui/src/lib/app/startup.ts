// The application root's start-up: banners, the damaged-database screen, automatic sign-in and events.
import { writable } from 'svelte/store';
import { errorText, isDesktop } from '../api/bridge';
import { CommandApi } from '../api/commands';
import type { Config, DbHealth, ForeignData, LocalUser } from '../api/types';
import { registerShortcutsFromConfig } from '../hotkeys/globalHotkeys';
import { languageShown, translate, translatePlural } from '../i18n';
import { startSyncPoller } from '../notify/syncPoller';
import { pushToast, toastFailure } from '../notify/toasts';
import { listenEvent } from '../shell/shell';
import { bumpDataVersion, entriesPrefetchSettled, loadDeviceConfig, loadSession, openSupportPrompt, setCurrentUser } from '../stores/session';
import { view } from '../stores/state';
import { holdUntilFirstPaint, reportFirstScreen } from './firstScreen';
import { applyTheme, FALLBACK_THEME_ID } from '../theme/theme';

export const SINGLE_INSTANCE_BANNER_MS = 5000;

// Asked at most once per page life, also across sign-out and a new sign-in.
let supportPromptAsked = false;

/**
 * Signs a user in the way every entry point does: the session with its view state, then the user.
 * `config` is a device configuration read since the last change to it (the start-up's own read);
 * without it the configuration is read again.
 */
export async function enterSession(user: LocalUser, config?: Promise<Config | null>): Promise<void> {
  // The wizard may just have stored a server address: the sidebar must not keep showing local mode.
  await (config ?? loadDeviceConfig());
  await loadSession(user.id, true);
  await entriesPrefetchSettled();
  setCurrentUser(user);
}

export function createAppController() {
  // The states the root shows (banners, the damaged-database screen, the first screen), one store each.
  const stores = {
    fallbackWarning: writable(''),
    fallbackClosed: writable(false),
    storageWarning: writable(''),
    storageClosed: writable(false),
    singleInstance: writable<string | null>(null),
    dbHealth: writable<DbHealth | null>(null),
    repairing: writable(false),
    firstUserPending: writable(false),
    // Until the wizard question and the automatic sign-in are answered no screen shows: the sign-in
    // screen would otherwise be built (and ask its own questions) only to give way to the timer.
    starting: writable(true),
    foreign: writable<ForeignData | null>(null),
    foreignDismissed: writable(false),
    importing: writable(false),
  };

  let bannerTimer: ReturnType<typeof setTimeout> | null = null;

  function showSingleInstance(payload: unknown) {
    const text = typeof payload === 'string' && payload !== '' ? payload : translate('app.already_running');
    stores.singleInstance.set(text);
    if (bannerTimer) clearTimeout(bannerTimer);
    bannerTimer = setTimeout(() => {
      bannerTimer = null;
      stores.singleInstance.set(null);
    }, SINGLE_INSTANCE_BANNER_MS);
  }

  async function onIdentityAdopted(payload: unknown) {
    const user = payload as LocalUser | null;
    if (!user || typeof user !== 'object' || !user.id) return;
    try {
      await loadSession(user.id);
    } catch {
      return;
    }
    setCurrentUser(user);
    bumpDataVersion();
  }

  /** The calls are started one after another without waiting for each other. */
  function start(): () => void {
    holdUntilFirstPaint();
    const stopPoller = startSyncPoller();
    const unsubscribers: (() => void)[] = [];
    let stopped = false;

    // One read of the device configuration serves the theme, the language, the shortcuts and the sign-in.
    const config = loadDeviceConfig();
    void config.then((read) => {
      if (!read) return;
      applyTheme(read.theme || FALLBACK_THEME_ID);
      void registerShortcutsFromConfig(read);
    });
    // Nothing with texts shows before the language's texts have arrived; the configuration names it.
    const texts = config.then(languageShown, languageShown);
    const withTexts = <T>(answer: Promise<T>) => Promise.all([answer, texts]).then(([value]) => value);
    // The banners and notices below are extras: unread, they are not shown, and the start goes on.
    withTexts(CommandApi.fallbackWarning()).then((text) => stores.fallbackWarning.set(text ?? ''), () => {});
    // Likewise.
    withTexts(CommandApi.storageWarning()).then((text) => stores.storageWarning.set(text ?? ''), () => {});
    // Likewise: the health check is asked again by the diagnostics.
    withTexts(CommandApi.dbHealth()).then((health) => stores.dbHealth.set(health ?? null), () => {});
    // Unanswered, the sign-in screen shows, which offers to create the account as well.
    const pending = CommandApi.firstUserPending().then(
      (answer) => {
        stores.firstUserPending.set(answer === true);
        return answer === true;
      },
      () => false,
    );
    // Unread, no offer to import the other installation's data is made this time.
    withTexts(CommandApi.foreignData()).then((record) => stores.foreign.set(record ?? null), () => {});
    const signedIn = CommandApi.loginAutoEnter().then(
      async (result) => {
        if (!result?.user) return false;
        await enterSession(result.user, config).catch(toastFailure);
        return true;
      },
      // No automatic sign-in: the sign-in screen shows.
      () => false,
    );
    // The timer view reports itself once its entries are shown. A sign-in may have changed the
    // language to the user's own: its texts are waited for too.
    void Promise.all([pending, signedIn]).then(async ([wizard, entered]) => {
      await languageShown();
      stores.starting.set(false);
      if (wizard) reportFirstScreen('wizard');
      else if (!entered) reportFirstScreen('login');
    });

    if (isDesktop) {
      const subscribe = (event: string, handler: (payload: unknown) => void) =>
        listenEvent(event, handler).then((off) => (stopped ? off() : unsubscribers.push(off)));
      void subscribe('single-instance', showSingleInstance);
      void subscribe('identity-adopted', (payload) => void onIdentityAdopted(payload));
    }

    unsubscribers.push(
      view.subscribe((current) => {
        if (current !== 'timer' || supportPromptAsked) return;
        supportPromptAsked = true;
        // The prompt is a courtesy; unasked, it is not shown.
        CommandApi.maybeSupportPrompt().then((ask) => ask === true && openSupportPrompt(), () => {});
      }),
    );

    return () => {
      stopped = true;
      if (bannerTimer) clearTimeout(bannerTimer);
      bannerTimer = null;
      for (const off of unsubscribers.splice(0)) off();
      stopPoller();
    };
  }

  async function repair() {
    stores.repairing.set(true);
    try {
      const report = await CommandApi.repairDatabase();
      // A successful repair restarts the program; nothing more to do here.
      if (!report?.repaired) pushToast(translate('db.repair_failed'), 'error');
    } catch {
      pushToast(translate('db.repair_failed'), 'error');
    } finally {
      stores.repairing.set(false);
    }
  }

  async function openDataFolder() {
    try {
      await CommandApi.openPath(await CommandApi.dataDir());
    } catch {
      // Nothing to show: the path is on the screen.
    }
  }

  async function importForeign() {
    stores.importing.set(true);
    try {
      await CommandApi.importForeignData();
    } catch (error) {
      pushToast(translate('migrate.failed', { detail: errorText(error) }), 'error');
    } finally {
      stores.importing.set(false);
    }
  }

  async function wizardDone(user: LocalUser) {
    stores.firstUserPending.set(false);
    await enterSession(user).catch(toastFailure);
  }

  return {
    ...stores,
    start,
    repair,
    openDataFolder,
    importForeign,
    wizardDone,
    closeSingleInstance: () => stores.singleInstance.set(null),
    /** The other-installation banner's text. */
    foreignText: (record: ForeignData) => {
      const source = translate(record.source === 'portable' ? 'migrate.source_portable' : 'migrate.source_fallback');
      // A held database has no counts to show: saying "0 accounts" would read as an empty folder.
      const body = record.in_use
        ? translate('migrate.in_use', { source })
        : translate('migrate.body', {
            source,
            users: translatePlural(record.users, 'migrate.users'),
            entries: translatePlural(record.entries, 'migrate.entries'),
          });
      return `${translate('migrate.title')}: ${body}`;
    },
  };
}
