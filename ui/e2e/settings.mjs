// End-to-end run of the Settings dialog in real Chromium against the real back end behind the test host:
// every tab opens; changes saved are read back from the back end and after a reload; the theme and its
// contrast warning; the server address notice and refused addresses; a shortcut captured and registered;
// the password and PIN set, changed and removed with the exact texts for bad input; the sync queue lists
// a change made while the server is away and discards it; both languages and a 400 × 400 window.
// Screenshots go to TH_E2E_OUT (a new temporary folder by default).
//
//   TH_TESTHOST=/path/to/tallyhour_testhost npm run e2e:settings
import { check, choose, closedPort, commandClient, createRun, openPage, startBrowser, startHost, until } from './lib/harness.mjs';

const run = createRun('e2e:settings', { shotsPrefix: 'tallyhour-e2e-settings-shots-' });

const LOGIN = 'ann';
const PASSWORD = 'correct-horse';
const NEW_PASSWORD = 'battery-staple';
const LAST_PASSWORD = 'paper-clip-42';

const EN = {
  saved: 'Saved',
  short: 'The password must be at least 8 characters long.',
  mismatch: 'The new password and confirmation do not match.',
  current: 'Enter the current password.',
  pinFormat: 'The PIN must consist of 4–8 digits.',
  pinMismatch: 'The PIN and confirmation do not match.',
  enterPin: 'Enter the PIN.',
  wrongCurrent: 'Invalid current password',
  wrongPin: 'Invalid PIN',
  passwordSaved: 'Password saved.',
  passwordRemoved: 'Password removed.',
  pinSaved: 'PIN saved.',
  pinRemoved: 'PIN removed.',
  httpHint: 'The local server uses HTTP — http:// was used instead of https://.',
  badUrl: 'Could not resolve the address. Check the server host name.',
  localMode: 'Without a server Tallyhour works in local mode: data stays on this device.',
};
const RU = {
  pinFormat: 'PIN должен состоять из 4–8 цифр.',
  wrongCurrent: 'Неверный текущий пароль',
  badUrl: 'Не удалось разрешить адрес. Проверьте написание имени сервера.',
};

async function main() {
  const host = await startHost(run.binary);
  const invoke = commandClient(host.url);
  const browser = await startBrowser();
  const pageErrors = [];
  const page = await openPage(browser, pageErrors);
  const screenshot = (label) => run.screenshot(page, label);
  const step = (label, body) => run.step(label, page, body);

  const dialog = page.locator('[data-th-settings]');
  const button = (name) => page.getByRole('button', { name, exact: true });
  const field = (name) => dialog.locator(`[name="${name}"]`);
  const tab = (id) => dialog.locator(`[data-th-tab="${id}"]`);
  const message = dialog.locator('[data-th-settings-message]');
  const save = dialog.locator('[data-th-settings-save]');
  const securityError = dialog.locator('[data-th-security-error]');
  const securityOk = dialog.locator('[data-th-security-ok]');
  const textOf = async (locator) => ((await locator.textContent()) ?? '').trim();
  const waitText = async (locator, text) => {
    await locator.waitFor();
    await page.waitForFunction(
      ([element, wanted]) => element && element.textContent.trim() === wanted,
      [await locator.elementHandle(), text],
    );
  };

  async function signIn(password) {
    await page.locator('input[name="login"]').fill(LOGIN);
    await page.locator('input[name="password"]').fill(password);
    await button('Sign in').click();
    await page.getByPlaceholder('What are you working on?').waitFor();
  }

  async function openSettings(tabId = 'profile') {
    if (!(await dialog.isVisible())) await page.getByRole('button', { name: 'Settings', exact: true }).first().click();
    await dialog.waitFor();
    await tab(tabId).click();
  }

  async function closeSettings() {
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
  }

  let user = null;
  const settingsNow = () => invoke('get_settings', { userId: user.id });
  const authNow = () => invoke('auth_status', { userId: user.id });
  const stopped = await closedPort();

  try {
    await step('account ready, signed in', async () => {
      const login = await invoke('login_online', { login: LOGIN, password: PASSWORD });
      user = login.user;
      // In the computer's zone, as the wizard leaves a new account (else sign-in asks about it first).
      await invoke('update_profile', { userId: user.id, login: LOGIN, fullName: user.full_name, email: user.email, timezone: process.env.TZ });
      await invoke('save_device_language', { language: 'en' });
      await invoke('save_settings', { userId: user.id, settings: { ...(await settingsNow()), language: 'en' } });
      await page.goto(host.url);
      await signIn(PASSWORD);
    });

    const TABS = [
      ['profile', 'Security'],
      ['formats', 'Week starts on'],
      ['ui', 'Theme'],
      ['system', 'Server address'],
      ['billing', 'Default rate'],
      ['idle', 'Ignore list'],
    ];
    for (const [id, marker] of TABS) {
      await step(`tab ${id} opens`, async () => {
        await openSettings(id);
        check((await tab(id).getAttribute('aria-selected')) === 'true', `${id} is the selected tab`);
        await dialog.getByText(marker, { exact: true }).first().waitFor();
      });
    }

    await step('sync interval saves at once and leaves the form clean', async () => {
      await openSettings('system');
      await field('sync_interval').fill('60');
      await field('sync_interval').blur();
      for (let i = 0; i < 50 && (await invoke('read_config')).sync_interval_sec !== 60; i++) await page.waitForTimeout(100);
      check((await invoke('read_config')).sync_interval_sec === 60, 'the interval is stored');
      check((await save.count()) === 0, 'no Save button for the interval');
    });

    await step('changes saved reach the back end', async () => {
      await tab('profile').click();
      await field('full_name').fill('Ann Settings');
      // Closing with an unsaved edit asks first; keeping on editing keeps it, still unsaved.
      await dialog.getByRole('button', { name: 'Close', exact: true }).click();
      await page.locator('[data-th-settings-leave]').getByRole('button', { name: 'Keep editing', exact: true }).click();
      await page.locator('[data-th-settings-leave]').waitFor({ state: 'detached' });
      check((await field('full_name').inputValue()) === 'Ann Settings', 'the edit survives the question');
      await save.waitFor();
      await field('timezone').fill('  Europe/Berlin ');
      await tab('formats').click();
      await choose(field('week_start'), 'sunday');
      await field('date_format').fill('DD.MM.YYYY');
      await tab('billing').click();
      await field('default_rate').fill(' 1 234,50 ');
      await field('currency').fill('');
      await tab('idle').click();
      await field('idle_threshold').fill('15');
      await field('idle_threshold').blur();
      await tab('system').click();
      await field('notifications').uncheck();
      await save.click();
      await waitText(message, EN.saved);
      check((await save.count()) === 0, 'a saved form is clean');
      const stored = await settingsNow();
      check(stored.week_start === 'sunday' && stored.date_format === 'DD.MM.YYYY', 'formats stored');
      check(stored.default_hourly_rate === 1234.5 && stored.currency === 'RUB', 'rate read with the comma, empty currency is RUB');
      check(stored.idle_threshold_min === 15, 'idle threshold stored');
      const [me] = await invoke('list_device_users');
      check(me.full_name === 'Ann Settings' && me.timezone === 'Europe/Berlin', 'profile stored trimmed');
      check((await invoke('read_config')).notifications_enabled === false, 'device settings stored');
    });

    await step('after a reload the dialog shows what the back end holds', async () => {
      await page.reload();
      await signIn(PASSWORD);
      await openSettings('profile');
      check((await field('full_name').inputValue()) === 'Ann Settings', 'full name');
      check((await field('timezone').inputValue()) === 'Europe/Berlin', 'time zone');
      await tab('formats').click();
      check((await field('week_start').getAttribute('data-value')) === 'sunday', 'week start');
      check((await field('date_format').inputValue()) === 'DD.MM.YYYY', 'date format');
      await tab('billing').click();
      check((await field('default_rate').inputValue()) === '1234.5', 'rate');
      await tab('idle').click();
      check((await field('idle_threshold').inputValue()) === '15', 'idle threshold');
      await tab('system').click();
      check(!(await field('notifications').isChecked()), 'notifications off');
      check((await field('sync_interval').inputValue()) === '60', 'sync interval');
    });

    await step('tracking: a rule and an ignored window, saved at once', async () => {
      await tab('idle').click();
      await dialog.locator('[data-th-add-rule]').click();
      const ruleDialog = page.locator('[data-th-rule-dialog]');
      await ruleDialog.locator('[name="rule_pattern"]').fill('  Visual Studio Code ');
      await ruleDialog.locator('[name="rule_description"]').fill('Coding');
      await ruleDialog.getByRole('button', { name: 'Save', exact: true }).click();
      await ruleDialog.waitFor({ state: 'detached' });
      let [rule] = await invoke('list_tracking_rules', { userId: user.id });
      check(rule && rule.app_pattern === 'Visual Studio Code' && rule.enabled && rule.default_description === 'Coding', 'rule stored');
      const rules = dialog.locator('[data-th-rules]');
      await rules.getByText('Visual Studio Code', { exact: true }).waitFor();
      await rules.locator('input[type="checkbox"]').first().uncheck();
      for (let i = 0; i < 50 && (await invoke('list_tracking_rules', { userId: user.id }))[0].enabled; i++) await page.waitForTimeout(100);
      [rule] = await invoke('list_tracking_rules', { userId: user.id });
      check(rule.enabled === false && rule.app_pattern === 'Visual Studio Code', 'the whole rule saved with the switch inverted');
      const ignoredValue = dialog.locator('[name="ignored_value"]');
      await ignoredValue.fill('   ');
      check(await dialog.getByRole('button', { name: 'Add', exact: true }).isDisabled(), 'blanks cannot be added');
      await choose(field('ignored_kind'), 'exe');
      await ignoredValue.fill(' keepass.exe ');
      await ignoredValue.press('Enter');
      await dialog.locator('[data-th-ignored]').getByText('keepass.exe', { exact: true }).waitFor();
      const [item] = await invoke('list_tracking_ignored', { userId: user.id });
      check(item && item.kind === 'exe' && item.value === 'keepass.exe', 'ignored item stored trimmed');
      check((await save.count()) === 0, 'rules and the ignore list leave the form clean');
      await rules.getByRole('button', { name: 'Delete', exact: true }).click();
      await page.locator('.th-confirm').getByRole('button', { name: 'Delete', exact: true }).click();
      await rules.getByText('No rules yet.', { exact: true }).waitFor();
      check((await invoke('list_tracking_rules', { userId: user.id })).length === 0, 'rule deleted');
    });

    await step('theme: a preset, the custom colours and the contrast warning', async () => {
      await tab('ui').click();
      await dialog.locator('[data-th-theme="nord_light"]').click();
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
      // The user's theme is saved first, the device's after it: wait for both.
      const bothSaved = async () => (await settingsNow()).theme === 'nord_light' && (await invoke('read_config')).theme === 'nord_light';
      for (let i = 0; i < 50 && !(await bothSaved()); i++) await page.waitForTimeout(100);
      check((await settingsNow()).theme === 'nord_light', 'the preset is the user theme');
      check((await invoke('read_config')).theme === 'nord_light', 'and the device theme');
      await screenshot('a light preset');
      await dialog.locator('[data-th-theme="custom"]').click();
      const contrast = dialog.locator('[data-th-contrast]');
      await waitText(contrast, 'Text contrast: 16.3:1');
      const anchor = dialog.locator('[data-th-anchor="text"]');
      await anchor.locator('button').first().click();
      const hex = anchor.locator('input.th-hex');
      await hex.fill('#555555');
      await hex.press('Enter');
      await page.waitForFunction(() => document.querySelector('[data-th-contrast]')?.textContent.startsWith('Low text contrast ('));
      for (let i = 0; i < 50 && !String((await settingsNow()).custom_theme).includes('#555555'); i++) await page.waitForTimeout(100);
      const stored = await settingsNow();
      check(stored.theme === 'custom' && JSON.parse(stored.custom_theme).text === '#555555', 'the anchors are the user theme');
      check((await invoke('read_config')).theme === 'slate', 'the device keeps Slate for a custom theme');
      await screenshot('custom theme with the low-contrast warning');
      await page.keyboard.press('Escape');
      await dialog.getByRole('button', { name: 'Reset colours', exact: true }).click();
      await waitText(contrast, 'Text contrast: 16.3:1');
    });

    await step('server address: the notice, refused addresses change nothing', async () => {
      await tab('system').click();
      const url = field('server_url');
      await url.fill('');
      await dialog.getByText(EN.localMode, { exact: true }).waitFor();
      await url.fill('https://localhost:8443');
      await waitText(dialog.locator('[data-th-server-warning]'), EN.httpHint);
      await screenshot('https local address with its notice');
      await url.fill(`http://127.0.0.1:${stopped}`);
      await dialog.locator('[data-th-check]').click();
      const unreachable = dialog.locator('[data-th-check-result="unreachable"]');
      await unreachable.waitFor();
      check((await textOf(unreachable)).startsWith('Server unreachable: '), 'an unreachable server is named so');
      await url.fill('http://exa mple');
      await dialog.locator('[data-th-check]').click();
      await waitText(dialog.locator('[data-th-check-result="bad_url"]'), EN.badUrl);
      await save.click();
      await waitText(message, EN.badUrl);
      check((await invoke('read_config')).server_url === '', 'no address was stored');
      await url.fill('');
      await save.waitFor({ state: 'detached' });
    });

    await step('a shortcut captured and registered', async () => {
      const startStop = dialog.locator('[data-th-hotkey="hotkey"]');
      const toggle = dialog.locator('[data-th-hotkey="toggle_hotkey"]');
      await field('hotkey_enabled').check();
      await startStop.locator('[data-th-hotkey-field]').click();
      await waitText(startStop.locator('[data-th-hotkey-field]'), 'Press a combination…');
      await page.keyboard.press('Shift');
      await waitText(startStop.locator('[data-th-hotkey-field]'), 'Press a combination…');
      await page.keyboard.press('Control+Alt+K');
      await waitText(startStop.locator('[data-th-hotkey-field]'), 'Ctrl + Alt + K');
      // The same combination for the other shortcut: the shell refuses it, and the line says so.
      await field('toggle_hotkey_enabled').check();
      await toggle.locator('[data-th-hotkey-field]').click();
      await page.keyboard.press('Control+Alt+K');
      await waitText(toggle.locator('[data-th-hotkey-field]'), 'Ctrl + Alt + K');
      await save.click();
      await waitText(message, EN.saved);
      const refused = await textOf(toggle.locator('[data-th-hotkey-error]'));
      check(refused.startsWith('Failed to register: ') && refused.endsWith('(the combination may be taken)'), `refusal shown: ${refused}`);
      check((await startStop.locator('[data-th-hotkey-error]').count()) === 0, 'the first one registered');
      check((await invoke('plugin:global-shortcut|is_registered', { shortcut: 'Ctrl+Alt+K' })) === true, 'registered in the shell');
      const config = await invoke('read_config');
      check(config.hotkey_enabled === true && config.hotkey_combo === 'Ctrl+Alt+K', 'stored for the device');
      await screenshot('a taken combination refused');
      await toggle.getByRole('button', { name: 'Reset', exact: true }).click();
      await waitText(toggle.locator('[data-th-hotkey-field]'), 'Ctrl + F12');
      await save.click();
      await waitText(message, EN.saved);
      check((await toggle.locator('[data-th-hotkey-error]').count()) === 0, 'no refusal left');
      check((await invoke('plugin:global-shortcut|is_registered', { shortcut: 'Ctrl+F12' })) === true, 'the reset one registered');
    });

    async function security(buttonSelector, fields, expected, tone = 'error') {
      for (const [name, value] of Object.entries(fields)) await field(name).fill(value);
      await dialog.locator(buttonSelector).click();
      const line = tone === 'error' ? securityError : securityOk;
      await waitText(line, expected);
      await line.scrollIntoViewIfNeeded();
    }
    const confirmBox = page.locator('.th-confirm');

    await step('password: bad input refused with its text, then changed', async () => {
      await tab('profile').click();
      await security('[data-th-password-set]', { new_password: 'short12', confirm_password: 'short12' }, EN.short);
      await security('[data-th-password-set]', { new_password: 'new-password-1', confirm_password: 'new-password-2' }, EN.mismatch);
      await security('[data-th-password-set]', { current_password: '', new_password: NEW_PASSWORD, confirm_password: NEW_PASSWORD }, EN.current);
      check((await confirmBox.count()) === 0, 'bad input asks nothing');
      // Cancelling the question sends nothing and keeps the typed fields.
      await field('current_password').fill(PASSWORD);
      await dialog.locator('[data-th-password-set]').click();
      await confirmBox.getByRole('button', { name: 'Cancel', exact: true }).click();
      check((await field('new_password').inputValue()) === NEW_PASSWORD, 'fields kept after cancelling');
      await field('current_password').fill('wrong-password');
      await dialog.locator('[data-th-password-set]').click();
      await confirmBox.getByRole('button', { name: 'Change password', exact: true }).click();
      await waitText(securityError, EN.wrongCurrent);
      await screenshot('a wrong current password');
      await field('current_password').fill(PASSWORD);
      await dialog.locator('[data-th-password-set]').click();
      await confirmBox.getByRole('button', { name: 'Change password', exact: true }).click();
      await waitText(securityOk, EN.passwordSaved);
      check((await field('new_password').inputValue()) === '', 'fields cleared');
      let oldRefused = false;
      await invoke('login_online', { login: LOGIN, password: PASSWORD }).catch(() => (oldRefused = true));
      check(oldRefused, 'the old password no longer signs in');
      await invoke('login_online', { login: LOGIN, password: NEW_PASSWORD });
    });

    await step('PIN: bad input refused with its text, set, changed and removed', async () => {
      await security('[data-th-pin-set]', { pin: '12a4', confirm_pin: '12a4' }, EN.pinFormat);
      await screenshot('a PIN with a letter');
      await security('[data-th-pin-set]', { pin: '123', confirm_pin: '123' }, EN.pinFormat);
      await security('[data-th-pin-set]', { pin: '1234', confirm_pin: '1235' }, EN.pinMismatch);
      await security('[data-th-pin-set]', { current_password: '', pin: '1234', confirm_pin: '1234' }, EN.current);
      await security('[data-th-pin-set]', { current_password: 'wrong-password', pin: '1234', confirm_pin: '1234' }, EN.wrongCurrent);
      check((await authNow()).has_pin === false, 'no PIN after refusals');
      await security('[data-th-pin-set]', { current_password: NEW_PASSWORD, pin: '1234', confirm_pin: '1234' }, EN.pinSaved, 'ok');
      check((await authNow()).has_pin === true, 'PIN set');
      await security('[data-th-pin-set]', { current_password: NEW_PASSWORD, pin: '5678', confirm_pin: '5678' }, EN.pinSaved, 'ok');
      let oldPin = '';
      await invoke('login_pin', { userId: user.id, pin: '1234' }).catch((error) => (oldPin = String(error.message)));
      check(oldPin.endsWith(EN.wrongPin), `the old PIN is refused: ${oldPin}`);
      await invoke('login_pin', { userId: user.id, pin: '5678' });
      await security('[data-th-pin-delete]', { current_password: '' }, EN.current);
      await security('[data-th-pin-delete]', { current_password: NEW_PASSWORD }, EN.pinRemoved, 'ok');
      check((await authNow()).has_pin === false, 'PIN removed');
    });

    await step('password removed, then a PIN without one, then a password again', async () => {
      await security('[data-th-password-delete]', { current_password: '' }, EN.current);
      await security('[data-th-password-delete]', { current_password: 'wrong-password' }, EN.wrongCurrent);
      await security('[data-th-password-delete]', { current_password: NEW_PASSWORD }, EN.passwordRemoved, 'ok');
      check((await authNow()).has_password === false, 'password removed');
      check((await field('current_password').count()) === 0, 'no current password field without a password');
      await dialog.getByText('Set a password first: the PIN is an addition to it.', { exact: true }).waitFor();
      await security('[data-th-pin-set]', { pin: '2468', confirm_pin: '2468' }, EN.pinSaved, 'ok');
      await security('[data-th-pin-delete]', { pin: '' }, EN.enterPin);
      await security('[data-th-pin-delete]', { pin: '1111' }, EN.wrongPin);
      await security('[data-th-pin-delete]', { pin: '2468' }, EN.pinRemoved, 'ok');
      await field('new_password').fill(LAST_PASSWORD);
      await field('confirm_password').fill(LAST_PASSWORD);
      await dialog.locator('[data-th-password-set]').click();
      await confirmBox.getByRole('button', { name: 'Change password', exact: true }).click();
      await waitText(securityOk, EN.passwordSaved);
      const auth = await authNow();
      check(auth.has_password === true && auth.has_pin === false, 'a password again, no PIN');
    });

    await step('"Sync now" with a typed address: every screen then reads the one stored address', async () => {
      await openSettings('system');
      await field('server_url').fill(`http://127.0.0.1:${stopped}`);
      await dialog.locator('[data-th-sync-now]').click();
      await until(async () => (await invoke('read_config')).server_url === `http://127.0.0.1:${stopped}`, 'the address is stored');
      await closeSettings();
      await page.locator('[data-th-sync]:not([data-th-sync="local"])').first().waitFor();
      check((await page.locator('[data-th-sync="local"]').count()) === 0, 'the sidebar has left local mode');
      await openSettings('system');
      check((await field('server_url').inputValue()) === `http://127.0.0.1:${stopped}`, 'the settings show the stored address');
      await field('server_url').fill('');
      await save.click();
      await waitText(message, EN.saved);
      await page.locator('[data-th-sync="local"]').first().waitFor();
    });

    let queued;
    await step('the queue lists a change made while the server is stopped', async () => {
      await tab('system').click();
      await field('server_url').fill(`http://127.0.0.1:${stopped}`);
      await save.click();
      await waitText(message, EN.saved);
      check((await invoke('read_config')).server_url === `http://127.0.0.1:${stopped}`, 'the stopped server is configured');
      // The old server's team workspaces go; the user's personal one, where the entries live, stays.
      const personal = (await invoke('list_workspaces')).find((ws) => ws.is_personal);
      check(personal, 'the personal workspace outlives the change of server');
      await waitText(page.locator('.th-ws-name').first(), personal.name);
      await closeSettings();
      await page.getByPlaceholder('What are you working on?').fill('Queued while offline');
      await page.locator('button.th-start').click();
      await page.locator('button.th-stop').click();
      await page.locator('button.th-start').waitFor();
      const items = await invoke('sync_queue_info', { userId: user.id });
      queued = items.find((item) => item.entity_type === 'time_entry' && item.action === 'create');
      check(queued, 'the new entry waits in the queue');
      await openSettings('system');
      await dialog.locator('[data-th-queue-toggle]').click();
      const row = dialog.locator(`[data-th-queue-item="${queued.id}"]`);
      await row.waitFor();
      await row.scrollIntoViewIfNeeded();
      check((await textOf(row)).startsWith(`Entry · new #${queued.id}`), `the item reads as its change: ${await textOf(row)}`);
    });

    await step('a queued change discarded', async () => {
      await dialog.locator(`[data-th-queue-item="${queued.id}"] [data-th-queue-discard]`).click();
      await dialog.locator(`[data-th-queue-item="${queued.id}"]`).waitFor({ state: 'detached' });
      const items = await invoke('sync_queue_info', { userId: user.id });
      check(!items.some((item) => item.id === queued.id), 'the back end dropped it');
    });

    await step('Russian: the language applies at once, errors in Russian', async () => {
      await tab('ui').click();
      await choose(field('language'), 'ru');
      await dialog.locator('[data-th-tab="ui"]', { hasText: 'Интерфейс' }).waitFor();
      check((await page.evaluate(() => document.documentElement.lang)) === 'ru', 'the page is Russian');
      for (let i = 0; i < 50 && (await invoke('read_config')).language !== 'ru'; i++) await page.waitForTimeout(100);
      check((await invoke('read_config')).language === 'ru', 'the device language');
      check((await settingsNow()).language === 'ru', 'the user language');
      await tab('profile').click();
      await security('[data-th-pin-set]', { current_password: LAST_PASSWORD, pin: '12a4', confirm_pin: '12a4' }, RU.pinFormat);
      await screenshot('ru profile with a PIN error');
      await security('[data-th-password-delete]', { current_password: 'wrong-password' }, RU.wrongCurrent);
      await tab('system').click();
      await field('server_url').fill('http://exa mple');
      await dialog.locator('[data-th-check]').click();
      await waitText(dialog.locator('[data-th-check-result="bad_url"]'), RU.badUrl);
      await screenshot('ru system tab');
      await tab('ui').click();
    });

    for (const lang of ['ru', 'en']) {
      await step(`400 x 400 in ${lang}`, async () => {
        await page.setViewportSize({ width: 400, height: 400 });
        if ((await page.evaluate(() => document.documentElement.lang)) !== lang) {
          await tab('ui').click();
          await choose(field('language'), lang);
          await page.waitForFunction((wanted) => document.documentElement.lang === wanted, lang);
        }
        for (const id of ['profile', 'system', 'ui']) {
          await tab(id).click();
          const box = await dialog.boundingBox();
          check(box && box.x >= 0 && box.x + box.width <= 400, `the dialog fits the width on ${id}`);
          await screenshot(`${lang} ${id} at 400x400`);
        }
        await page.setViewportSize({ width: 1100, height: 760 });
      });
    }

    check(pageErrors.length === 0, `no script errors in the page: ${pageErrors.join('; ')}`);
  } finally {
    await browser.stop().catch(() => {});
    await host.stop().catch(() => {});
  }
}

run.finish(main);
