// The writes that tidy or take data away: the references and archive tabs, the danger tab's period
// delete and other accounts, and what the reports tab and the export dialog remember.
import { join } from 'node:path';
import { choose } from '../lib/harness.mjs';

/** The cases in their order; `ctx` is the run's shared context (see writes.mjs). */
export function dataCases(ctx) {
  const { page, invoke, settings, confirmBox, button, waitText, openSettings, closeSettings } = ctx;
  const { OTHER, LOGIN, made, entry, client, project, tag, config, account, signsIn, dialogAnswers, files } = ctx;
  // Another account on the device for the danger tab, made when its cases come (automatic sign-in wants one account).
  let other = null;
  return [
    ...[
      ['client', 'Umbrella', client],
      ['project', 'Legacy', project],
      ['tag', 'later', tag],
    ].map(([kind, name, read]) => ({
      name: `references tab: a ${kind} archived`,
      act: async () => {
        await openSettings('refs');
        const line = settings.locator(`[data-th-refs="${kind}"] [data-th-ref="${name}"]`);
        await button(line, 'Archive').click();
        await waitText(settings.locator('[data-th-refs-result]'), 'Moved to the archive.');
      },
      stored: async () => (await read(made[name]))?.archived === true,
    })),
    ...[
      ['client', 'Initech', client],
      ['project', 'Intranet', project],
      ['tag', 'obsolete', tag],
    ].map(([kind, name, read]) => ({
      name: `references tab: a ${kind} deleted`,
      act: async () => {
        await openSettings('refs');
        const line = settings.locator(`[data-th-refs="${kind}"] [data-th-ref="${name}"]`);
        await button(line, 'Delete').click();
        await waitText(settings.locator('[data-th-refs-result]'), 'Deleted.');
      },
      stored: async () => (await read(made[name])) === undefined,
    })),
    {
      name: 'archive tab: an entry restored',
      act: async () => {
        await openSettings('archive');
        await button(settings.locator('[data-th-archived-entry="Filed away"]'), 'Restore from archive').click();
        await settings.locator('[data-th-archive-empty]').waitFor();
      },
      stored: async () => (await entry('Filed away'))?.archived === false,
    },
    {
      name: "danger tab: last month's entries deleted",
      act: async () => {
        await openSettings('danger');
        const section = settings.locator('[data-th-delete-period]');
        await choose(section.locator('[name="delete_period"]'), 'last_month');
        await button(section, 'Count entries').click();
        await waitText(section.locator('[data-th-delete-entries]'), 'Delete entries (1)');
        await section.locator('[data-th-delete-entries]').click();
        await button(confirmBox, 'Delete').click();
        await waitText(section.locator('[data-th-period-text]'), 'Entries deleted: 1.');
      },
      stored: async () => (await entry('Last month')) === undefined && (await entry('Notes')) !== undefined,
    },
    ...[
      ['login changed', 'admin_login', 'bobby', 'Change login', 'Login updated.', async () => (await account(other.id))?.login === 'bobby'],
      ['password set', 'admin_password', 'bob-new-pass', 'Change password', 'Password updated.', () => signsIn('bobby', 'bob-new-pass')],
      ['PIN set', 'admin_pin', '1357', 'Save PIN', 'PIN updated.', async () => (await invoke('auth_status', { userId: other.id })).has_pin === true],
      ['PIN removed', null, null, 'Delete PIN', 'PIN removed.', async () => (await invoke('auth_status', { userId: other.id })).has_pin === false],
    ].map(([what, input, value, press, done, stored]) => ({
      name: `danger tab: another account's ${what}`,
      // The account goes in the next case.
      lasting: false,
      act: async () => {
        if (!other) {
          other = (await invoke('login_online', { login: OTHER.login, password: OTHER.password })).user;
          await invoke('login_online', { login: LOGIN, password: ctx.password });
          await closeSettings();
        }
        await openSettings('danger');
        const line = settings.locator('[data-th-accounts] .th-account').filter({ hasNot: page.getByText('you', { exact: true }) });
        if ((await line.locator('.th-account-panel').count()) === 0) await button(line, 'Edit').click();
        if (input) await line.locator(`[name="${input}"]`).fill(value);
        await button(line, press).click();
        await waitText(settings.locator('[data-th-account-ok]'), done);
      },
      stored,
    })),
    {
      name: 'danger tab: another account deleted',
      act: async () => {
        await openSettings('danger');
        await button(settings.locator('[data-th-account="bobby"]'), 'Delete').click();
        // The save dialog of the export first is cancelled: the deletion goes on.
        await button(confirmBox, 'Delete').click();
        await waitText(settings.locator('[data-th-account-ok]'), 'User deleted.');
      },
      stored: async () => (await account(other.id)) === undefined,
    },
    {
      name: 'reports tab: the period remembered',
      act: async () => {
        await openSettings('reports');
        await choose(settings.locator('[data-th-period]'), 'last_month');
        await closeSettings();
      },
      stored: async () => JSON.parse((await config()).report_preset || '{}').preset === 'last_month',
    },
    {
      name: 'export dialog: the format and the columns remembered',
      act: async () => {
        await closeSettings();
        await page.getByRole('button', { name: 'Export', exact: true }).first().click();
        const box = page.locator('[data-th-export]');
        await choose(box.locator('[name="export_format"]'), 'xlsx');
        await button(box, 'None').click();
        for (const column of ['task', 'duration']) await box.locator(`[name="column_${column}"]`).check();
        dialogAnswers.push(join(files, 'entries.xlsx'));
        await button(box, 'Export').click();
        await box.locator('[data-th-export-result]').waitFor();
        await button(box, 'Close').click();
      },
      stored: async () => {
        const stored = await config();
        return JSON.stringify(stored.export_columns) === '["task","duration"]' && JSON.parse(stored.export_preset || '{}').format === 'xlsx';
      },
    },
  ];
}
