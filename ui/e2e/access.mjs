// End-to-end run of the interface for a keyboard user and a screen reader, in real Chromium against the real
// back end behind the test host: axe-core finds no serious or critical fault on any screen in either
// language (the wizard, sign-in, the timer with its editor, menu and selector, every settings tab, the
// export, rename and stack dialogs); the entry menu walks with the arrows and gives the focus back; the
// editor, sign-in and the rename dialog put the focus where the user types; the dialogs that write are read
// back from the store. Every step runs even when an earlier one failed; screenshots go to TH_E2E_OUT.
//
//   TH_TESTHOST=/path/to/tallyhour_testhost npm run e2e:access
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, choose, commandClient, createRun, openPage, setLanguage, startBrowser, startHost, until } from './lib/harness.mjs';

const run = createRun('e2e:access', { shotsPrefix: 'tallyhour-e2e-access-shots-', clearShots: true });
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const LOGIN = 'ann';
const PASSWORD = 'correct-horse';
const TASK_FIELD = { en: 'What are you working on?', ru: 'Над чем вы работаете?' };
const SETTINGS = { en: 'Settings', ru: 'Настройки' };
const TABS = ['profile', 'formats', 'ui', 'system', 'data', 'billing', 'reports', 'idle', 'team', 'refs', 'archive', 'danger', 'info'];

/** The serious and critical findings of axe-core on what the page shows now, one line each. */
async function audit(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource });
  const violations = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations);
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(' | ')}${v.nodes.length > 4 ? ` and ${v.nodes.length - 4} more` : ''}`);
}

async function main() {
  const browser = await startBrowser();
  const pageErrors = [];
  const fresh = await startHost(run.binary);
  const host = await startHost(run.binary);
  const invoke = commandClient(host.url);
  const page = await openPage(browser, pageErrors);
  await page.setViewportSize({ width: 1366, height: 800 });
  // The save dialog of the desktop answers a file in a folder of this run.
  const filesDir = mkdtempSync(join(tmpdir(), 'tallyhour-e2e-access-files-'));
  await page.route('**/invoke', async (route) => {
    const body = route.request().postDataJSON();
    if (body?.cmd === 'plugin:dialog|save') {
      const path = join(filesDir, String(body.args?.defaultPath ?? 'file'));
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: path, progress: [] }) });
    }
    return route.continue();
  });
  const step = (label, body) => run.step(label, page, body, { keepGoing: true });
  const expectClean = async (where) => {
    const found = await audit(page);
    check(found.length === 0, `axe on ${where}:\n    ${found.join('\n    ')}`);
  };
  const focused = () =>
    page.evaluate(() => {
      const node = document.activeElement;
      return { tag: node?.tagName ?? '', role: node?.getAttribute('role') ?? '', placeholder: node?.getAttribute('placeholder') ?? '', text: node?.textContent?.trim() ?? '', entry: node?.closest('[data-entry-id]')?.getAttribute('data-entry-id') ?? '' };
    });
  const settingsDialog = page.locator('[data-th-settings]');
  // A reload of the page signs out: the page again, signed in through its own form.
  const reopen = async (language = 'en') => {
    await page.goto(host.url);
    await page.locator('input[name="login"]').fill(LOGIN);
    await page.locator('input[name="password"]').fill(PASSWORD);
    await page.locator('input[name="password"]').press('Enter');
    await page.getByPlaceholder(TASK_FIELD[language]).waitFor();
  };

  try {
    const freshInvoke = commandClient(fresh.url);
    for (const language of ['ru', 'en']) {
      await step(`the wizard (${language}) has no serious finding`, async () => {
        await freshInvoke('save_device_language', { language });
        await page.goto(fresh.url);
        await page.locator('main').first().waitFor();
        await page.waitForTimeout(300);
        await expectClean(`the wizard in ${language}`);
      });
    }

    // A signed-up account with a client, a project, a tag and three entries of one task (a stack).
    const user = (await invoke('login_online', { login: LOGIN, password: PASSWORD })).user;
    await invoke('update_profile', { userId: user.id, login: LOGIN, fullName: 'Ann Example', email: 'ann@example.org', timezone: process.env.TZ });
    const client = await invoke('create_client', { userId: user.id, name: 'Acme', color: '#fde047' });
    const clientId = client.id ?? client;
    const project = await invoke('create_project', { userId: user.id, name: 'Website', color: '#1e3a8a', clientId, billableDefault: false, hourlyRate: null, budget: null, currency: null });
    const projectId = project.id ?? project;
    const tag = await invoke('create_tag', { userId: user.id, name: 'review', color: '#64748b' });
    const tagId = tag.id ?? tag;
    for (const task of ['Design', 'Design', 'Design', 'Call']) {
      await invoke('start_timer', {
        userId: user.id, task, description: null, projectId: null, clientRefId: null, tagIds: [],
        billable: false, billableRate: null, billingMode: null, currency: null, continuedFromId: null,
      });
      await invoke('stop_timer', { userId: user.id });
    }
    const entries = async () => invoke('list_time_entries', { userId: user.id, from: null, to: null, preset: 'all' });

    for (const language of ['ru', 'en']) {
      await step(`sign-in (${language}) has no serious finding`, async () => {
        await setLanguage(invoke, user.id, language);
        await page.goto(host.url);
        await page.locator('input[name="login"]').waitFor();
        await expectClean(`sign-in in ${language}`);
      });
    }

    await step('after sign-in the focus is in the task field', async () => {
      await page.locator('input[name="login"]').fill(LOGIN);
      await page.locator('input[name="password"]').fill(PASSWORD);
      await page.locator('input[name="password"]').press('Enter');
      await page.getByPlaceholder(TASK_FIELD.en).waitFor();
      await until(async () => (await focused()).placeholder === TASK_FIELD.en, 'the task field has the focus');
    });

    await step('Enter in the task field starts the timer', async () => {
      const field = page.getByPlaceholder(TASK_FIELD.en);
      await field.fill('Quick start');
      await field.press('Enter');
      await until(async () => (await invoke('get_running_timer', { userId: user.id }))?.task === 'Quick start', 'the timer runs the typed task');
      await page.locator('.th-stop').click();
      await until(async () => !(await invoke('get_running_timer', { userId: user.id })), 'the timer stopped again');
    });

    const callRow = page.locator('.th-entry:not(.th-stack)', { hasText: 'Call' }).first();
    const stackRow = page.locator('.th-entry.th-stack', { hasText: 'Design' }).first();

    await step('the entry menu walks with the arrows, closes with Escape and gives the focus back', async () => {
      await callRow.focus();
      await page.keyboard.press('Shift+F10');
      await page.locator('.th-entry-menu').waitFor();
      const first = await focused();
      check(first.role === 'menuitem' && first.text === 'Rename', `the first item has the focus: ${JSON.stringify(first)}`);
      await page.keyboard.press('ArrowDown');
      check((await focused()).text === 'Edit details…', 'ArrowDown reaches "Edit details…"');
      await page.keyboard.press('ArrowDown');
      check((await focused()).text === 'Archive', `then Archive: ${(await focused()).text}`);
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      check((await focused()).role === 'menuitem', 'ArrowUp wraps round inside the menu');
      await page.keyboard.press('Escape');
      await until(async () => (await page.locator('.th-entry-menu').count()) === 0, 'Escape closes the menu');
      const back = await focused();
      check(back.role === 'group' && back.text.includes('Call'), `the row has the focus again: ${JSON.stringify(back)}`);
      await page.keyboard.press('Shift+F10');
      await page.locator('.th-entry-menu').waitFor();
      await page.keyboard.press('Tab');
      await until(async () => (await page.locator('.th-entry-menu').count()) === 0, 'Tab leaves the menu closed');
    });

    await step('Rename by keyboard: the labelled field has the focus and the new name is stored', async () => {
      await callRow.focus();
      await page.keyboard.press('Shift+F10');
      await page.locator('.th-entry-menu').waitFor();
      await page.keyboard.press('Enter');
      const field = page.locator('.th-rename input');
      await field.waitFor();
      check((await focused()).tag === 'INPUT', 'the rename field has the focus');
      await expectClean('the rename dialog');
      await field.fill('Client call');
      await field.press('Enter');
      await until(async () => (await entries()).some((e) => e.task === 'Client call'), 'the renamed entry is stored');
      check(!(await entries()).some((e) => e.task === 'Call'), 'no entry keeps the old name');
    });

    await step('Enter on a row opens the editor with the focus on its task', async () => {
      const row = page.locator('.th-entry:not(.th-stack)', { hasText: 'Client call' }).first();
      const id = await row.getAttribute('data-entry-id');
      await row.focus();
      await page.keyboard.press('Enter');
      await page.locator('[data-th-editor]').waitFor();
      const now = await focused();
      check(now.tag === 'INPUT' && now.entry === id, `the editor's task field has the focus: ${JSON.stringify(now)}`);
      check((await page.locator('[data-th-editor] .th-suggest-list').count()) === 0, 'the suggestions stay shut');
      await expectClean('the timer view with the editor open');
      await page.locator('[data-th-editor]').getByRole('button', { name: 'Cancel', exact: true }).click();
      await until(async () => {
        const back = await focused();
        return back.role === 'group' && back.entry === id;
      }, 'the row has the focus once the editor closes');
    });

    await step('Edit details… on a stack stores the choice on every entry of it', async () => {
      await reopen();
      await stackRow.focus();
      await page.keyboard.press('Shift+F10');
      await page.locator('.th-entry-menu').waitFor();
      await page.locator('.th-entry-menu [role="menuitem"]', { hasText: 'Edit details…' }).click();
      const dialog = page.getByRole('dialog').filter({ has: page.locator('[data-th-sel="project"]') }).last();
      await dialog.waitFor();
      await expectClean('the stack edit dialog');
      await dialog.locator('[data-th-sel="project"]').click();
      await page.locator('.th-sel-panel .th-row-main', { hasText: 'Website' }).click();
      await dialog.locator('[data-th-sel="tags"]').click();
      await page.locator('.th-sel-panel').getByText('review', { exact: true }).click();
      await page.keyboard.press('Escape');
      await dialog.getByRole('button', { name: 'Apply', exact: true }).click();
      await until(async () => {
        const designs = (await entries()).filter((e) => e.task === 'Design');
        return designs.length === 3 && designs.every((e) => e.project_id === projectId && (e.tags ?? []).includes(tagId));
      }, 'every entry of the stack has the project and the tag in the store');
    });

    await step('the reference dialog stores the new name and budget', async () => {
      const line = page.locator('[data-th-filter="projects"] .th-filter-line', { hasText: 'Website' }).first();
      await line.getByRole('button', { name: 'Edit', exact: true }).click();
      const dialog = page.locator('.th-ref-dialog');
      await dialog.waitFor();
      await expectClean('the reference dialog');
      await dialog.locator('input.th-input').first().fill('Website 2');
      await dialog.locator('input[inputmode="decimal"]').fill('500');
      await dialog.getByRole('button', { name: 'Save', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      await until(async () => {
        const stored = (await invoke('list_projects', { userId: user.id, includeArchived: true })).find((p) => p.id === projectId);
        return stored?.name === 'Website 2' && stored?.budget === 500;
      }, 'the project has its new name and budget in the store');
    });

    await step('the footer line of one settings tab does not show under another', async () => {
      await page.getByRole('button', { name: SETTINGS.en, exact: true }).first().click();
      await settingsDialog.locator('[data-th-tab="billing"]').click();
      await settingsDialog.locator('input[name="default_rate"]').fill('1200');
      await settingsDialog.locator('[data-th-settings-save]').click();
      const line = settingsDialog.locator('[data-th-settings-message]');
      await until(async () => ((await line.textContent()) ?? '').trim() === 'Saved', 'the billing tab says Saved');
      await settingsDialog.locator('[data-th-tab="reports"]').click();
      check(((await line.textContent()) ?? '').trim() === '', `the reports tab shows no line of the billing tab: ${await line.textContent()}`);
      await page.keyboard.press('Escape');
      await settingsDialog.waitFor({ state: 'detached' });
    });

    await step('the entry list shows payments as soon as the default rate is saved', async () => {
      // One billable hour: at the rate saved above it shows 1,200; the new rate must show at once.
      const design = (await entries()).find((e) => e.task === 'Design');
      await invoke('update_time_entry', { entry: { ...design, is_billable: true, start_time: new Date(Date.parse(design.end_time) - 3_600_000).toISOString() } });
      await reopen();
      await page.getByRole('button', { name: SETTINGS.en, exact: true }).first().click();
      await settingsDialog.locator('[data-th-tab="billing"]').click();
      await settingsDialog.locator('input[name="default_rate"]').fill('3600');
      await settingsDialog.locator('[data-th-settings-save]').click();
      await until(async () => ((await settingsDialog.locator('[data-th-settings-message]').textContent()) ?? '').trim() === 'Saved', 'saved');
      await page.keyboard.press('Escape');
      await stackRow.click();
      await until(async () => (await page.locator('.th-entry .th-payment').allTextContents()).some((text) => /3[,.\s]?6/.test(text)), 'a payment at the new rate shows without a restart');
    });

    for (const language of ['en', 'ru']) {
      await step(`the timer view (${language}) has no serious finding, a selector panel open too`, async () => {
        await setLanguage(invoke, user.id, language);
        await reopen(language);
        await stackRow.click();
        await page.waitForTimeout(300);
        await expectClean(`the timer view in ${language}`);
        await page.locator('main [data-th-sel="client"]').first().click();
        await page.locator('.th-sel-panel').waitFor();
        // The panel fades in; its colours are measured once it is there.
        await page.waitForTimeout(400);
        await expectClean(`the client panel in ${language}`);
        await page.keyboard.press('Escape');
      });

      await step(`every settings tab (${language}) has no serious finding`, async () => {
        await page.getByRole('button', { name: SETTINGS[language], exact: true }).first().click();
        await settingsDialog.waitFor();
        const found = [];
        const lefts = new Set();
        for (const tab of TABS) {
          await settingsDialog.locator(`[data-th-tab="${tab}"]`).click();
          await page.waitForTimeout(250);
          for (const line of await audit(page)) found.push(`${tab}: ${line}`);
          lefts.add(Math.round((await settingsDialog.boundingBox()).x));
          // The dialogs these tabs open, over them.
          const opener = tab === 'idle' ? settingsDialog.locator('[data-th-add-rule]') : tab === 'info' ? settingsDialog.getByRole('button', { name: language === 'en' ? 'Startup diagnostics' : /диагност/i }) : null;
          if (opener && (await opener.count()) > 0) {
            await opener.first().click();
            await page.waitForTimeout(400);
            for (const line of await audit(page)) found.push(`${tab}, its dialog: ${line}`);
            await page.keyboard.press('Escape');
            await page.waitForTimeout(200);
          }
        }
        await page.keyboard.press('Escape');
        check(found.length === 0, `axe on the settings in ${language}:\n    ${found.join('\n    ')}`);
        check(lefts.size === 1, `the dialog's left edge stays put between tabs: ${[...lefts]}`);
      });

      await step(`the export dialog (${language}) has no serious finding; its result stays with its kind`, async () => {
        await page.locator('button', { hasText: language === 'en' ? 'Export' : 'Экспорт' }).first().click();
        const dialog = page.getByRole('dialog').last();
        await dialog.waitFor();
        await page.waitForTimeout(250);
        await expectClean(`the export dialog in ${language}`);
        await choose(dialog.locator('[name="export_format"]'), 'toggl_csv');
        await dialog.locator('.th-btn-primary').last().click();
        const result = dialog.locator('[data-th-export-result]');
        await result.waitFor();
        await choose(dialog.locator('[name="export_format"]'), 'pdf');
        await until(async () => (await result.count()) === 0, 'the CSV result goes once the kind is PDF');
        await page.keyboard.press('Escape');
      });
    }
    await step('at 800 px the names stay readable, the reference line ends in an ellipsis, a new name opens under its section', async () => {
      await setLanguage(invoke, user.id, 'en');
      const far = await invoke('create_client', { userId: user.id, name: 'Contoso Holdings Worldwide Limited', color: '#22c55e' });
      await invoke('create_project', { userId: user.id, name: 'Website 2', color: '#3b82f6', clientId: far.id ?? far, billableDefault: false, hourlyRate: null, budget: null, currency: null });
      const longTags = [];
      for (const name of ['quarterly review', 'customer escalation', 'infrastructure']) longTags.push((await invoke('create_tag', { userId: user.id, name, color: null })).id);
      await invoke('start_timer', {
        userId: user.id, task: 'Long line', description: null, projectId, clientRefId: far.id ?? far, tagIds: longTags,
        billable: false, billableRate: null, billingMode: null, currency: null, continuedFromId: null,
      });
      await invoke('stop_timer', { userId: user.id });
      await page.setViewportSize({ width: 800, height: 700 });
      await reopen();
      const names = page.locator('[data-th-filter="projects"] .th-filter-row .th-name');
      await until(async () => (await names.count()) === 2, 'both projects named Website 2 are listed');
      for (const box of await names.evaluateAll((nodes) => nodes.map((n) => ({ shown: n.clientWidth, whole: n.scrollWidth })))) {
        check(box.whole <= box.shown + 1, `a project's name is whole beside its client: ${JSON.stringify(box)}`);
      }
      const refs = page.locator('.th-entry', { hasText: 'Long line' }).first().locator('.th-row-refs');
      const line = await refs.evaluate((n) => ({ overflow: getComputedStyle(n).textOverflow, shown: n.clientWidth, whole: n.scrollWidth }));
      check(line.whole > line.shown && line.overflow === 'ellipsis', `the cut reference line ends in an ellipsis: ${JSON.stringify(line)}`);
      await page.locator('[data-th-filter="clients"] button[aria-label="Add client"]').click();
      const field = page.locator('[data-th-filter="clients"] + .th-create-row input');
      await field.waitFor();
      const width = (await field.boundingBox()).width;
      check(width >= 150, `the new client's name field has room: ${width} px`);
      await page.keyboard.press('Escape');

      // A backup held a moment on its way back, so its card stands while the Data tab shows, in Russian
      // (the longer texts) and in lower windows too.
      await setLanguage(invoke, user.id, 'ru');
      await reopen('ru');
      for (const height of [700, 600, 540]) {
        await page.setViewportSize({ width: 800, height });
        let release = () => {};
        const held = new Promise((resolve) => (release = resolve));
        const hold = async (route) => {
          if (route.request().postDataJSON()?.cmd !== 'backup_database') return route.fallback();
          await held;
          return route.fallback();
        };
        await page.route('**/invoke', hold);
        try {
          await page.getByRole('button', { name: SETTINGS.ru, exact: true }).first().click();
          await settingsDialog.locator('[data-th-tab="data"]').click();
          const backup = settingsDialog.getByRole('button', { name: 'Создать копию', exact: true });
          await backup.click();
          const card = page.locator('.th-long-tasks');
          await card.waitFor();
          await page.waitForTimeout(300);
          const [a, b] = [await card.boundingBox(), await backup.boundingBox()];
          const apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
          check(apart, `at 800 × ${height} the long-task card leaves the backup button in sight: card ${JSON.stringify(a)}, button ${JSON.stringify(b)}`);
        } finally {
          release();
          await page.unroute('**/invoke', hold);
        }
        await page.locator('.th-long-tasks').waitFor({ state: 'detached' });
        await page.keyboard.press('Escape');
        await settingsDialog.waitFor({ state: 'detached' });
      }
      await page.setViewportSize({ width: 1366, height: 800 });
    });
  } finally {
    for (const error of pageErrors) run.fail(`page error: ${error}`);
    await browser.stop().catch(() => {});
    await host.stop();
    await fresh.stop();
  }
}

run.finish(main);
