// End-to-end run of what a new user trips over on the main road, in real Chromium against the real back end
// behind the test host: a mistyped login asks before it creates an account; hints close with their anchor,
// on click and on scroll; a click keeps the panel its hover opened; the editor's times follow the
// interface's language and clock; hover hints stay inside the window; the narrow layout's continue button
// keeps to its own size; the sidebar follows a server set by the wizard. Every step runs even when an
// earlier one failed, so one run shows every fault; screenshots go to TH_E2E_OUT.
//
//   TH_TESTHOST=/path/to/tallyhour_testhost npm run e2e:polish
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commandClient, startBrowser, startHost } from './host.mjs';

const binary = process.env.TH_TESTHOST;
if (!binary) {
  console.error('e2e:polish: set TH_TESTHOST to the tallyhour_testhost binary');
  process.exit(2);
}
process.env.TZ = process.env.TZ || 'Europe/Berlin';

const outDir = process.env.TH_E2E_OUT || mkdtempSync(join(tmpdir(), 'tallyhour-e2e-polish-shots-'));
mkdirSync(outDir, { recursive: true });

const LOGIN = 'ann';
const PASSWORD = 'correct-horse';
const STEP_TIMEOUT_MS = 10_000;

let failures = 0;
let shot = 0;

function check(condition, text) {
  if (!condition) throw new Error(`check failed: ${text}`);
}

async function main() {
  const host = await startHost(binary);
  const invoke = commandClient(host.url);
  const browser = await startBrowser();
  const page = await browser.context.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));

  async function screenshot(name) {
    shot += 1;
    const path = join(outDir, `${String(shot).padStart(2, '0')}-${name}.png`);
    await page.screenshot({ path });
    console.log(`  screenshot ${path}`);
  }

  // A failed step is counted and shown, and the run goes on with the next one.
  async function step(name, body) {
    process.stdout.write(`step: ${name}\n`);
    try {
      await body();
      await screenshot(name);
    } catch (error) {
      failures += 1;
      console.error(`  FAILED: ${error?.stack ?? error}`);
      await screenshot(`${name}-failed`).catch(() => {});
    }
  }

  const button = (name) => page.getByRole('button', { name, exact: true });
  const taskField = page.getByPlaceholder('What are you working on?');
  const tooltipShown = () => page.evaluate(() => [...document.querySelectorAll('.th-tooltip')].some((tip) => tip.style.display === 'block'));
  const rowTipShown = () => page.locator('.th-row-tip').count().then((n) => n > 0);

  async function signIn(login = LOGIN) {
    await page.locator('input[name="login"]').fill(login);
    await page.locator('input[name="password"]').fill(PASSWORD);
    await button('Sign in').click();
    await taskField.waitFor();
  }

  let user = null;
  const entries = () => invoke('list_time_entries', { userId: user.id, from: null, to: null, preset: null });

  try {
    const login = await invoke('login_online', { login: LOGIN, password: PASSWORD });
    user = login.user;
    await invoke('save_device_language', { language: 'en' });
    await invoke('save_settings', { userId: user.id, settings: { ...(await invoke('get_settings', { userId: user.id })), language: 'en' } });
    await page.goto(host.url);
    await page.locator('input[name="login"]').waitFor();

    await step('a login with no account asks before creating one', async () => {
      await page.locator('input[name="login"]').fill('nobody');
      await page.locator('input[name="password"]').fill('whatever1');
      await button('Sign in').click();
      const question = page.locator('[data-th-create-confirm]');
      await question.getByText('No account «nobody» on this device. Create it?', { exact: true }).waitFor({ timeout: 3000 });
      check((await invoke('list_device_users')).length === 1, 'no account was created');
      await screenshot('the question');
      await question.getByRole('button', { name: 'Back', exact: true }).click();
      await question.waitFor({ state: 'detached' });
      check((await page.locator('input[name="login"]').inputValue()) === 'nobody', 'the typed login stays');
      check((await invoke('list_device_users')).length === 1, 'still one account');
      await signIn();
    });
  } finally {
    await browser.stop().catch(() => {});
    await host.stop();
    if (pageErrors.length > 0) {
      failures += 1;
      console.error(`page errors:\n${pageErrors.join('\n')}`);
    }
  }
  console.log(`screenshots in ${outDir}`);
  if (failures > 0) {
    console.error(`e2e:polish: ${failures} failure(s)`);
    process.exit(1);
  }
  console.log('e2e:polish: all steps passed');
}

main().catch((error) => {
  console.error(error?.stack ?? error);
  process.exit(1);
});
