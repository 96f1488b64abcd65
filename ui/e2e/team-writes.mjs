// Every write of the team's dialogs and the team tab that no other run reads back, read back from the
// real server: one table of cases, each done in real Chromium on the owner's or the member's desktop,
// and asked through the test host's commands that go to the server (the workspace list, the members)
// or from the other desktop after its sync, as that person would see it. The page's own state is never
// the witness. The owner creates a team and the member joins one in the workspace switcher; the owner
// saves a team's name and colour, hands the member's entry over to themselves, archives, restores and
// deletes a team.
// Screenshots go to TH_E2E_OUT (a new temporary folder by default).
//
//   TH_TESTHOST=/path/to/tallyhour_testhost TH_SERVER=/path/to/tallyhour_server npm run e2e:team_writes
import { choose, commandClient, createRun, openPage, prepareDevice, startBrowser, startHost, startServer, until } from './lib/harness.mjs';

const run = createRun('e2e:team_writes', { server: true, shotsPrefix: 'tallyhour-e2e-team-writes-shots-', clearShots: true });

// A sync cycle on a crowded machine: the other desktop must catch up within this.
const SYNC_TIMEOUT_MS = 30_000;
const OWNER = { login: 'cat', password: 'owner-pass-1', fullName: 'Cat Owner', email: 'cat@example.org' };
const MEMBER = { login: 'dan', password: 'member-pass-2', fullName: 'Dan Member', email: 'dan@example.org' };

async function main() {
  const server = await startServer(run.serverBinary);
  const ownerHost = await startHost(run.binary);
  const memberHost = await startHost(run.binary);
  const asOwner = commandClient(ownerHost.url);
  const asMember = commandClient(memberHost.url);
  const browser = await startBrowser();
  const pageErrors = [];

  const button = (scope, name) => scope.getByRole('button', { name, exact: true });

  async function signIn(page, person) {
    await page.locator('input[name="login"]').fill(person.login);
    await page.locator('input[name="password"]').fill(person.password);
    await page.locator('input[name="password"]').press('Enter');
    await page.locator('[data-th-sign-out]').waitFor();
  }
  async function closeSettings(page) {
    const settings = page.locator('[data-th-settings]');
    if (!(await settings.isVisible())) return;
    await settings.locator('.th-settings-head button').click();
    await settings.waitFor({ state: 'detached' });
  }
  async function openTeamTab(page) {
    await closeSettings(page);
    await page.getByRole('button', { name: 'Settings', exact: true }).first().click();
    await page.getByRole('tab', { name: 'Team' }).click();
    // The panel fills its fields once the team is read: typing before that would be overwritten.
    await page.locator('[data-th-members]').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-th-members]')?.textContent?.includes('…') === false);
  }
  async function switchTo(page, name) {
    await closeSettings(page);
    await page.locator('.th-ws-face').click();
    await page.locator('.th-ws-item', { hasText: name }).click();
    await page.locator('.th-ws-face').getByText(name).waitFor();
  }
  // The switcher's create or join row: the field it shows takes the text, Enter sends it.
  async function switcherForm(page, label, field, text) {
    await closeSettings(page);
    await page.locator('.th-ws-face').click();
    await button(page.locator('.th-ws-footer'), label).click();
    await page.locator(`.th-ws-form [name="${field}"]`).fill(text);
    await page.locator(`.th-ws-form [name="${field}"]`).press('Enter');
    await page.locator('.th-ws-form').waitFor({ state: 'detached' });
  }
  async function pickColor(page, trigger, color) {
    await trigger.click();
    const panel = page.locator('.th-color-panel');
    await panel.locator(`button.th-preset[aria-label="${color}"]`).click();
    await page.keyboard.press('Escape');
  }

  // The server's list of workspaces as each desktop reads it.
  const serverWorkspace = async (invoke, id) => (await invoke('refresh_workspaces')).find((w) => w.id === id);
  const serverWorkspaceNamed = async (invoke, name) => (await invoke('refresh_workspaces')).find((w) => w.name === name);
  const syncBoth = async () => {
    await asOwner('sync_now');
    await asMember('sync_now');
  };

  try {
    const owner = await prepareDevice(asOwner, server.url, OWNER);
    const member = await prepareDevice(asMember, server.url, MEMBER);
    // The team both work in, and a second one the member is asked into from the switcher.
    const crew = (await asOwner('create_workspace', { name: 'Crew' })).workspace.id;
    const side = (await asOwner('create_workspace', { name: 'Side' })).workspace.id;
    const invite = async (workspaceId) => {
      await asOwner('create_invite', { workspaceId, role: 'member' });
      return (await asOwner('list_invites', { workspaceId })).invites[0].code;
    };
    await asMember('join_workspace', { code: await invite(crew) });
    const sideCode = await invite(side);
    await asOwner('set_active_workspace', { workspaceId: crew });
    await asMember('set_active_workspace', { workspaceId: crew });
    // The member's entry in the team, for the owner to take over.
    await asMember('start_timer', { userId: member.id, task: 'Member draft', tagIds: [] });
    await asMember('stop_timer', { userId: member.id });
    const memberEntry = async () =>
      (await asMember('list_time_entries', { userId: member.id, from: null, to: null, preset: 'all' })).find((e) => e.task === 'Member draft');
    const draftId = (await memberEntry()).id;
    await until(async () => {
      await syncBoth();
      return (await asOwner('list_time_entries', { userId: owner.id, from: null, to: null, preset: 'all' })).some((e) => e.id === draftId);
    }, "the member's entry reaches the owner", SYNC_TIMEOUT_MS);

    const ownerPage = await openPage(browser, pageErrors, ownerHost.url);
    await signIn(ownerPage, OWNER);
    const memberPage = await openPage(browser, pageErrors, memberHost.url);
    await signIn(memberPage, MEMBER);

    /**
     * One write each: `page` is the desktop that makes it, `act` does what the person does there, and
     * `stored` asks the server (or the other desktop after a sync) and answers true once it holds it.
     */
    const cases = [
      {
        name: 'workspace switcher: a team created',
        page: ownerPage,
        act: () => switcherForm(ownerPage, 'Create team', 'team-name', 'Night shift'),
        stored: async () => (await serverWorkspaceNamed(asOwner, 'Night shift'))?.role === 'owner',
      },
      {
        name: "team tab: the team's name and colour, as the member reads them",
        page: ownerPage,
        act: async () => {
          await switchTo(ownerPage, 'Crew');
          await openTeamTab(ownerPage);
          const about = ownerPage.locator('.th-team-section', { has: ownerPage.locator('[name="workspace-name"]') });
          await about.locator('[name="workspace-name"]').fill('Crew North');
          await pickColor(ownerPage, about.getByRole('button', { name: 'Choose color', exact: true }), '#ef4444');
          await button(about, 'Save').click();
          await ownerPage.locator('.th-ws-face').getByText('Crew North').waitFor();
        },
        stored: async () => {
          const seen = await serverWorkspace(asMember, crew);
          return seen?.name === 'Crew North' && seen.color === '#ef4444';
        },
      },
      {
        name: "reassign dialog: the member's entry handed to the owner, as the member's desktop lists it",
        page: ownerPage,
        act: async () => {
          await closeSettings(ownerPage);
          const row = ownerPage.locator('.th-entry:not(.th-stack)', { hasText: 'Member draft' }).first();
          await row.waitFor({ timeout: SYNC_TIMEOUT_MS });
          await row.click({ button: 'right' });
          await ownerPage.locator('.th-entry-menu [role="menuitem"]', { hasText: 'Reassign owner' }).click();
          const dialog = ownerPage.getByRole('dialog', { name: 'Reassign task owner' });
          await choose(dialog.locator('[name="reassign_owner"]'), owner.id);
          await button(dialog, 'OK').click();
          await dialog.waitFor({ state: 'detached' });
        },
        stored: async () => {
          await syncBoth();
          return (await memberEntry())?.created_by === owner.id;
        },
        timeout: SYNC_TIMEOUT_MS,
      },
      {
        name: 'workspace switcher: a team joined by its code',
        page: memberPage,
        act: () => switcherForm(memberPage, 'Join by code', 'join-code', sideCode),
        stored: async () => {
          const members = await asOwner('list_workspace_members', { workspaceId: side });
          return members.some((m) => m.user_id === member.id && m.status !== 'removed') && (await serverWorkspace(asMember, side))?.role === 'member';
        },
      },
      {
        name: 'team tab: a team archived',
        page: ownerPage,
        act: async () => {
          await switchTo(ownerPage, 'Side');
          await openTeamTab(ownerPage);
          await button(ownerPage.locator('.th-team-actions'), 'Archive').click();
          await ownerPage.locator('[data-th-team] .th-team-warn').waitFor();
        },
        stored: async () => Boolean((await serverWorkspace(asMember, side))?.archived_at),
      },
      {
        name: 'team tab: the team restored',
        page: ownerPage,
        act: async () => {
          await openTeamTab(ownerPage);
          await button(ownerPage.locator('.th-team-actions'), 'Restore').click();
          await ownerPage.locator('[data-th-team] .th-team-warn').waitFor({ state: 'detached' });
        },
        stored: async () => {
          const seen = await serverWorkspace(asMember, side);
          return seen !== undefined && !seen.archived_at;
        },
      },
      {
        name: 'team tab: the team deleted, for the member as well',
        page: ownerPage,
        act: async () => {
          await openTeamTab(ownerPage);
          await button(ownerPage.locator('.th-team-actions'), 'Delete workspace').click();
          const confirm = ownerPage.getByRole('alertdialog');
          await button(confirm, 'Delete').click();
          await confirm.waitFor({ state: 'detached' });
        },
        stored: async () => (await serverWorkspace(asOwner, side)) === undefined && (await serverWorkspace(asMember, side)) === undefined,
      },
    ];

    for (const item of cases) {
      await run.step(item.name, item.page, async () => {
        await item.act();
        await until(item.stored, `${item.name}: the server holds it`, item.timeout);
      }, { keepGoing: true });
    }

    if (pageErrors.length > 0) run.fail(`script errors in the pages: ${pageErrors.join('; ')}`);
  } finally {
    await browser.stop().catch(() => {});
    await ownerHost.stop().catch(() => {});
    await memberHost.stop().catch(() => {});
    await server.stop().catch(() => {});
  }
}

run.finish(main);
