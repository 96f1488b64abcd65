// End-to-end run of every theme in real Chromium against the real back end behind the test host, signed
// in to the real sync server: in each of the twenty presets and both languages, axe-core finds no serious
// or critical fault on the sign-in, the timer view (a timer running, the sync status showing, a drop-down
// list, the selector panel and the suggestions open in turn, the editor open), every settings tab and the
// export dialog. The Stop button is named with the time it shows; no Russian head of the sidebar is cut
// without its whole text as a tooltip. One page load per preset and language; screenshots go to TH_E2E_OUT.
//
//   TH_TESTHOST=/path/to/tallyhour_testhost TH_SERVER=/path/to/tallyhour_server npm run e2e:themes
import {
  axeFindings,
  check,
  commandClient,
  createRun,
  openPage,
  prepareDevice,
  setLanguage,
  startBrowser,
  startHost,
  startServer,
  until,
} from './lib/harness.mjs';

const run = createRun('e2e:themes', { server: true, shotsPrefix: 'tallyhour-e2e-themes-shots-', clearShots: true });

const PERSON = { login: 'ann', password: 'correct-horse', fullName: 'Ann Example', email: 'ann@example.org' };
const PRESETS = [
  'slate', 'midnight', 'nord', 'dracula', 'one_dark', 'gruvbox_dark', 'tokyo_night', 'monokai', 'solarized_dark', 'rose_pine',
  'light', 'solarized_light', 'github_light', 'one_light', 'gruvbox_light', 'nord_light', 'sepia', 'mint', 'lavender', 'paper',
];
const TABS = ['profile', 'formats', 'ui', 'system', 'data', 'billing', 'reports', 'idle', 'team', 'refs', 'archive', 'danger', 'info'];
const WORDS = {
  en: { task: 'What are you working on?', settings: 'Settings', export: 'Export', stop: 'Stop', cancel: 'Cancel' },
  ru: { task: 'Над чем вы работаете?', settings: 'Настройки', export: 'Экспорт', stop: 'Стоп', cancel: 'Отмена' },
};
// axe keeps this rule among its experimental ones: a control whose name leaves out what it shows.
const RULES = ['label-content-name-mismatch'];

/** Sidebar heads (and their parts) whose text is cut with no tooltip holding the whole of it. */
const cutHeads = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.th-sidebar [data-th-section-header], .th-sidebar [data-th-section-header] *')]
      .filter((node) => node.scrollWidth > node.clientWidth + 1 && !node.closest('[title]'))
      .map((node) => `${node.textContent.trim()} (${node.scrollWidth} > ${node.clientWidth})`),
  );

async function main() {
  const server = await startServer(run.serverBinary);
  const host = await startHost(run.binary);
  const invoke = commandClient(host.url);
  const browser = await startBrowser();
  const pageErrors = [];
  const page = await openPage(browser, pageErrors);
  await page.setViewportSize({ width: 1280, height: 800 });

  // The sync status as it reads in the middle of a cycle, told by the back end's own answer with its
  // "syncing" part set: a cycle against a loopback server is over before a page can be measured. Half the
  // loads show the progress ("3 / 12"), half the bare "Syncing…".
  let progressTotal = 12;
  let closing = false;
  await page.route('**/invoke', async (route) => {
    if (route.request().postDataJSON()?.cmd !== 'sync_status') return route.fallback();
    try {
      const response = await route.fetch();
      const answer = await response.json();
      if (answer.ok) answer.value = { ...answer.value, syncing: true, progress_done: progressTotal ? 3 : 0, progress_total: progressTotal };
      return await route.fulfill({ response, json: answer });
    } catch {
      // The page's four-second poll may still be on its way when a load ends or the run closes the
      // browser: that answer is nobody's. Otherwise the page gets the back end's own answer undressed,
      // which the audits then measure as it is.
      if (closing) return undefined;
      return route.fallback().catch(() => undefined);
    }
  });

  const settingsDialog = page.locator('[data-th-settings]');
  // The findings of one load, each told once with the screens it showed on.
  let found = new Map();
  let audits = 0;
  const note = (line, where) => found.set(line, [...(found.get(line) ?? []), where]);
  // What opens over the timer view is measured on its own: the view under it was measured already.
  const audit = async (where, within = null) => {
    audits += 1;
    for (const line of await axeFindings(page, { rules: RULES, within })) note(line, where);
  };

  try {
    const user = await prepareDevice(invoke, server.url, PERSON);
    await invoke('create_workspace', { name: 'Crew', color: '#0ea5e9' });
    const client = await invoke('create_client', { userId: user.id, name: 'Acme', color: '#fde047' });
    const clientId = client.id ?? client;
    const project = await invoke('create_project', { userId: user.id, name: 'Website', color: '#1e3a8a', clientId, billableDefault: true, hourlyRate: 90, budget: null, currency: 'EUR' });
    const projectId = project.id ?? project;
    const tag = await invoke('create_tag', { userId: user.id, name: 'review', color: '#64748b' });
    const tagId = tag.id ?? tag;
    const timer = (task, refs) =>
      invoke('start_timer', {
        userId: user.id, task, description: null, projectId: refs ? projectId : null, clientRefId: refs ? clientId : null, tagIds: refs ? [tagId] : [],
        billable: !!refs, billableRate: null, billingMode: null, currency: null, continuedFromId: null,
      });
    for (const task of ['Design', 'Design', 'Call']) {
      await timer(task, task === 'Call');
      await invoke('stop_timer', { userId: user.id });
    }
    // A billable hour, so the row shows its payment.
    const call = (await invoke('list_time_entries', { userId: user.id, from: null, to: null, preset: 'all' })).find((e) => e.task === 'Call');
    await invoke('update_time_entry', { entry: { ...call, start_time: new Date(Date.parse(call.end_time) - 3_600_000).toISOString() } });
    await timer('Review the layout', true);

    for (const language of ['en', 'ru']) {
      const words = WORDS[language];
      for (const [index, theme] of PRESETS.entries()) {
        await run.step(`${theme} in ${language}: no serious finding on any screen`, page, async () => {
          progressTotal = index % 2 === 0 ? 12 : 0;
          await setLanguage(invoke, user.id, language, theme);
          found = new Map();
          // A load of the page signs out: the sign-in first, then the page signed in through its form.
          await page.goto(host.url);
          await page.locator('input[name="login"]').waitFor();
          await audit('sign-in');
          await page.locator('input[name="login"]').fill(PERSON.login);
          await page.locator('input[name="password"]').fill(PERSON.password);
          await page.locator('input[name="password"]').press('Enter');
          await page.getByPlaceholder(words.task).waitFor();
          await page.locator('[data-th-elapsed]').waitFor();
          await page.locator('[data-th-sync="syncing"]').first().waitFor();
          await until(async () => (await page.locator('.th-entry .th-payment').count()) > 0, 'the billable row shows its payment');
          await until(async () => (await page.evaluate(() => document.documentElement.style.getPropertyValue('--c-brand'))) !== '', 'the theme is applied');
          await audit('the timer view');
          const heading = await page.locator('main h1').allTextContents();
          if (heading.length !== 1 || heading[0].trim() === '') note(`the main screen has no one top-level heading: ${JSON.stringify(heading)}`, 'the timer view');

          const stop = await page.locator('.th-stop').evaluate((node) => ({ name: node.getAttribute('aria-label'), shown: node.querySelector('[data-th-elapsed]')?.textContent?.trim() }));
          if (stop.name !== `${words.stop} ${stop.shown}`) note(`the Stop button is not named with the time it shows: ${JSON.stringify(stop)}`, 'the timer view');

          // Each drop-down open in turn, measured once it has faded in.
          await page.locator('.th-sidebar [name="period"]').click();
          await page.locator('[role="listbox"]').waitFor();
          await page.waitForTimeout(150);
          await audit('the period list open', '[role="listbox"]');
          await page.keyboard.press('Escape');
          await page.locator('main [data-th-sel="client"]').first().click();
          await page.locator('.th-sel-panel').waitFor();
          await page.waitForTimeout(300);
          await audit('the client panel open', '.th-sel-panel');
          await page.keyboard.press('Escape');
          await page.locator('.th-sel-panel').waitFor({ state: 'detached' });
          await page.getByPlaceholder(words.task).fill('');
          await page.getByPlaceholder(words.task).focus();
          await page.locator('.th-suggest-list').waitFor();
          await audit('the suggestions open', '.th-suggest-list');
          await page.keyboard.press('Escape');

          await page.locator('.th-entry', { hasText: 'Call' }).first().click();
          await page.locator('[data-th-editor]').waitFor();
          await audit('the editor open', '[data-th-editor]');
          await page.locator('[data-th-editor]').getByRole('button', { name: words.cancel, exact: true }).click();
          await page.locator('[data-th-editor]').waitFor({ state: 'detached' });

          await page.getByRole('button', { name: words.settings, exact: true }).first().click();
          await settingsDialog.waitFor();
          for (const tab of TABS) {
            await settingsDialog.locator(`[data-th-tab="${tab}"]`).click();
            await page.waitForTimeout(150);
            await audit(`settings › ${tab}`, '[data-th-settings]');
          }
          await page.keyboard.press('Escape');
          await settingsDialog.waitFor({ state: 'detached' });

          await page.locator('button', { hasText: words.export }).first().click();
          await page.locator('[data-th-export]').waitFor();
          await page.waitForTimeout(150);
          // Left open for the step's screenshot: the accent's button over the view, the sync status beside it.
          await audit('the export dialog', '[data-th-export]');

          const lines = [...found].map(([line, screens]) => `${line}\n      on ${screens.join(', ')}`);
          check(lines.length === 0, `in ${theme}/${language}:\n    ${lines.join('\n    ')}`);
        }, { keepGoing: true });
      }
    }

    await run.step('the Russian sidebar heads are whole or carry their whole text', page, async () => {
      // The page is signed in, in Russian, from the last load above, its export dialog open.
      await page.keyboard.press('Escape');
      await page.locator('[data-th-export]').waitFor({ state: 'detached' });
      const atDefault = await cutHeads(page);
      check(atDefault.length === 0, `heads cut at the panel's default width: ${atDefault.join('; ')}`);
      // Dragged to its narrowest.
      const edge = await page.locator('.th-resize').boundingBox();
      await page.mouse.move(edge.x + edge.width / 2, edge.y + 200);
      await page.mouse.down();
      await page.mouse.move(edge.x - 300, edge.y + 200, { steps: 5 });
      await page.mouse.up();
      await until(async () => (await page.locator('.th-sidebar').boundingBox()).width <= 201, 'the panel is at its narrowest');
      const atNarrowest = await cutHeads(page);
      check(atNarrowest.length === 0, `heads cut at the panel's narrowest: ${atNarrowest.join('; ')}`);
    }, { keepGoing: true });
    console.log(`  ${audits} audits over ${PRESETS.length} presets in 2 languages`);
  } finally {
    closing = true;
    // Whatever poll is still routed is let go before the browser goes.
    await page.unrouteAll({ behavior: 'ignoreErrors' }).catch(() => {});
    for (const error of pageErrors) run.fail(`page error: ${error}`);
    await browser.stop().catch(() => {});
    await host.stop();
    await server.stop();
  }
}

run.finish(main);
