// End-to-end run of the interface core in real Chromium against the real back end behind the test host:
// the page loads in Russian, follows the device language to English, shows the damaged-database screen
// for a store file that is not a database, and a toast when its repair fails. Screenshots of both
// languages go to TH_E2E_OUT (a new temporary folder by default).
//
//   TH_TESTHOST=/path/to/tallyhour_testhost npm run e2e:core
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commandClient, startBrowser, startHost } from './host.mjs';

const binary = process.env.TH_TESTHOST;
if (!binary) {
  console.error('e2e:core: set TH_TESTHOST to the tallyhour_testhost binary');
  process.exit(2);
}
process.env.TZ = process.env.TZ || 'Europe/Berlin';

const outDir = process.env.TH_E2E_OUT || mkdtempSync(join(tmpdir(), 'tallyhour-e2e-core-shots-'));
mkdirSync(outDir, { recursive: true });

const STEP_TIMEOUT_MS = 10_000;
const LISTENING = /^listening (http:\/\/127\.0\.0\.1:\d+\/)$/m;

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

let shot = 0;

function check(condition, text) {
  if (!condition) throw new Error(`check failed: ${text}`);
}

/**
 * The test host over a data folder prepared before it starts (host.mjs always starts on a fresh
 * one). Stops like host.mjs's: end of standard input, then SIGTERM.
 */
async function startHostOver(dataDir) {
  const child = spawn(binary, ['--data-dir', dataDir, '--port', '0'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let output = '';
  let errors = '';
  child.stderr.on('data', (chunk) => (errors += chunk));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`test host did not start:\n${errors}`)), 20_000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const match = LISTENING.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`test host exited with ${code}:\n${errors}`));
    });
  });
  const stop = async () => {
    if (child.exitCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      child.kill('SIGTERM');
      // A host stuck in a command must not hold the run.
      const killer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(killer);
    }
  };
  return { url, stop, errors: () => errors };
}

async function main() {
  const browser = await startBrowser();
  const hosts = [];
  const folders = [];
  const pageErrors = [];
  let page = null;
  let failedStep = '';

  async function screenshot(name) {
    shot += 1;
    const path = join(outDir, `${String(shot).padStart(2, '0')}-${name}.png`);
    await page.screenshot({ path });
    console.log(`  screenshot ${path}`);
  }

  async function step(name, body) {
    process.stdout.write(`step: ${name}\n`);
    try {
      await body();
      await screenshot(name);
    } catch (error) {
      failedStep = name;
      console.error(`  FAILED: ${error?.stack ?? error}`);
      if (page) await screenshot(`${name}-failed`).catch(() => {});
      throw error;
    }
  }

  async function openPage(url) {
    page = await browser.context.newPage();
    page.setDefaultTimeout(STEP_TIMEOUT_MS);
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await page.goto(url);
  }

  const lang = () => page.evaluate(() => document.documentElement.lang);

  try {
    // A fresh device: nothing damaged, the default language.
    const fresh = await startHost(binary);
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
    const damaged = await startHostOver(dataDir);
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
    if (!failedStep) console.error(`e2e:core: ${error?.stack ?? error}`);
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

main().then(
  () => {
    console.log(`e2e:core: all steps passed; screenshots in ${outDir}`);
    process.exit(0);
  },
  () => {
    console.error(`e2e:core: failed; screenshots in ${outDir}`);
    process.exit(1);
  },
);
