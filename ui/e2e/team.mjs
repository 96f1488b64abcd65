// End-to-end run of the team panel and the diagnostics dialog in real Chromium: two test hosts (an
// owner's and a member's desktop) against the real sync server. The owner invites, the member joins;
// each sees the panel its role allows; a role change and a removal reach the member's desktop at its
// next sync; visibility ticks round-trip through the server; an invite is created and revoked at once;
// the diagnostics report is copied and holds no secret. Screenshots in English and Russian go to
// TH_E2E_OUT (a new temporary folder by default).
//
//   TH_TESTHOST=/path/to/tallyhour_testhost TH_SERVER=/path/to/tallyhour_server npm run e2e:team
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  check,
  choose,
  commandClient,
  createRun,
  openPage as newPage,
  prepareDevice,
  setLanguage,
  startBrowser,
  startHost,
  startServer,
  syncUntilShown,
  until,
} from './lib/harness.mjs';

const run = createRun('e2e:team', { server: true, shotsPrefix: 'tallyhour-e2e-team-shots-', clearShots: true });

// A sync cycle on a crowded machine: the member's desktop must catch up within this.
const SYNC_TIMEOUT_MS = 30_000;
const HOSTILE = '<img src=x onerror="window.__owned=1">';
const OWNER = { login: 'ann', password: 'owner-pass-1', fullName: `Ann ${HOSTILE}`, email: 'ann@example.org' };
const MEMBER = { login: 'bob', password: 'member-pass-2', fullName: 'Bob <b>Builder</b>', email: 'bob@example.org' };
const TEAM = 'Crew';
const REPORT_KEYS = [
  'Tallyhour ', 'mode: ', 'data_dir: ', 'config: ', 'db: ', 'schema_version: ', 'corrupt: ', 'startup_error: ',
  'storage_warning: ', 'server_configured: ', 'server_url: ', 'device_id: ', 'users: ', 'pending_ops: ', 'backups_dir: ',
];

async function main() {
  const server = await startServer(run.serverBinary);
  const ownerHost = await startHost(run.binary);
  const memberHost = await startHost(run.binary);
  const asOwner = commandClient(ownerHost.url);
  const asMember = commandClient(memberHost.url);
  const browser = await startBrowser();
  const pageErrors = [];

  const openPage = (host) => newPage(browser, pageErrors, host.url);
  const screenshot = (page, label) => run.screenshot(page, label);
  const step = (label, page, body) => run.step(label, page, body);

  async function signIn(page, person) {
    await page.locator('input[name="login"]').fill(person.login);
    await page.locator('input[name="password"]').fill(person.password);
    await page.locator('input[name="password"]').press('Enter');
    await page.locator('[data-th-sign-out]').waitFor();
  }

  async function openTeamTab(page, label = 'Team') {
    await page.getByRole('button', { name: /^(Settings|Настройки)$/ }).first().click();
    await page.getByRole('tab', { name: label }).click();
    await page.locator('[data-th-members]').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-th-members]')?.textContent?.includes('…') === false);
  }

  async function closeSettings(page) {
    await page.locator('[data-th-settings] .th-settings-head button').click();
    await page.locator('[data-th-team]').waitFor({ state: 'detached' });
  }

  const row = (page, userId) => page.locator(`[data-th-members] [data-member-id="${userId}"]`);

  // Each role choice shows its whole text clear of the arrow, and is as wide as its longest role, so
  // "Наблюдатель" fits as well as "Member" and a choice never moves the row.
  async function rolesFit(page) {
    const choices = await page.locator('.th-team-role [aria-haspopup="listbox"]').all();
    check(choices.length > 0, 'role choices shown');
    for (const choice of choices) {
      const fit = await choice.evaluate((button) => {
        const text = button.querySelector('.th-lb-text');
        const box = text.getBoundingClientRect();
        const arrow = button.querySelector('svg').getBoundingClientRect();
        const widths = [...text.children].map((label) => label.scrollWidth);
        return { clear: box.right <= arrow.left, widest: Math.max(...widths), room: box.width, labels: widths.length };
      });
      check(fit.clear && fit.labels >= 2 && fit.widest <= fit.room + 0.5, `a role choice fits its longest role: ${JSON.stringify(fit)}`);
    }
  }

  try {
    const owner = await prepareDevice(asOwner, server.url, OWNER);
    const member = await prepareDevice(asMember, server.url, MEMBER);
    const team = (await asOwner('create_workspace', { name: TEAM, color: '#0ea5e9' })).workspace.id;
    await asOwner('set_active_workspace', { workspaceId: team });

    const ownerPage = await openPage(ownerHost);
    await ownerPage.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(ownerHost.url).origin });
    let code = '';

    await step('owner sees the panel of a new team and invites', ownerPage, async () => {
      await signIn(ownerPage, OWNER);
      await ownerPage.locator('.th-ws-face').getByText(TEAM).waitFor();
      await openTeamTab(ownerPage);
      check((await ownerPage.locator('[data-th-members] h3').textContent()).includes('Members (1)'), 'one member');
      await ownerPage.locator('[data-th-create-invite]').click();
      await ownerPage.locator('[data-th-invites] [data-invite-code]').waitFor();
      code = await ownerPage.locator('[data-th-invites] [data-invite-code]').first().getAttribute('data-invite-code');
      check(/^TH-[A-Z2-9]{4}-[A-Z2-9]{4}$/.test(code), `an invite code: ${code}`);
      check((await asOwner('list_invites', { workspaceId: team })).invites.some((i) => i.code === code), 'the server keeps the code');
    });

    await asMember('join_workspace', { code });
    await asMember('set_active_workspace', { workspaceId: team });
    const memberPage = await openPage(memberHost);

    await step('member sees the members read-only, names as text', memberPage, async () => {
      await signIn(memberPage, MEMBER);
      await memberPage.locator('.th-ws-face').getByText(TEAM).waitFor();
      await openTeamTab(memberPage);
      await memberPage.locator('[data-th-members] h3').getByText('Members (2)').waitFor();
      check(await memberPage.getByText('Members and their roles (read-only)').isVisible(), 'the read-only note');
      check(await memberPage.getByText('Owner only').isVisible(), 'owner sections replaced');
      check((await memberPage.locator('[data-th-members] select, [data-th-members] [aria-haspopup="listbox"]').count()) === 0, 'no role choices');
      check((await memberPage.locator('[data-th-invites]').count()) === 0, 'no invites');
      check((await row(memberPage, owner.id).locator('[data-th-role]').textContent()) === 'Owner', 'owner badge');
      check((await row(memberPage, member.id).locator('[data-th-role]').textContent()) === 'Member', 'own badge');
      const label = await row(memberPage, owner.id).locator('[data-th-member-label]').textContent();
      check(label === OWNER.fullName, `the owner's name as text: ${label}`);
      check((await memberPage.locator('[data-th-team] img, [data-th-team] b').count()) === 0, 'no markup from the server');
      check((await memberPage.evaluate(() => window.__owned)) === undefined, 'no script from the server ran');
    });

    await step('owner manages the member; an invite created and revoked at once', ownerPage, async () => {
      await closeSettings(ownerPage);
      await openTeamTab(ownerPage);
      await ownerPage.locator('[data-th-members] h3').getByText('Members (2)').waitFor();
      check((await row(ownerPage, member.id).locator('[data-th-member-label]').textContent()) === MEMBER.fullName, 'member name as text');
      const used = await ownerPage.locator(`[data-th-invites] [data-invite-code="${code}"]`).textContent();
      check(used.includes(`Joined: ${MEMBER.fullName}`), `the used code names who joined: ${used}`);
      check(await ownerPage.getByText('A code admits everyone who enters it').isVisible(), 'the invite hint says what a code does');
      await rolesFit(ownerPage);
      check((await ownerPage.locator('[data-th-team] b').count()) === 0, 'no markup');
      await choose(ownerPage.locator('[name="invite-role"]'), 'observer');
      await ownerPage.locator('[data-th-create-invite]').click();
      await ownerPage.waitForFunction(() => document.querySelectorAll('[data-th-invites] [data-invite-code]').length === 2);
      const fresh = await ownerPage.locator('[data-th-invites] [data-invite-code]').first().getAttribute('data-invite-code');
      check(fresh !== code, 'the new code is listed first');
      const listed = (await asOwner('list_invites', { workspaceId: team })).invites;
      check(listed.find((i) => i.code === fresh)?.role === 'observer', 'the server keeps an observer code');
      const revoke = ownerPage.locator(`[data-invite-code="${fresh}"] button[aria-label="Revoke"]`);
      check(await revoke.isEnabled(), 'the new code can be revoked at once');
      await revoke.click();
      await ownerPage.locator(`[data-invite-code="${fresh}"]`).waitFor({ state: 'detached' });
      const after = (await asOwner('list_invites', { workspaceId: team })).invites.map((i) => i.code);
      check(after.length === 1 && after[0] === code, `only the first code stays: ${after}`);
    });

    // The panel's drop-downs are the page's own, in the theme's colours, with no native select left.
    const ownTheme = (await asOwner('get_settings', { userId: owner.id })).theme;
    for (const theme of ['dracula', 'solarized_light', ownTheme]) {
      await step(`the team panel's role list wears the ${theme} theme`, ownerPage, async () => {
        await closeSettings(ownerPage);
        await setLanguage(asOwner, owner.id, 'en', theme);
        await ownerPage.reload();
        await ownerPage.locator('input[name="password"]').or(ownerPage.locator('[data-th-sign-out]')).first().waitFor();
        if (await ownerPage.locator('input[name="password"]').isVisible()) await signIn(ownerPage, OWNER);
        await openTeamTab(ownerPage);
        check((await ownerPage.locator('select').count()) === 0, 'no native select on the screen');
        await row(ownerPage, member.id).locator('[name="role"]').click();
        const list = ownerPage.locator('[role="listbox"]');
        await list.waitFor();
        await ownerPage.keyboard.press('ArrowDown');
        if (theme !== ownTheme) await screenshot(ownerPage, `role list in ${theme}`);
        const colours = await ownerPage.evaluate(() => ({
          list: getComputedStyle(document.querySelector('[role="listbox"]')).backgroundColor,
          box: getComputedStyle(document.querySelector('[data-th-settings]')).backgroundColor,
          field: getComputedStyle(document.querySelector('[name="notify-mode"]')).backgroundColor,
          number: getComputedStyle(document.querySelector('input[name="toast-seconds"]')).backgroundColor,
          inset: `rgb(${getComputedStyle(document.documentElement).getPropertyValue('--c-inset').trim().split(/\s+/).join(', ')})`,
        }));
        check(colours.list === colours.box, `the list has the dialog's ground: ${JSON.stringify(colours)}`);
        check(colours.field === colours.inset && colours.number === colours.inset, `the drop-down and the number field on the theme's inset: ${JSON.stringify(colours)}`);
        await ownerPage.keyboard.press('Escape');
        await list.waitFor({ state: 'detached' });
        check((await row(ownerPage, member.id).locator('[name="role"]').getAttribute('data-value')) === 'member', 'Escape chose nothing');
      });
    }

    await step("the owner's period delete leaves the member's entries unless ticked", ownerPage, async () => {
      const timer = (userId, task) => ({ userId, task, tagIds: [] });
      for (const task of ['Member 1', 'Member 2']) {
        await asMember('start_timer', timer(member.id, task));
        await asMember('stop_timer', { userId: member.id });
      }
      await asOwner('start_timer', timer(owner.id, 'Owner 1'));
      await asOwner('stop_timer', { userId: owner.id });
      const tasks = async () => (await asOwner('list_time_entries', { userId: owner.id })).map((e) => e.task).sort();
      await asMember('sync_now');
      await until(async () => {
        await asOwner('sync_now');
        return (await tasks()).length === 3;
      }, "the member's entries reach the owner");

      // The settings are open on the team tab since the step before.
      await ownerPage.locator('[data-th-tab="danger"]').click();
      const section = ownerPage.locator('[data-th-delete-period]');
      await choose(section.locator('[name="delete_period"]'), 'today');
      await section.getByRole('button', { name: 'Count entries', exact: true }).click();
      const deleteButton = section.locator('[data-th-delete-entries]');
      await deleteButton.getByText('Delete entries (1)').waitFor();
      check((await section.locator('[data-th-others-count]').textContent()).includes('3 entries in the period, 2 of them'), 'the others counted');
      await deleteButton.click();
      const confirm = ownerPage.getByRole('alertdialog');
      await confirm.getByText('Delete 1 entry for the period?', { exact: false }).waitFor();
      const others = confirm.getByRole('checkbox');
      check(!(await others.isChecked()), 'the others are left out by default');
      await screenshot(ownerPage, 'delete-period-others');
      await confirm.getByRole('button', { name: 'Delete', exact: true }).click();
      await section.locator('[data-th-period-text]').getByText('Entries deleted: 1.').waitFor();
      check(JSON.stringify(await tasks()) === '["Member 1","Member 2"]', "the member's entries stay");
      await ownerPage.getByRole('tab', { name: 'Team' }).click();
      await ownerPage.locator('[data-th-members]').waitFor();
    });

    // The owner's window read its members before the member joined and was never reloaded: the member's
    // entries name them, and the sidebar offers the two members.
    await step("the owner's window names a member who joined, without a reload", ownerPage, async () => {
      await closeSettings(ownerPage);
      const entry = ownerPage.locator('.th-entry', { hasText: 'Member 1' });
      await entry.waitFor({ timeout: SYNC_TIMEOUT_MS });
      const members = ownerPage.locator('[data-th-filter="members"]');
      await members.getByText(MEMBER.fullName).waitFor({ timeout: SYNC_TIMEOUT_MS });
      const text = await ownerPage.locator('body').textContent();
      check(!text.includes(member.id.slice(0, 8)), 'no raw member id is shown');
      await openTeamTab(ownerPage);
    });

    // The owner's running entry as the member's desktop lists it: the member may ask for a change, nothing else.
    const ownerEntry = async () => {
      const entryRow = memberPage.locator('.th-entry[data-entry-id]', { hasText: 'Owner at work' });
      await syncUntilShown(entryRow, [asOwner, asMember], "the owner's entry reached the member's list", SYNC_TIMEOUT_MS);
      return entryRow;
    };
    const menuTexts = async (page, entryRow) => {
      await entryRow.click({ button: 'right' });
      const menu = page.locator('.th-entry-menu');
      const texts = (await menu.count()) === 0 ? [] : await menu.locator('button').allTextContents();
      await page.keyboard.press('Escape');
      return texts.map((text) => text.trim());
    };

    await step("member: a stack of the owner's entries offers one change request for them all", memberPage, async () => {
      await closeSettings(memberPage);
      for (let i = 0; i < 2; i += 1) {
        await asOwner('start_timer', { userId: owner.id, task: 'Owner stack', tagIds: [] });
        await asOwner('stop_timer', { userId: owner.id });
      }
      const stack = memberPage.locator('.th-stack', { hasText: 'Owner stack' });
      await syncUntilShown(stack, [asOwner, asMember], "the owner's stack reached the member's list", SYNC_TIMEOUT_MS);
      // A closed stack's menu waits for the stack's whole list of entries.
      await stack.first().click({ button: 'right' });
      const stackMenu = memberPage.locator('.th-entry-menu');
      await stackMenu.waitFor();
      const items = (await stackMenu.locator('button').allTextContents()).map((text) => text.trim());
      check(items.join() === 'Request a change', `the stack offers the change request: ${items}`);
      await stackMenu.locator('button', { hasText: 'Request a change' }).click();
      const dialog = memberPage.getByRole('dialog');
      await dialog.getByText('2 entries', { exact: false }).waitFor();
      await dialog.locator('textarea').fill('Both were on the call');
      await dialog.locator('.th-btn-primary').click();
      await dialog.waitFor({ state: 'detached' });
      await asMember('sync_now');
      await until(
        async () => {
          await asOwner('sync_now');
          const asked = (await asOwner('list_time_entries', { userId: owner.id })).filter((e) => e.task === 'Owner stack');
          return asked.length === 2 && asked.every((e) => e.fix_requested && e.fix_request_text === 'Both were on the call');
        },
        'the owner holds the request on both entries',
        SYNC_TIMEOUT_MS,
      );
      await openTeamTab(memberPage);
    });

    await step("member: the owner's running entry offers only the change request", memberPage, async () => {
      await closeSettings(memberPage);
      await asOwner('start_timer', { userId: owner.id, task: 'Owner at work', tagIds: [] });
      const entryRow = await ownerEntry();
      check((await entryRow.locator('.th-stop-btn').count()) === 0, "no stop button on the owner's timer");
      await entryRow.locator('.th-task').click();
      check((await memberPage.locator('[data-th-editor]').count()) === 0, "the owner's entry opens no editor");
      const items = await menuTexts(memberPage, entryRow);
      check(items.join() === 'Request a change', `only the change request: ${items}`);
      // The member's own timer runs on (in their personal workspace) when the owner makes them an observer below.
      await memberPage.getByPlaceholder('What are you working on?').fill('Member at work');
      await memberPage.locator('button.th-start').click();
      await memberPage.locator('.th-entry[data-entry-id]', { hasText: 'Member at work' }).locator('.th-stop-btn').waitFor();
      await openTeamTab(memberPage);
    });

    await step('a role change reaches the member at the next sync', memberPage, async () => {
      const memberWidth = await row(ownerPage, member.id).locator('[name="role"]').evaluate((button) => button.offsetWidth);
      await choose(row(ownerPage, member.id).locator('[name="role"]'), 'observer');
      const observerWidth = await row(ownerPage, member.id).locator('[name="role"]').evaluate((button) => button.offsetWidth);
      check(memberWidth === observerWidth, `the role choice keeps its width: ${memberWidth} then ${observerWidth}`);
      await until(
        async () => (await asOwner('list_workspace_members', { workspaceId: team })).find((m) => m.user_id === member.id)?.role === 'observer',
        'the server holds the observer role',
      );
      await ownerPage.locator(`[data-th-visibility] [data-observer-id="${member.id}"]`).waitFor();
      check((await row(memberPage, member.id).locator('[data-th-role]').textContent()) === 'Member', 'the member desktop has not synced yet');
      await asMember('sync_now');
      // The member's timer runs on in their personal workspace and the view goes with it, as after a removal:
      // they see it run and stop it there.
      await memberPage.locator('.th-ws-face').getByText(TEAM).waitFor({ state: 'detached', timeout: SYNC_TIMEOUT_MS });
      check((await asMember('get_running_timer', { userId: member.id }))?.task === 'Member at work', 'the timer is found where it runs');
      await closeSettings(memberPage);
      await memberPage.locator('.th-entry[data-entry-id]', { hasText: 'Member at work' }).locator('.th-stop-btn').click();
      await until(async () => (await asMember('get_running_timer', { userId: member.id })) === null, 'the member stopped the timer');
      // Back in the team, where they only watch.
      await memberPage.locator('.th-ws-face').click();
      await memberPage.locator('.th-ws-item', { hasText: TEAM }).click();
      await memberPage.locator('.th-ws-face .th-badge').getByText('Observer').waitFor({ timeout: SYNC_TIMEOUT_MS });
      await openTeamTab(memberPage);
      await row(memberPage, member.id).locator('[data-th-role]').getByText('Observer').waitFor();
    });

    await step('observer: no action that changes data', memberPage, async () => {
      await closeSettings(memberPage);
      await memberPage.locator('.th-ws-face .th-badge').getByText('Observer').waitFor();
      const entryRow = memberPage.locator('.th-entry[data-entry-id]', { hasText: 'Owner at work' });
      await entryRow.waitFor();
      check((await memberPage.locator('.th-stop-btn, button.th-stop, button.th-start, .th-continue').count()) === 0, 'no stop, start or continue');
      await entryRow.locator('.th-task').click();
      check((await memberPage.locator('[data-th-editor]').count()) === 0, 'no editor');
      const items = await menuTexts(memberPage, entryRow);
      check(!items.some((text) => /Rename|Edit|Delete|archive|Stop/i.test(text)), `no changing action in the menu: ${items}`);
      await asOwner('stop_timer', { userId: owner.id });
      await openTeamTab(memberPage);
    });

    await step("observer: no reference controls, and the commands refuse at once", memberPage, async () => {
      const project = await asOwner('create_project', {
        userId: owner.id, name: 'Website redesign', color: null, clientId: null, billableDefault: false, hourlyRate: null, budget: null, currency: null,
      });
      await asOwner('sync_now');
      const memberProjects = async () => (await asMember('list_projects', { userId: member.id })).map((p) => p.name);
      await until(async () => {
        await asMember('sync_now');
        return (await memberProjects()).includes('Website redesign');
      }, "the owner's project reaches the observer", SYNC_TIMEOUT_MS);
      await closeSettings(memberPage);
      const sidebar = memberPage.locator('.th-sidebar');
      await sidebar.getByText('Website redesign').waitFor({ timeout: SYNC_TIMEOUT_MS });
      for (const label of ['Add client', 'Add project', 'Add tag', 'Edit', 'Delete']) {
        check((await sidebar.getByRole('button', { name: label, exact: true }).count()) === 0, `no "${label}" in the observer's sidebar`);
      }
      const refusal = async (cmd, args) => {
        try {
          await asMember(cmd, args);
          return '';
        } catch (error) {
          return String(error.message);
        }
      };
      const refused = `Your role in this workspace does not let you change its clients, projects and tags`;
      const created = await refusal('create_client', { userId: member.id, name: 'Observer Client', color: null });
      check(created === `create_client: ${refused}`, `creating a client is refused: ${created}`);
      const deleted = await refusal('delete_project', { userId: member.id, id: project.id });
      check(deleted === `delete_project: ${refused}`, `deleting the team's project is refused: ${deleted}`);
      check(!(await asMember('list_clients', { userId: member.id })).some((c) => c.name === 'Observer Client'), 'no client was made');
      check((await memberProjects()).includes('Website redesign'), 'the project stays');
      const queued = await asMember('sync_queue_info', { userId: member.id });
      check(!queued.some((item) => item.entity_type === 'client' || item.entity_type === 'project'), `nothing queued: ${JSON.stringify(queued)}`);
      await openTeamTab(memberPage);
    });

    // The server's own table, read beside the running server: the ticks must show what it holds.
    const storedSubjects = (observer) =>
      execFileSync('sqlite3', [
        '-readonly',
        join(server.dataDir, 'tallyhour-server.db'),
        `SELECT subject_id FROM workspace_member_visibility WHERE workspace_id = '${team}' AND observer_id = '${observer}' ORDER BY subject_id`,
      ])
        .toString()
        .split('\n')
        .filter(Boolean);
    const observerSeesOwner = async () => {
      await asMember('sync_now');
      return (await asMember('list_time_entries', { userId: member.id })).some((e) => e.task === 'Owner at work');
    };

    await step('visibility ticks show and store what the observer sees', ownerPage, async () => {
      const box = ownerPage.locator(`[data-th-visibility] [data-observer-id="${member.id}"]`);
      const tick = box.locator(`input[data-subject-id="${owner.id}"]`);
      check(storedSubjects(member.id).length === 0, 'the server holds no list for the new observer');
      check(await observerSeesOwner(), "with no list the observer lists the owner's entries");
      check(await tick.isChecked(), 'with no list every member is ticked, as the observer sees them');
      await run.screenshot(ownerPage, 'visibility with no stored list');

      await tick.uncheck();
      await until(() => {
        const stored = storedSubjects(member.id);
        return stored.length > 0 && !stored.includes(owner.id);
      }, 'the server stores a list without the unticked owner');
      await asOwner('sync_now');
      await until(async () => !(await observerSeesOwner()), "the observer's list hides the unticked owner's entries", SYNC_TIMEOUT_MS);

      // A fresh panel reads the stored list back from the server.
      await closeSettings(ownerPage);
      await openTeamTab(ownerPage);
      await ownerPage.locator(`[data-th-visibility] [data-observer-id="${member.id}"] input[data-subject-id="${owner.id}"]`).waitFor();
      check(!(await tick.isChecked()), 'the untick shows after a reload');

      await tick.check();
      await until(() => storedSubjects(member.id).includes(owner.id), 'the server keeps the tick');
      await until(observerSeesOwner, "the observer lists the owner's entries again", SYNC_TIMEOUT_MS);
      await closeSettings(ownerPage);
      await openTeamTab(ownerPage);
      await ownerPage.locator(`[data-th-visibility] [data-observer-id="${member.id}"] input[data-subject-id="${owner.id}"]:checked`).waitFor();
    });

    await step('notification settings kept by the server and read by the member', ownerPage, async () => {
      await choose(ownerPage.locator('[name="notify-mode"]'), 'specific');
      await ownerPage.locator(`[data-th-notify] input[data-target-id="${member.id}"]`).check();
      await ownerPage.locator('input[name="toast-seconds"]').fill('15');
      await ownerPage.locator('[data-th-notify] button', { hasText: 'Save' }).click();
      await ownerPage.locator('.th-toast-text', { hasText: /^Save$/ }).first().waitFor();
      const expected = { mode: 'specific', targets: [member.id], toast_seconds: 15 };
      const stored = (await asOwner('list_workspaces')).find((w) => w.id === team);
      check(JSON.stringify(stored.settings?.notifications) === JSON.stringify(expected), `kept: ${JSON.stringify(stored.settings)}`);
      check(stored.name === TEAM, 'the name stays as it was');
      await closeSettings(ownerPage);
      await openTeamTab(ownerPage);
      check((await ownerPage.locator('[name="notify-mode"]').getAttribute('data-value')) === 'specific', 'mode read back');
      check((await ownerPage.locator('input[name="toast-seconds"]').inputValue()) === '15', 'seconds read back');
      await asMember('sync_now');
      await until(
        async () => (await asMember('list_workspaces')).find((w) => w.id === team)?.settings?.notifications?.toast_seconds === 15,
        'the member desktop reads the settings at its next sync',
        SYNC_TIMEOUT_MS,
      );
    });

    await step('a removal asks first, names the member and is said', ownerPage, async () => {
      await row(ownerPage, member.id).locator('button[aria-label="Remove"]').click();
      const confirm = ownerPage.getByRole('alertdialog');
      await confirm.getByText(`Remove ${MEMBER.fullName} from the workspace?`, { exact: false }).waitFor();
      check((await asOwner('list_workspace_members', { workspaceId: team })).length === 2, 'nothing removed before the answer');
      await run.screenshot(ownerPage, 'removal confirmation');
      await confirm.getByRole('button', { name: 'Remove', exact: true }).click();
      await row(ownerPage, member.id).waitFor({ state: 'detached' });
      await ownerPage.locator('.th-toast-text', { hasText: `${MEMBER.fullName} was removed` }).waitFor();
    });

    await step("the removed member's code stays in the owner's list, used by a former member", ownerPage, async () => {
      await closeSettings(ownerPage);
      await openTeamTab(ownerPage);
      const used = ownerPage.locator(`[data-th-invites] [data-invite-code="${code}"]`);
      await used.waitFor();
      const text = await used.textContent();
      check(text.includes(`Joined: ${MEMBER.fullName}, a former member`), `the row names the former member: ${text}`);
    });

    await step('a removal reaches the member at the next sync', memberPage, async () => {
      const listed = await asOwner('list_workspace_members', { workspaceId: team });
      check(listed.filter((m) => m.status !== 'removed').length === 1, 'the server dropped the membership');
      check(
        listed.some((m) => m.user_id === member.id && m.status === 'removed' && m.full_name === MEMBER.fullName),
        'the former member keeps his name for his entries',
      );
      await asMember('sync_now');
      await memberPage.getByText(`You were removed from workspace "${TEAM}"`).waitFor({ timeout: SYNC_TIMEOUT_MS });
      await until(async () => !(await asMember('list_workspaces')).some((w) => w.id === team), 'the team leaves the member cache');
      await memberPage.locator('.th-ws-face').getByText(TEAM).waitFor({ state: 'detached' });
      await memberPage.locator('[data-th-team]').getByText('Personal workspace', { exact: true }).waitFor();
    });

    await step('the removed member rejoining with the old code is told to ask for a new invite', memberPage, async () => {
      let refusal = '';
      await asMember('join_workspace', { code }).catch((error) => (refusal = String(error.message)));
      check(
        refusal === 'join_workspace: You were removed from this workspace. Ask its owner for a new invite.',
        `the refusal says so: ${refusal}`,
      );
    });

    await step('owner copies the diagnostics report, which holds no secret', ownerPage, async () => {
      await closeSettings(ownerPage);
      await ownerPage.getByRole('button', { name: /^Settings$/ }).first().click();
      await ownerPage.getByRole('tab', { name: 'Info' }).click();
      await ownerPage.getByRole('button', { name: 'Startup diagnostics' }).click();
      const dialog = ownerPage.locator('[data-th-diagnostics]');
      await dialog.getByText('Local accounts').waitFor();
      check(await dialog.getByText(server.url, { exact: true }).isVisible(), 'the server address');
      await dialog.locator('[data-th-copy-report]').click();
      await ownerPage.getByText('Report copied to the clipboard').waitFor();
      const report = await ownerPage.evaluate(() => navigator.clipboard.readText());
      const lines = report.split('\n');
      check(lines.length === REPORT_KEYS.length, `fifteen lines: ${lines.length}`);
      REPORT_KEYS.forEach((key, i) => check(lines[i].startsWith(key), `line ${i + 1} is "${key}…": ${lines[i]}`));
      check(lines[10] === `server_url: ${server.url}`, lines[10]);
      check(lines[12] === 'users: 1', lines[12]);
      for (const secret of [OWNER.password, '$argon2', 'Bearer', 'token', 'refresh']) {
        check(!report.toLowerCase().includes(secret.toLowerCase()), `the report holds no "${secret}"`);
      }
      check(!/[A-Za-z0-9+/_=]{32,}/.test(report), 'no token-like run of characters');
    });

    await step('owner panel and diagnostics in Russian', ownerPage, async () => {
      await ownerPage.locator('[data-th-diagnostics] button[aria-label="Close"]').click();
      await closeSettings(ownerPage);
      await setLanguage(asOwner, owner.id, 'ru');
      await ownerPage.locator('[data-th-sign-out]').click();
      await ownerPage.reload();
      await signIn(ownerPage, OWNER);
      await openTeamTab(ownerPage, 'Команда');
      await ownerPage.getByText('Участники (1)').waitFor();
      await ownerPage.getByRole('button', { name: 'Создать приглашение' }).waitFor();
      await rolesFit(ownerPage);
      await screenshot(ownerPage, 'owner panel in Russian');
      await ownerPage.getByRole('tab', { name: 'О программе' }).click();
      await ownerPage.getByRole('button', { name: 'Диагностика запуска' }).click();
      await ownerPage.locator('[data-th-diagnostics]').getByText('Локальные учётные записи').waitFor();
    });

    check(pageErrors.length === 0, `no script errors in the pages: ${pageErrors.join('; ')}`);
  } finally {
    await browser.stop().catch(() => {});
    await ownerHost.stop().catch(() => {});
    await memberHost.stop().catch(() => {});
    await server.stop().catch(() => {});
  }
}

run.finish(main);
