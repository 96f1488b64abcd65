// End-to-end run of the interface core in real Chromium against the real back end behind the test host:
// the page loads in Russian, follows the device language to English, shows the damaged-database screen
// for a store file that is not a database, and a toast when its repair fails. Screenshots of both
// languages go to TH_E2E_OUT (a new temporary folder by default).
//
//   TH_TESTHOST=/path/to/tallyhour_testhost npm run e2e:core
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, commandClient, createRun, openPage as newPage, startBrowser, startHost } from './lib/harness.mjs';

const run = createRun('e2e:core', { shotsPrefix: 'tallyhour-e2e-core-shots-' });

// The first screen of a device is the wizard or the sign-in screen; each has a line of its own per language.
const FIRST_SCREEN = {
  ru: /^(Учёт времени без лишнего|Добро пожаловать в Tallyhour)$/,
  en: /^(Time tracking without the clutter|Welcome to Tallyhour)$/,
};
const DAMAGED = {
  ru: { title: 'База данных повреждена', repair: 'Восстановить автоматически', file: 'Файл: ' },
  en: { title: 'Database is corrupt', repair: 'Repair automatically', file: 'File: ' },
};
const REPAIR_FAILED = {
  ru: 'Не удалось восстановить автоматически. Откройте папку данных и восстановите из резервной копии.',
  en: 'Automatic recovery failed. Open the data folder and restore from a backup.',
};

async function main() {
  const browser = await startBrowser();
  const hosts = [];
  const folders = [];
  const pageErrors = [];
  let page = null;

  const step = (label, body) => run.step(label, () => page, body);

  async function openPage(url) {
    page = await newPage(browser, pageErrors, url);
  }

  const lang = () => page.evaluate(() => document.documentElement.lang);

  try {
    // A fresh device: nothing damaged, the default language.
    const fresh = await startHost(run.binary);
    hosts.push(fresh);
    const freshInvoke = commandClient(fresh.url);

    await step('page loads in Russian', async () => {
      await openPage(fresh.url);
      await page.getByText(FIRST_SCREEN.ru).waitFor();
      check((await lang()) === 'ru', 'the page is in Russian');
      // The page's own bridge reaches the real back end.
      const version = await page.evaluate(() => window.__TALLYHOUR__.invoke('app_version', {}));
      check(version === '0.11.28', `the back end answers through the page: ${version}`);
      check((await freshInvoke('db_health')).corrupt === false, 'the fresh store is healthy');
      check((await page.getByRole('alertdialog').count()) === 0, 'no damaged-database screen');
    });

    await step('page follows the device language to English', async () => {
      await freshInvoke('save_device_language', { language: 'en' });
      check((await freshInvoke('read_config')).language === 'en', 'the device language is stored');
      await page.reload();
      await page.getByText(FIRST_SCREEN.en).waitFor();
      check((await lang()) === 'en', 'the page is in English');
      check((await page.getByText(FIRST_SCREEN.ru).count()) === 0, 'no Russian line is left');
    });
    await page.close();

    // A store file that is not a database, written before the host starts.
    const damagedRoot = mkdtempSync(join(tmpdir(), 'tallyhour-e2e-damaged-'));
    folders.push(damagedRoot);
    const dataDir = join(damagedRoot, 'data');
    mkdirSync(dataDir, { mode: 0o700 });
    const garbage = Buffer.alloc(16384);
    for (let i = 0; i < garbage.length; i += 1) garbage[i] = (i * 7919 + 13) % 251;
    writeFileSync(join(dataDir, 'tallyhour.db'), garbage);
    const damaged = await startHost(run.binary, { dataFolder: dataDir });
    hosts.push(damaged);
    const damagedInvoke = commandClient(damaged.url);
    const health = await damagedInvoke('db_health');
    check(health.corrupt === true && typeof health.detail === 'string' && health.detail !== '', 'the back end reports the damage');

    for (const language of ['ru', 'en']) {
      const texts = DAMAGED[language];
      await step(`damaged-database screen (${language})`, async () => {
        if (language === 'ru') {
          await openPage(damaged.url);
        } else {
          await damagedInvoke('save_device_language', { language });
          await page.reload();
        }
        const screen = page.getByRole('alertdialog', { name: texts.title });
        await screen.waitFor();
        check((await lang()) === language, `the page is in ${language}`);
        await screen.getByText(texts.file + health.path, { exact: true }).waitFor();
      });

      await step(`toast of a failed repair (${language})`, async () => {
        await page.getByRole('button', { name: texts.repair, exact: true }).click();
        const toast = page.locator('.th-toasts').getByText(REPAIR_FAILED[language], { exact: true });
        await toast.waitFor();
        // Seen, not merely rendered: nothing (the damaged-database screen least of all) covers it.
        const onTop = await toast.evaluate((element) => {
          const box = element.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return hit !== null && (element.contains(hit) || hit.contains(element) || element.closest('.th-toast')?.contains(hit));
        });
        check(onTop === true, 'the toast is on top of the damaged-database screen');
        // The store file stays as it was: nothing was repaired over it.
        check((await damagedInvoke('db_health')).corrupt === true, 'the store is still reported damaged');
      });
    }

    check(pageErrors.length === 0, `no script errors in the page: ${pageErrors.join('; ')}`);
  } catch (error) {
    for (const host of hosts) {
      const errors = host.errors();
      if (errors) console.error(`test host said:\n${errors}`);
    }
    throw error;
  } finally {
    await browser.stop().catch(() => {});
    for (const host of hosts) await host.stop().catch(() => {});
    for (const folder of folders) rmSync(folder, { recursive: true, force: true });
  }
}

run.finish(main);
