// End-to-end run of invitation links in real Chromium: two test hosts (an owner's and a member's desktop)
// against the real sync server. A link opened outside the window joins nothing by itself: the window comes
// forward and asks, with the code shown as text; Cancel sends nothing (the server keeps one member); Join
// joins (the server lists the member) and makes the team active; the question speaks the user's language.
// Screenshots go to TH_E2E_OUT (a new temporary folder by default).
//
//   TH_TESTHOST=/path/to/tallyhour_testhost TH_SERVER=/path/to/tallyhour_server npm run e2e:links
import {
  check,
  commandClient,
  createRun,
  openLinks,
  openPage,
  prepareDevice,
  setLanguage,
  startBrowser,
  startHost,
  startServer,
  until,
} from './lib/harness.mjs';

const run = createRun('e2e:links', { server: true, clearShots: true });

const OWNER = { login: 'ann', password: 'owner-pass-1', fullName: 'Ann Owner', email: 'ann@example.org' };
const MEMBER = { login: 'bob', password: 'member-pass-2', fullName: 'Bob Member', email: 'bob@example.org' };
const TEAM = 'Crew';
const HOSTILE = '<img src=x onerror="window.__owned=1">';
const joinLink = (code) => `tallyhour://join?code=${code}`;

async function main() {
  const server = await startServer(run.serverBinary);
  const ownerHost = await startHost(run.binary);
  const memberHost = await startHost(run.binary);
  const asOwner = commandClient(ownerHost.url);
  const asMember = commandClient(memberHost.url);
  const browser = await startBrowser();
  const pageErrors = [];

  try {
    const owner = await prepareDevice(asOwner, server.url, OWNER);
    const member = await prepareDevice(asMember, server.url, MEMBER);
    const team = (await asOwner('create_workspace', { name: TEAM, color: '#0ea5e9' })).workspace.id;
    const code = (await asOwner('create_invite', { workspaceId: team, role: 'member' })).code;
    const members = async () => (await asOwner('list_workspace_members', { workspaceId: team })).map((m) => m.user_id);

    // A link opened before the window's page exists waits for it and for a signed-in user.
    await openLinks(memberHost.url, [joinLink(HOSTILE)]);
    const page = await openPage(browser, pageErrors, memberHost.url);
    const step = (label, body) => run.step(label, page, body);
    const joinsSent = [];
    page.on('request', (request) => {
      if (request.method() === 'POST' && request.url().endsWith('/invoke') && request.postDataJSON()?.cmd === 'join_workspace') {
        joinsSent.push(request.postDataJSON().args?.code);
      }
    });
    const dialog = page.locator('[data-th-join-link]');
    const shownCode = dialog.locator('[data-th-join-code]');
    const signIn = async () => {
      await page.locator('input[name="login"]').fill(MEMBER.login);
      await page.locator('input[name="password"]').fill(MEMBER.password);
      await page.locator('input[name="password"]').press('Enter');
      await page.locator('[data-th-sign-out]').waitFor();
    };
    const visible = async () => (await asMember('plugin:window|is_visible')) === true;

    await step('a link from before sign-in asks once signed in, its code as text', async () => {
      await signIn();
      await dialog.waitFor();
      check((await dialog.locator('h2').textContent()) === 'Join a team?', 'the English title');
      check((await shownCode.textContent()) === HOSTILE, `the code as written: ${await shownCode.textContent()}`);
      check((await dialog.locator('img').count()) === 0, 'no markup from the link');
      check((await page.evaluate(() => window.__owned)) === undefined, 'no script from the link ran');
      check(await dialog.getByRole('button', { name: 'Cancel', exact: true }).evaluate((b) => b === document.activeElement), 'Cancel has the focus');
    });

    await step('Cancel sends nothing to the server', async () => {
      await dialog.getByRole('button', { name: 'Cancel', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      await openLinks(memberHost.url, [joinLink(code)]);
      await shownCode.getByText(code, { exact: true }).waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      // Long enough for a join the page might have sent to reach the server.
      await page.waitForTimeout(1500);
      check(joinsSent.length === 0, `no join sent: ${joinsSent}`);
      check((await members()).join() === owner.id, `the server has no new member: ${await members()}`);
      check(!(await asMember('list_workspaces')).some((w) => w.id === team), 'the member desktop knows no team');
    });

    await step('a second link brings the hidden window forward; Join joins', async () => {
      await asMember('toggle_main_window');
      check(!(await visible()), 'the window is hidden');
      await openLinks(memberHost.url, [joinLink(code)]);
      await shownCode.getByText(code, { exact: true }).waitFor();
      await until(visible, 'the window comes forward');
      await dialog.getByRole('button', { name: 'Join', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByText('You joined the team').first().waitFor();
      await page.locator('.th-ws-face').getByText(TEAM).waitFor();
      check(joinsSent.join() === code, `one join with the code: ${joinsSent}`);
      await until(async () => (await members()).includes(member.id), 'the server lists the member');
      check((await asMember('active_workspace')) === team, 'the team is the active workspace');
    });

    await step('the question in Russian', async () => {
      await setLanguage(asMember, member.id, 'ru');
      await page.locator('[data-th-sign-out]').click();
      await page.reload();
      await signIn();
      await openLinks(memberHost.url, [joinLink('TH-RUSS-2222')]);
      await dialog.getByText('Вступить в команду?').waitFor();
      check(await dialog.getByRole('button', { name: 'Вступить', exact: true }).isVisible(), 'the Russian Join');
      check(await dialog.getByRole('button', { name: 'Отмена', exact: true }).isVisible(), 'the Russian Cancel');
    });

    await dialog.getByRole('button', { name: 'Отмена', exact: true }).click();
    check(joinsSent.length === 1, `still one join: ${joinsSent}`);
    check(pageErrors.length === 0, `no script errors in the page: ${pageErrors.join('; ')}`);
  } finally {
    await browser.stop().catch(() => {});
    await ownerHost.stop().catch(() => {});
    await memberHost.stop().catch(() => {});
    await server.stop().catch(() => {});
  }
}

run.finish(main);
