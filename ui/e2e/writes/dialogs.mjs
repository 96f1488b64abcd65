// The writes of the main view's dialogs and menus: the reference dialog, the delete confirmations, the
// rename and stack dialogs, the entry editor, the sidebar's create rows and the reference picker's panel.
import { choose, until } from '../lib/harness.mjs';

/** The cases in their order; `ctx` is the run's shared context (see writes.mjs). */
export function dialogCases(ctx) {
  const { page, confirmBox, button, closeSettings, rowMenu, sidebarLine, pickReferences } = ctx;
  const { made, designIds, entries, entry, client, project, tag, clients, projects, tags } = ctx;
  return [
    {
      name: 'reference dialog: a client renamed',
      act: async () => {
        await (await sidebarLine('clients', 'Acme')).getByRole('button', { name: 'Edit', exact: true }).click();
        const dialog = page.locator('.th-ref-dialog');
        await dialog.locator('input.th-input').first().fill('Acme Corp');
        await button(dialog, 'Save').click();
        await dialog.waitFor({ state: 'detached' });
      },
      stored: async () => (await client(made.Acme))?.name === 'Acme Corp',
    },
    {
      name: 'reference dialog: a project renamed, with a client and a budget',
      act: async () => {
        await (await sidebarLine('projects', 'Website')).getByRole('button', { name: 'Edit', exact: true }).click();
        const dialog = page.locator('.th-ref-dialog');
        await dialog.locator('input.th-input').first().fill('Website 2');
        await choose(dialog.locator('[name="ref_client"]'), made.Initech);
        await dialog.locator('input[inputmode="decimal"]').fill('500');
        await button(dialog, 'Save').click();
        await dialog.waitFor({ state: 'detached' });
      },
      stored: async () => {
        const stored = await project(made.Website);
        return stored?.name === 'Website 2' && stored.budget === 500 && stored.client_id === made.Initech;
      },
    },
    {
      name: "reference dialog: a tag renamed from its chip's menu",
      act: async () => {
        await closeSettings();
        await page.locator('[data-th-filter="tags"] .th-chip', { hasText: 'review' }).click({ button: 'right' });
        await page.locator('.th-tag-menu').getByText('Edit', { exact: true }).click();
        const dialog = page.locator('.th-ref-dialog');
        await dialog.locator('input.th-input').first().fill('reviewed');
        await dialog.locator('input[type="checkbox"]').check();
        await button(dialog, 'Save').click();
        await dialog.waitFor({ state: 'detached' });
      },
      stored: async () => {
        const stored = await tag(made.review);
        return stored?.name === 'reviewed' && stored.archived === true;
      },
    },
    ...[
      ['client', 'clients', 'Globex', client],
      ['project', 'projects', 'Old site', project],
    ].map(([kind, section, name, read]) => ({
      name: `delete confirmation: a ${kind} deleted from the sidebar`,
      act: async () => {
        await (await sidebarLine(section, name)).getByRole('button', { name: 'Delete', exact: true }).click();
        await button(confirmBox, 'Delete').click();
        await confirmBox.waitFor({ state: 'detached' });
      },
      stored: async () => (await read(made[name])) === undefined,
    })),
    {
      name: "delete confirmation: a tag deleted from its chip's menu",
      act: async () => {
        await closeSettings();
        await page.locator('[data-th-filter="tags"] .th-chip', { hasText: 'stale' }).click({ button: 'right' });
        await page.locator('.th-tag-menu').getByText('Delete', { exact: true }).click();
        await button(confirmBox, 'Delete').click();
        await confirmBox.waitFor({ state: 'detached' });
      },
      stored: async () => (await tag(made.stale)) === undefined,
    },
    {
      name: 'rename dialog: an entry renamed',
      act: async () => {
        await rowMenu('Call', 'Rename');
        const input = page.locator('.th-rename input');
        await input.fill('Client call');
        await input.press('Enter');
        await page.locator('.th-rename').waitFor({ state: 'detached' });
      },
      stored: async () => (await entries()).some((e) => e.task === 'Client call') && !(await entries()).some((e) => e.task === 'Call'),
    },
    {
      name: 'stack dialog: a project and a tag on every entry of a stack',
      act: async () => {
        await rowMenu('Design', 'Edit details…', { stack: true });
        const dialog = page.locator('.th-modal-box.th-stack');
        await pickReferences(dialog, { project: 'Studio', tag: 'urgent' });
        await button(dialog, 'Apply').click();
        await dialog.waitFor({ state: 'detached' });
      },
      stored: async () => {
        const designs = (await entries()).filter((e) => designIds.includes(e.id));
        return designs.length === 3 && designs.every((e) => e.project_id === made.Studio && (e.tags ?? []).includes(made.urgent));
      },
    },
    {
      name: 'rename dialog: every entry of a stack renamed',
      act: async () => {
        await rowMenu('Design', 'Rename all', { stack: true });
        const input = page.locator('.th-rename input');
        await input.fill('Design work');
        await input.press('Enter');
        await page.locator('.th-rename').waitFor({ state: 'detached' });
      },
      stored: async () => (await entries()).filter((e) => e.task === 'Design work').length === 3,
    },
    ...[
      ['an entry', 'Typo', false],
      ['a stack', 'Scratch', true],
    ].map(([what, task, stack]) => ({
      name: `delete confirmation: ${what} deleted from its menu`,
      act: async () => {
        await rowMenu(task, 'Delete', { stack });
        await button(confirmBox, 'Delete').click();
        await confirmBox.waitFor({ state: 'detached' });
      },
      stored: async () => !(await entries()).some((e) => e.task === task),
    })),
    {
      name: 'entry editor: a description and a tag',
      act: async () => {
        await closeSettings();
        const row = page.locator('.th-entry:not(.th-stack)', { hasText: 'Notes' }).first();
        await row.focus();
        await page.keyboard.press('Enter');
        const editor = page.locator('[data-th-editor]');
        await editor.waitFor();
        await editor.getByPlaceholder('Description').fill('Meeting notes');
        await pickReferences(editor, { tag: 'urgent' });
        await button(editor, 'Save').click();
        await editor.waitFor({ state: 'detached' });
      },
      stored: async () => {
        const notes = await entry('Notes');
        return notes?.description === 'Meeting notes' && (notes.tags ?? []).includes(made.urgent);
      },
    },
    ...[
      ['client', 'clients', 'Add client', 'Hooli', null, async () => (await clients()).find((c) => c.name === 'Hooli')],
      ['project', 'projects', 'Add project', 'Portal', 'Acme', async () => (await projects()).find((p) => p.name === 'Portal' && p.client_id === made.Acme)],
      ['tag', 'tags', 'Add tag', 'deep-work', null, async () => (await tags()).find((t) => t.name === 'deep-work')],
    ].map(([kind, section, add, name, owner, read]) => ({
      name: `sidebar: a ${kind} made in its create row`,
      act: async () => {
        await closeSettings();
        await page.locator(`[data-th-filter="${section}"] button[aria-label="${add}"]`).click();
        const row = page.locator('.th-create-row');
        if (owner) await choose(row.locator('[name="new-project-client"]'), made[owner]);
        await row.locator('input.th-input').fill(name);
        await row.locator('input.th-input').press('Enter');
        await row.waitFor({ state: 'detached' });
      },
      stored: async () => (await read()) !== undefined,
    })),
    ...[
      ['client', 'client', { name: 'Pied Piper' }, async () => (await clients()).find((c) => c.name === 'Pied Piper')],
      ['project', 'project', { name: 'Kiosk', budget: '120' }, async () => (await projects()).find((p) => p.name === 'Kiosk' && p.budget === 120)],
      ['tag', 'tags', { name: 'alpha, beta' }, async () => (await tags()).filter((t) => ['alpha', 'beta'].includes(t.name)).length === 2],
    ].map(([kind, selector, typed, read]) => ({
      name: `reference picker: a ${kind} made in its panel`,
      act: async () => {
        await closeSettings();
        await page.locator(`[data-th-sel="${selector}"]`).first().click();
        const panel = page.locator('.th-sel-panel');
        const create = panel.locator('.th-create');
        await create.locator('input.th-input').first().fill(typed.name);
        if (typed.budget) await create.locator('input[inputmode="decimal"]').fill(typed.budget);
        await create.locator('input.th-input').first().press('Enter');
        // A client or project made is picked, which closes the panel; tags made leave it open, emptied.
        if (kind !== 'tag') return panel.waitFor({ state: 'detached' });
        await until(async () => (await create.locator('input.th-input').first().inputValue()) === '', 'the create row took the names');
        await page.keyboard.press('Escape');
      },
      stored: async () => Boolean(await read()),
    })),
    ...[
      ['project', 'project', 'Studio', { name: 'Studio North', budget: '80' }, async () => {
        const stored = await project(made.Studio);
        return stored?.name === 'Studio North' && stored.budget === 80;
      }],
      ['tag', 'tags', 'urgent', { name: 'urgent-now' }, async () => (await tag(made.urgent))?.name === 'urgent-now'],
    ].map(([kind, selector, name, typed, stored]) => ({
      name: `reference picker: a ${kind} edited in place`,
      act: async () => {
        await closeSettings();
        await page.locator(`[data-th-sel="${selector}"]`).first().click();
        const panel = page.locator('.th-sel-panel');
        await panel.locator('.th-row', { hasText: name }).getByRole('button', { name: 'Edit', exact: true }).click();
        const edit = panel.locator('.th-ref-edit');
        await edit.locator('input.th-input').first().fill(typed.name);
        if (typed.budget) await edit.locator('input[inputmode="decimal"]').fill(typed.budget);
        await edit.getByRole('button', { name: 'Save', exact: true }).click();
        await edit.waitFor({ state: 'detached' });
        await page.keyboard.press('Escape');
      },
      stored,
    })),
  ];
}
