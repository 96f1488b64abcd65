// The writes of the settings tabs a person keeps for themself: profile and security, formats, billing,
// tracking (idle, rules, ignored windows), interface and system (sync address, interval and queue).
import { check, choose, until } from '../lib/harness.mjs';

/**
 * The cases in their order; `ctx` is the run's shared context (see writes.mjs). The password changed
 * here is `ctx.password` from then on: signing in again and later cases take it from there.
 */
export function settingsCases(ctx) {
  const { page, invoke, settings, field, confirmBox, button, waitText, openSettings, closeSettings, saveForm } = ctx;
  const { LOGIN, FIRST_PASSWORD, user, personal, timer, stopped, signsIn, userSettings, config, me, auth, rules, ignored, queue } = ctx;
  const discarded = { id: null };
  return [
    {
      name: 'profile tab: name and e-mail',
      act: async () => {
        await openSettings('profile');
        await field('full_name').fill('Ann Written');
        await field('email').fill('ann.written@example.org');
        await saveForm();
      },
      stored: async () => {
        const stored = await me();
        return stored?.full_name === 'Ann Written' && stored.email === 'ann.written@example.org';
      },
    },
    {
      name: 'profile tab: automatic sign-in on, then off',
      act: async () => {
        await openSettings('profile');
        await field('auto_login').check();
        await saveForm();
        await until(async () => (await config()).auto_login_user_id === user.id, 'automatic sign-in stored');
        await field('auto_login').uncheck();
        await saveForm();
      },
      stored: async () => !(await config()).auto_login_user_id,
    },
    {
      name: 'profile tab: the password changed',
      act: async () => {
        await openSettings('profile');
        await field('current_password').fill(ctx.password);
        await field('new_password').fill('battery-staple');
        await field('confirm_password').fill('battery-staple');
        await settings.locator('[data-th-password-set]').click();
        await button(confirmBox, 'Change password').click();
        await waitText(settings.locator('[data-th-security-ok]'), 'Password saved.');
        ctx.password = 'battery-staple';
      },
      stored: async () => (await signsIn(LOGIN, 'battery-staple')) && !(await signsIn(LOGIN, FIRST_PASSWORD)),
    },
    {
      name: 'profile tab: a PIN set',
      lasting: false,
      act: async () => {
        await openSettings('profile');
        await field('current_password').fill(ctx.password);
        await field('pin').fill('2468');
        await field('confirm_pin').fill('2468');
        await settings.locator('[data-th-pin-set]').click();
        await waitText(settings.locator('[data-th-security-ok]'), 'PIN saved.');
      },
      stored: async () => (await auth()).has_pin === true,
    },
    {
      name: 'profile tab: the PIN removed',
      act: async () => {
        await openSettings('profile');
        await field('current_password').fill(ctx.password);
        await settings.locator('[data-th-pin-delete]').click();
        await waitText(settings.locator('[data-th-security-ok]'), 'PIN removed.');
      },
      stored: async () => (await auth()).has_pin === false,
    },
    {
      name: 'profile tab: the password removed',
      lasting: false,
      act: async () => {
        await openSettings('profile');
        await field('current_password').fill(ctx.password);
        await settings.locator('[data-th-password-delete]').click();
        await waitText(settings.locator('[data-th-security-ok]'), 'Password removed.');
      },
      stored: async () => (await auth()).has_password === false,
      // The reload at the end signs in with a password again.
      after: () => invoke('set_password', { userId: user.id, currentPassword: null, newPassword: ctx.password }),
    },
    {
      name: 'formats tab: week start, date format and clock',
      act: async () => {
        await openSettings('formats');
        await choose(field('week_start'), 'sunday');
        await field('date_format').fill('DD.MM.YYYY');
        await choose(field('time_format'), '12h');
        await saveForm();
      },
      stored: async () => {
        const stored = await userSettings();
        return stored.week_start === 'sunday' && stored.date_format === 'DD.MM.YYYY' && stored.time_format === '12h';
      },
    },
    {
      name: 'billing tab: rate, currency and billing mode',
      act: async () => {
        await openSettings('billing');
        await field('default_rate').fill('1 234,50');
        await field('currency').fill('EUR');
        await choose(field('billing_mode'), 'project');
        await saveForm();
      },
      stored: async () => {
        const stored = await userSettings();
        return stored.default_hourly_rate === 1234.5 && stored.currency === 'EUR' && stored.billing_mode === 'project';
      },
    },
    {
      name: 'tracking tab: the idle threshold',
      act: async () => {
        await openSettings('idle');
        await field('idle_threshold').fill('17');
        await field('idle_threshold').press('Tab');
        await saveForm();
      },
      stored: async () => (await userSettings()).idle_threshold_min === 17,
    },
    {
      name: 'tracking tab: a rule made in its dialog',
      act: async () => {
        await openSettings('idle');
        await settings.locator('[data-th-add-rule]').click();
        const dialog = page.locator('[data-th-rule-dialog]');
        await dialog.locator('[name="rule_pattern"]').fill('Visual Studio Code');
        await dialog.locator('[name="rule_description"]').fill('Coding');
        await button(dialog, 'Save').click();
        await dialog.waitFor({ state: 'detached' });
      },
      stored: async () => {
        const [rule] = await rules();
        return rule?.app_pattern === 'Visual Studio Code' && rule.default_description === 'Coding' && rule.enabled === true;
      },
      lasting: false,
    },
    {
      name: "tracking tab: a rule's switch turned off",
      act: async () => {
        await openSettings('idle');
        const list = settings.locator('[data-th-rules]');
        await list.getByText('Visual Studio Code', { exact: true }).waitFor();
        await list.locator('input[type="checkbox"]').first().uncheck();
      },
      stored: async () => (await rules())[0]?.enabled === false,
      lasting: false,
    },
    {
      name: 'tracking tab: a rule deleted',
      act: async () => {
        await openSettings('idle');
        await button(settings.locator('[data-th-rules]'), 'Delete').click();
        await button(confirmBox, 'Delete').click();
        await settings.locator('[data-th-rules]').getByText('No rules yet.', { exact: true }).waitFor();
      },
      stored: async () => (await rules()).length === 0,
    },
    {
      name: 'tracking tab: a window ignored',
      act: async () => {
        await openSettings('idle');
        await choose(field('ignored_kind'), 'exe');
        await field('ignored_value').fill('keepass.exe');
        await field('ignored_value').press('Enter');
        await settings.locator('[data-th-ignored]').getByText('keepass.exe', { exact: true }).waitFor();
      },
      stored: async () => (await ignored()).some((item) => item.kind === 'exe' && item.value === 'keepass.exe'),
      lasting: false,
    },
    {
      name: 'tracking tab: the ignored window removed',
      act: async () => {
        await openSettings('idle');
        const list = settings.locator('[data-th-ignored]');
        await list.locator('li', { hasText: 'keepass.exe' }).getByRole('button').click();
        await list.getByText('keepass.exe', { exact: true }).waitFor({ state: 'detached' });
      },
      stored: async () => (await ignored()).length === 0,
    },
    {
      name: 'interface tab: a theme tile',
      act: async () => {
        await openSettings('ui');
        await settings.locator('[data-th-theme="nord_light"]').click();
      },
      stored: async () => (await userSettings()).theme === 'nord_light' && (await config()).theme === 'nord_light',
    },
    {
      name: "interface tab: the filter list height; the device's theme and language follow the user's again",
      act: async () => {
        // The sign-in screen's copies, changed behind the page's back.
        await invoke('save_device_theme', { theme: 'slate' });
        await invoke('save_device_language', { language: 'ru' });
        await openSettings('ui');
        await field('filter_list_limit').fill('14');
        await field('filter_list_limit').press('Tab');
        await saveForm();
      },
      stored: async () => {
        const stored = await config();
        return stored.theme === 'nord_light' && stored.language === 'en' && Number((await userSettings()).filter_list_limit) === 14;
      },
    },
    {
      name: 'interface tab: the language, to Russian and back',
      act: async () => {
        await openSettings('ui');
        await choose(field('language'), 'ru');
        await until(async () => (await userSettings()).language === 'ru' && (await config()).language === 'ru', 'Russian stored');
        await choose(field('language'), 'en');
      },
      stored: async () => (await userSettings()).language === 'en' && (await config()).language === 'en',
    },
    {
      name: 'system tab: notifications off',
      act: async () => {
        await openSettings('system');
        await field('notifications').uncheck();
        await saveForm();
      },
      stored: async () => (await config()).notifications_enabled === false,
    },
    {
      name: 'system tab: the sync interval',
      act: async () => {
        await openSettings('system');
        await field('sync_interval').fill('90');
        await field('sync_interval').blur();
      },
      stored: async () => (await config()).sync_interval_sec === 90,
    },
    {
      name: 'system tab: a typed address stored by "Sync now"',
      lasting: false,
      act: async () => {
        await openSettings('system');
        await field('server_url').fill(stopped);
        await settings.locator('[data-th-sync-now]').click();
        await until(async () => (await config()).server_url === stopped, 'the address stored');
        // Two changes wait for the stopped server.
        for (const task of ['Queued one', 'Queued two']) {
          await invoke('start_timer', timer(task));
          await invoke('stop_timer', { userId: user.id });
        }
      },
      stored: async () => (await config()).server_url === stopped,
    },
    {
      name: 'system tab: one queued change discarded',
      lasting: false,
      act: async () => {
        await closeSettings();
        await openSettings('system');
        const items = await queue();
        check(items.length >= 2, `changes wait in the queue: ${items.length}`);
        await settings.locator('[data-th-queue-toggle]').click();
        await settings.locator(`[data-th-queue-item="${items[0].id}"] [data-th-queue-discard]`).click();
        await settings.locator(`[data-th-queue-item="${items[0].id}"]`).waitFor({ state: 'detached' });
        discarded.id = items[0].id;
      },
      stored: async () => !(await queue()).some((item) => item.id === discarded.id) && (await queue()).length > 0,
    },
    {
      name: "system tab: the workspace's queue discarded",
      lasting: false,
      act: async () => {
        await openSettings('system');
        await settings.locator('[data-th-discard-workspace]').click();
        await button(confirmBox, 'Discard queue').click();
        await confirmBox.waitFor({ state: 'detached' });
      },
      stored: async () => !(await queue()).some((item) => item.workspace_id === personal),
    },
    {
      name: 'system tab: everything sent again',
      lasting: false,
      act: async () => {
        await openSettings('system');
        await button(settings, 'Send everything again').click();
      },
      stored: async () => (await queue()).some((item) => item.workspace_id === personal),
    },
    {
      name: 'system tab: the address cleared by Save',
      act: async () => {
        await openSettings('system');
        await field('server_url').fill('');
        await saveForm();
      },
      stored: async () => (await config()).server_url === '',
    },
  ];
}
