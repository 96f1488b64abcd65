// End-to-end run of idle handling, autotracking and the tracking rule dialog in real Chromium: two test
// hosts (a desktop and a laptop of one user) against the real sync server, with the Windows answers of
// the probes stood in on the desktop's host. A timer started on the laptop arrives by sync and is trimmed
// by the idle dialog on the desktop; keep and delete; the idle-resume and long-timer notices; the rule
// suggestion started, closed and ignored; rules created, edited and deleted in the dialog; English and
// Russian. Every stored entry is read back after each choice. Screenshots go to TH_E2E_OUT.
//
//   TH_TESTHOST=/path/to/tallyhour_testhost TH_SERVER=/path/to/tallyhour_server npm run e2e:idle
import {
  check,
  choose,
  commandClient,
  createRun,
  openPage,
  setLanguage,
  standIn,
  startBrowser,
  startHost,
  startServer,
  until,
} from './lib/harness.mjs';

const run = createRun('e2e:idle', { server: true, shotsPrefix: 'tallyhour-e2e-idle-shots-' });

const PERSON = { login: 'ann', password: 'correct-horse' };
const timerFields = (userId, task) => ({
  userId,
  task,
  description: null,
  projectId: null,
  clientRefId: null,
  tagIds: [],
  billable: false,
  billableRate: null,
  billingMode: null,
  currency: null,
  continuedFromId: null,
});
// The probes run every five seconds at the shortest; a few runs fit in this.
const PROBE_WAIT_MS = 16_000;
const IDLE_SECONDS = 900;

const TEXT = {
  en: {
    idleTitle: 'Idle detected',
    idleMessage: 'The timer is running but you were inactive for 15 min. What should we do?',
    trim: 'Trim',
    keep: 'Keep',
    delete: 'Delete',
    suggestion: "Looks like you're working on: Code review",
    detected: 'App detected: Code review',
    start: 'Start',
    ignore: 'Ignore',
    close: 'Close',
    resume: 'Welcome back — the timer is still running: Keep me',
    long: 'The timer has been running for 1 h: Long task',
    settings: 'Settings',
    ruleNew: 'New rule',
    ruleEdit: 'Autotracking rule',
    save: 'Save',
    edit: 'Edit',
    noProject: 'No project',
    noRules: 'No rules yet.',
    task: 'What are you working on?',
  },
  ru: {
    idleTitle: 'Обнаружен простой',
    idleMessage: 'Таймер идёт, но вы были неактивны 15 мин. Что сделать?',
    trim: 'Обрезать',
    keep: 'Оставить',
    delete: 'Удалить',
    suggestion: 'Похоже, вы работаете: Code review',
    detected: 'Обнаружено приложение: Code review',
    start: 'Запустить',
    ignore: 'Игнорировать',
    close: 'Закрыть',
    settings: 'Настройки',
    ruleNew: 'Новое правило',
    ruleEdit: 'Правило автотрекинга',
    save: 'Сохранить',
    edit: 'Изменить',
    noProject: 'Без проекта',
    noRules: 'Правил пока нет.',
    task: 'Над чем вы работаете?',
  },
};

async function main() {
  const server = await startServer(run.serverBinary);
  const desktop = await startHost(run.binary);
  const laptop = await startHost(run.binary);
  const onDesktop = commandClient(desktop.url);
  const onLaptop = commandClient(laptop.url);
  const browser = await startBrowser();
  const pageErrors = [];
  const page = await openPage(browser, pageErrors);
  // The desktop's probes answer as the Windows build's do, so its page is told it runs on Windows too
  // (elsewhere the Tracking tab keeps idle detection and autotracking off).
  await page.addInitScript(() => {
    Object.defineProperty(Navigator.prototype, 'userAgent', { get: () => 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36' });
  });

  // The desktop's notifications: the headless layer has no notification service, so the page's calls are
  // answered here and their texts kept.
  const notices = [];
  await page.route('**/invoke', async (route) => {
    const body = route.request().postDataJSON();
    if (!String(body?.cmd).startsWith('plugin:notification|')) return route.continue();
    if (body.cmd === 'plugin:notification|notify') notices.push(body.args?.options?.body ?? '');
    const value = body.cmd === 'plugin:notification|is_permission_granted' ? true : null;
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value }) });
  });

  const screenshot = (label) => run.screenshot(page, label);
  const step = (label, body) => run.step(label, page, body);

  let user = null;
  let text = TEXT.en;
  const button = (name) => page.getByRole('button', { name, exact: true });
  const idleDialog = () => page.getByRole('alertdialog', { name: text.idleTitle });
  const suggestion = page.locator('[data-th-suggestion]');
  const stopButton = page.locator('[data-th-elapsed]');
  const allEntries = (invoke) => invoke('list_time_entries_priced', { userId: user.id, from: null, to: null, preset: 'all' });
  const storedEntry = async (invoke, id) => (await allEntries(invoke)).find((e) => e.id === id) ?? null;
  const runningNow = (invoke) => invoke('running_entries', { userId: user.id });
  const syncBoth = async () => {
    await onDesktop('sync_now');
    await onLaptop('sync_now');
    await onDesktop('sync_now');
  };

  async function signIn() {
    await page.locator('input[name="login"]').fill(PERSON.login);
    await page.locator('input[name="password"]').fill(PERSON.password);
    await page.locator('input[name="password"]').press('Enter');
    await page.getByPlaceholder(text.task).waitFor();
  }

  async function startInBar(task) {
    await page.getByPlaceholder(text.task).fill(task);
    await page.locator('.th-start').click();
    await stopButton.waitFor();
    let running = [];
    await until(async () => (running = await runningNow(onDesktop)).length === 1, 'the timer is stored as running');
    return running[0];
  }

  async function idleDialogOpens() {
    await standIn(desktop, 'idle_seconds', IDLE_SECONDS);
    const since = Date.now() - IDLE_SECONDS * 1000;
    await idleDialog().waitFor({ timeout: PROBE_WAIT_MS });
    // Activity is back at once, as a user who sees the dialog has moved the mouse.
    await standIn(desktop, 'idle_seconds', 0);
    const message = (await idleDialog().locator('.th-modal-text').textContent()).trim();
    check(message === text.idleMessage, `the dialog states the idle minutes: ${message}`);
    return since;
  }

  async function trimmedTo(id, since) {
    await idleDialog().waitFor({ state: 'detached' });
    await page.locator('.th-start').waitFor();
    let entry = null;
    await until(async () => (entry = await storedEntry(onDesktop, id))?.is_running === false, 'the entry is stored as ended');
    const end = Date.parse(entry.end_time);
    // The mark is taken when the probe saw the idle time, a few seconds after it was stood in.
    check(end >= since - 1000 && end <= since + PROBE_WAIT_MS, `ended when inactivity began: ${entry.end_time}`);
    check((await runningNow(onDesktop)).length === 0, 'nothing runs any more');
    return entry;
  }

  async function rulesRound(tag) {
    const settingsDialog = page.locator('[data-th-settings]');
    const ruleDialog = page.locator('[data-th-rule-dialog]');
    const rules = settingsDialog.locator('[data-th-rules]');
    const pattern = `Visual Studio Code ${tag}`;
    await page.getByRole('button', { name: text.settings, exact: true }).first().click();
    await settingsDialog.locator('[data-th-tab="idle"]').click();

    await settingsDialog.locator('[data-th-add-rule]').click();
    await ruleDialog.getByText(text.ruleNew, { exact: true }).waitFor();
    check(await ruleDialog.getByRole('button', { name: text.save, exact: true }).isDisabled(), 'a blank pattern cannot be saved');
    await ruleDialog.locator('[name="rule_project"]').click();
    const offered = await ruleDialog.locator('[role="listbox"] [role="option"]').allTextContents();
    check(offered[0]?.trim() === text.noProject && offered.map((o) => o.trim()).includes('Tallyhour'), `no project first: ${offered}`);
    await ruleDialog.locator('[role="listbox"]').press('Escape');
    await ruleDialog.locator('[name="rule_pattern"]').fill(`  ${pattern}  `);
    await choose(ruleDialog.locator('[name="rule_project"]'), project.id);
    await ruleDialog.getByRole('button', { name: 'review', exact: true }).click();
    await ruleDialog.getByRole('button', { name: 'urgent', exact: true }).click();
    await ruleDialog.locator('[name="rule_description"]').fill('  Reviews  ');
    const urgent = ruleDialog.getByRole('button', { name: 'urgent', exact: true });
    check((await urgent.getAttribute('aria-pressed')) === 'true', 'a chosen tag is pressed');
    const urgentText = await urgent.evaluate((element) => getComputedStyle(element).color);
    check(urgentText === 'rgb(15, 23, 42)', `dark text on the light tag: ${urgentText}`);
    const reviewText = await ruleDialog.getByRole('button', { name: 'review', exact: true }).evaluate((e) => getComputedStyle(e).color);
    check(reviewText === 'rgb(255, 255, 255)', `white text on the dark tag: ${reviewText}`);
    await screenshot(`rule dialog new ${tag}`);
    await ruleDialog.getByRole('button', { name: text.save, exact: true }).click();
    await ruleDialog.waitFor({ state: 'detached' });
    let rule = (await onDesktop('list_tracking_rules', { userId: user.id })).find((r) => r.app_pattern === pattern);
    check(rule, `the rule is stored trimmed: ${pattern}`);
    check(rule.default_project_id === project.id && rule.default_description === 'Reviews' && rule.enabled, 'its project, description and switch');
    check(JSON.stringify(rule.default_tag_ids) === JSON.stringify([review.id, urgent_.id]), `its tags in the order chosen: ${rule.default_tag_ids}`);
    await rules.getByText(`${pattern} · Tallyhour`, { exact: true }).waitFor();

    await rules.getByRole('button', { name: text.edit, exact: true }).click();
    await ruleDialog.getByText(text.ruleEdit, { exact: true }).waitFor();
    check((await ruleDialog.locator('[name="rule_pattern"]').inputValue()) === pattern, 'the pattern is filled');
    check((await ruleDialog.locator('[name="rule_description"]').inputValue()) === 'Reviews', 'the description is filled');
    await choose(ruleDialog.locator('[name="rule_project"]'), '');
    await ruleDialog.getByRole('button', { name: 'review', exact: true }).click();
    await ruleDialog.locator('[name="rule_description"]').fill('   ');
    await ruleDialog.locator('[name="rule_enabled"]').uncheck();
    await screenshot(`rule dialog edit ${tag}`);
    await ruleDialog.getByRole('button', { name: text.save, exact: true }).click();
    await ruleDialog.waitFor({ state: 'detached' });
    rule = (await onDesktop('list_tracking_rules', { userId: user.id })).find((r) => r.id === rule.id);
    check(rule && rule.app_pattern === pattern && rule.default_project_id === null, 'the edit is stored on the same rule');
    check(rule.default_description === null && rule.enabled === false, 'a blank description is null, the switch off');
    check(JSON.stringify(rule.default_tag_ids) === JSON.stringify([urgent_.id]), `one tag left: ${rule.default_tag_ids}`);

    await rules.getByText(pattern, { exact: true }).waitFor();
    await rules.getByRole('button', { name: text.delete, exact: true }).click();
    await page.locator('.th-confirm').getByRole('button', { name: text.delete, exact: true }).click();
    await rules.getByText(text.noRules, { exact: true }).waitFor();
    check((await onDesktop('list_tracking_rules', { userId: user.id })).length === 0, 'the rule is deleted');
    await settingsDialog.locator('.th-settings-head button').click();
    await settingsDialog.waitFor({ state: 'detached' });
  }

  let project = null;
  let review = null;
  let urgent_ = null;

  try {
    await onDesktop('save_server_url', { url: server.url });
    await onLaptop('save_server_url', { url: server.url });
    user = (await onDesktop('login_online', PERSON)).user;
    check((await onLaptop('login_online', PERSON)).user.id === user.id, 'one user on both devices');
    // In the computer's zone, as the wizard leaves a new account (else sign-in asks about it first).
    for (const device of [onDesktop, onLaptop]) {
      await device('update_profile', { userId: user.id, login: PERSON.login, fullName: user.full_name, email: user.email, timezone: process.env.TZ });
    }
    await setLanguage(onDesktop, user.id, 'en');
    const config = await onDesktop('read_config');
    await onDesktop('save_device_settings', {
      hotkeyEnabled: false,
      hotkeyCombo: config.hotkey_combo,
      toggleHotkeyEnabled: false,
      toggleHotkeyCombo: config.toggle_hotkey_combo,
      notificationsEnabled: true,
      notifyLongTimerMin: 60,
      notifyIdleResume: true,
      idlePollIntervalSec: 5,
      trackingPollIntervalSec: 5,
      trackingSoundEnabled: false,
      trackingSoundSource: 'os',
      trackingSoundFile: '',
      trackingNotifyEnabled: true,
      trackingNotifySource: 'in_app',
      trackingNotifyText: '',
      trackingBringToFront: false,
    });
    const settings = await onDesktop('get_settings', { userId: user.id });
    await onDesktop('save_settings', {
      userId: user.id,
      settings: { ...settings, idle_detection_enabled: true, idle_threshold_min: 10, idle_action: 'ask', autotracking_enabled: true, autotracking_action: 'ask' },
    });
    project = await onDesktop('create_project', { userId: user.id, name: 'Tallyhour', color: '#0ea5e9', clientId: null, billableDefault: false, hourlyRate: null, budget: null, currency: null });
    review = await onDesktop('create_tag', { userId: user.id, name: 'review', color: '#1e3a8a' });
    urgent_ = await onDesktop('create_tag', { userId: user.id, name: 'urgent', color: '#facc15' });
    await page.goto(desktop.url);

    let synced = null;
    await step('a timer started on the laptop arrives by sync', async () => {
      await signIn();
      const id = await onLaptop('start_timer', timerFields(user.id, 'Started on the laptop'));
      const started = (await runningNow(onLaptop)).find((e) => e.id === id);
      await onLaptop('update_time_entry', { entry: { ...started, start_time: new Date(Date.now() - 40 * 60_000).toISOString() } });
      await until(async () => {
        await syncBoth();
        return (await runningNow(onDesktop)).some((e) => e.id === id);
      }, 'the desktop stores the laptop timer', 30_000);
      synced = (await runningNow(onDesktop)).find((e) => e.id === id);
      check(synced.client_id !== (await onDesktop('read_config')).client_id, `started by another device: ${synced.client_id}`);
      // The view takes the timer over after a merged pull or at its next load; the syncs this run
      // forces can hide the merged pull from its poll, so it is loaded afresh.
      await page.reload();
      await signIn();
      await stopButton.waitFor();
      check((await page.getByPlaceholder(text.task).inputValue()) === 'Started on the laptop', 'the bar shows it');
    });

    let since = 0;
    await step('idle dialog opens for that timer', async () => {
      since = await idleDialogOpens();
    });

    await step('trim ends the laptop timer when inactivity began, on both devices', async () => {
      await idleDialog().getByRole('button', { name: text.trim, exact: true }).click();
      const ended = await trimmedTo(synced.id, since);
      check(ended.start_time === synced.start_time && ended.task === synced.task, 'start and task untouched');
      let onTheLaptop = null;
      await until(async () => {
        await syncBoth();
        return (onTheLaptop = await storedEntry(onLaptop, synced.id))?.is_running === false;
      }, 'the laptop has the trimmed entry', 30_000);
      check(Date.parse(onTheLaptop.end_time) === Date.parse(ended.end_time), `the same end on the laptop: ${onTheLaptop.end_time}`);
      check((await runningNow(onLaptop)).length === 0, 'nothing runs on the laptop');
    });

    let kept = null;
    await step('keep leaves the entry running, and activity brings the welcome-back notice', async () => {
      kept = await startInBar('Keep me');
      await idleDialogOpens();
      await idleDialog().getByRole('button', { name: text.keep, exact: true }).click();
      await idleDialog().waitFor({ state: 'detached' });
      const stored = await storedEntry(onDesktop, kept.id);
      check(stored.is_running && stored.end_time === null && stored.start_time === kept.start_time, 'the entry runs on unchanged');
      await until(() => notices.includes(TEXT.en.resume), `the welcome-back notice: ${notices}`, PROBE_WAIT_MS);
      check(await stopButton.isVisible(), 'the timer still runs');
    });

    await step('delete removes the running entry', async () => {
      await idleDialogOpens();
      await screenshot('idle dialog again after activity');
      await idleDialog().getByRole('button', { name: text.delete, exact: true }).click();
      await idleDialog().waitFor({ state: 'detached' });
      await page.locator('.th-start').waitFor();
      await until(async () => (await storedEntry(onDesktop, kept.id)) === null, 'the entry is gone');
      check((await runningNow(onDesktop)).length === 0, 'nothing runs');
    });

    await step('long-timer notice for a timer past the reminder', async () => {
      const id = await onDesktop('start_timer', timerFields(user.id, 'Long task'));
      const started = (await runningNow(onDesktop)).find((e) => e.id === id);
      await onDesktop('update_time_entry', { entry: { ...started, start_time: new Date(Date.now() - 65 * 60_000).toISOString() } });
      await page.reload();
      await signIn();
      await stopButton.waitFor();
      await until(() => notices.includes(TEXT.en.long), `the long-timer notice: ${notices}`);
      check(notices.filter((n) => n === TEXT.en.long).length === 1, 'sent once');
      await stopButton.click();
      await page.locator('.th-start').waitFor();
    });

    const match = {
      task: 'Code review',
      description: 'Pull request 12',
      project_id: null,
      tag_ids: [],
      pattern: 'Visual Studio Code',
      exe: 'Code.exe',
    };
    await step('autotracking suggests the rule for the window in front', async () => {
      match.project_id = project.id;
      match.tag_ids = [review.id];
      await standIn(desktop, 'active_window_key', 'Code.exe|Code review');
      await standIn(desktop, 'match_active_rule', match);
      await suggestion.getByText(text.suggestion, { exact: true }).waitFor({ timeout: PROBE_WAIT_MS });
      await page.locator('[data-th-notice]').getByText(text.detected, { exact: true }).waitFor();
    });

    await step('start from the suggestion stores the rule fields', async () => {
      await suggestion.getByRole('button', { name: text.start, exact: true }).click();
      await stopButton.waitFor();
      check(!(await suggestion.isVisible()), 'the suggestion is hidden');
      const [running] = await runningNow(onDesktop);
      check(running && running.task === 'Code review' && running.description === 'Pull request 12', 'task and description');
      check(running.project_id === project.id && JSON.stringify(running.tags) === JSON.stringify([review.id]), 'project and tags');
      check(running.is_billable === false, 'not billable');
      await until(async () => (await page.getByPlaceholder(text.task).inputValue()) === 'Code review', 'the bar shows it');
    });

    await step('a closed suggestion stays away while the window stays in front', async () => {
      await stopButton.click();
      await page.locator('.th-start').waitFor();
      await suggestion.waitFor({ timeout: PROBE_WAIT_MS });
      await suggestion.getByRole('button', { name: text.close, exact: true }).click();
      await page.waitForTimeout(11_000);
      check(!(await suggestion.isVisible()), 'dismissed for this window');
    });

    await step('another window brings it back; ignore stores the pattern', async () => {
      await standIn(desktop, 'active_window_key', 'Code.exe|Code review — other file');
      await suggestion.waitFor({ timeout: PROBE_WAIT_MS });
      await suggestion.getByRole('button', { name: text.ignore, exact: true }).click();
      await until(
        async () => (await onDesktop('list_tracking_ignored', { userId: user.id })).some((i) => i.kind === 'pattern' && i.value === 'Visual Studio Code'),
        'the pattern is on the ignore list',
      );
      await standIn(desktop, 'match_active_rule');
      await standIn(desktop, 'active_window_key');
    });

    await step('"start" mode starts the rule at once, and not again while the window stays', async () => {
      const settingsDialog = page.locator('[data-th-settings]');
      await page.getByRole('button', { name: text.settings, exact: true }).first().click();
      await settingsDialog.locator('[data-th-tab="idle"]').click();
      await choose(settingsDialog.locator('[name="autotracking_action"]'), 'start');
      await settingsDialog.locator('[data-th-settings-save]').click();
      await until(async () => (await onDesktop('get_settings', { userId: user.id })).autotracking_action === 'start', 'the mode is stored');
      await settingsDialog.locator('.th-settings-head button').click();
      await settingsDialog.waitFor({ state: 'detached' });
      await standIn(desktop, 'active_window_key', 'Code.exe|Code review');
      await standIn(desktop, 'match_active_rule', match);
      await stopButton.waitFor({ timeout: PROBE_WAIT_MS });
      const [running] = await runningNow(onDesktop);
      check(running && running.task === 'Code review' && running.project_id === project.id, 'the rule timer runs');
      await stopButton.click();
      await page.locator('.th-start').waitFor();
      await page.waitForTimeout(11_000);
      check((await runningNow(onDesktop)).length === 0 && !(await stopButton.isVisible()), 'not started again for the same window');
      await standIn(desktop, 'match_active_rule');
      await standIn(desktop, 'active_window_key');
      const settings = await onDesktop('get_settings', { userId: user.id });
      await onDesktop('save_settings', { userId: user.id, settings: { ...settings, autotracking_action: 'ask' } });
    });

    await step('rules created, edited and deleted in the dialog', async () => {
      await rulesRound('en');
    });

    text = TEXT.ru;
    await setLanguage(onDesktop, user.id, 'ru');
    await step('ru: rules in the dialog', async () => {
      await page.reload();
      await signIn();
      await rulesRound('ru');
    });

    let russian = null;
    await step('ru: idle dialog', async () => {
      russian = await startInBar('Русская задача');
      // Begun well before the idle stretch, so trimming leaves time on it.
      russian = { ...russian, start_time: new Date(Date.now() - 40 * 60_000).toISOString() };
      await onDesktop('update_time_entry', { entry: russian });
      since = await idleDialogOpens();
    });

    await step('ru: trim', async () => {
      await idleDialog().getByRole('button', { name: text.trim, exact: true }).click();
      await trimmedTo(russian.id, since);
    });

    await step('ru: suggestion', async () => {
      await standIn(desktop, 'active_window_key', 'Code.exe|Code review');
      await standIn(desktop, 'match_active_rule', match);
      await suggestion.getByText(text.suggestion, { exact: true }).waitFor({ timeout: PROBE_WAIT_MS });
      await page.locator('[data-th-notice]').getByText(text.detected, { exact: true }).waitFor();
    });

    await step('ru: close the suggestion', async () => {
      await suggestion.getByRole('button', { name: text.close, exact: true }).click();
      check(!(await suggestion.isVisible()), 'hidden');
      await standIn(desktop, 'match_active_rule');
      await standIn(desktop, 'active_window_key');
    });

    check(pageErrors.length === 0, `no page errors: ${pageErrors.join('; ')}`);
  } finally {
    await browser.stop().catch(() => {});
    await desktop.stop();
    await laptop.stop();
    await server.stop();
  }
}

run.finish(main);
