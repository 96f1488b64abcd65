// @vitest-environment jsdom
// The data tools in a page: the mapping dialog's rows and its fresh start after a cancel; the Toggl
// export sends no columns and saves none.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, uninstallBackend, type TestBackend } from '../../lib/testing/backend';
import { chooseOption, chosenValue, optionLabels } from '../../lib/testing/listbox';
import type { Client, Tag } from '../../lib/api/types';

let backend: TestBackend;
let mounted: Record<string, unknown>[] = [];
let svelte: typeof import('svelte');
let reactive: typeof import('../../lib/testing/reactive.svelte').reactive;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function show(path: string, props: Record<string, unknown>) {
  const component = (await import(/* @vite-ignore */ path)).default;
  const target = document.createElement('div');
  document.body.appendChild(target);
  mounted.push(svelte.mount(component, { target, props }));
  svelte.flushSync();
  await settle();
  svelte.flushSync();
  return target;
}

const member = (user_id: string, full_name: string, role = 'member', status = 'active') => ({
  user_id, full_name, role, status, login: '', email: '', color: null, display_name: null, last_seen_at: null,
});

beforeEach(async () => {
  vi.resetModules();
  backend = installBackend({});
  svelte = await import('svelte');
  ({ reactive } = await import('../../lib/testing/reactive.svelte'));
  (await import('../../lib/i18n')).setLanguage('en');
});

afterEach(() => {
  for (const instance of mounted) svelte.unmount(instance);
  mounted = [];
  document.body.innerHTML = '';
  uninstallBackend();
});

describe('Import user mapping dialog', () => {
  const rows = [
    { key: 'bob', user: 'Bob', email: '', count: 2 },
    { key: 'eve@x.org', user: '', email: 'eve@x.org', count: 1 },
  ];
  const members = [member('m-bob', 'Bob'), member('m-obs', 'Olga', 'observer'), member('m-gone', 'Gone', 'member', 'removed')];

  it('lists me, every member not removed and skip; a cancelled choice is forgotten at the next opening', async () => {
    const props = reactive({ open: true, rows, members, initial: { bob: 'm-bob', 'eve@x.org': '__me__' } as Record<string, string>, onconfirm: vi.fn() });
    const target = await show('./ImportUserMapDialog.svelte', props);
    const choice = (key: string) => target.querySelector(`[data-th-map-row="${key}"] [aria-haspopup="listbox"]`);
    expect(await optionLabels(choice('bob'))).toEqual(['Me (current user)', 'Bob', 'Olga', 'Skip']);
    expect(target.querySelector('[data-th-map-row="bob"] .th-map-sub')?.textContent).toBe('2 rows');
    expect(chosenValue(choice('bob'))).toBe('m-bob');
    expect(choice('bob')?.getAttribute('aria-label')).toBe('Bob');

    await chooseOption(choice('bob'), '__skip__');
    expect(chosenValue(choice('bob'))).toBe('__skip__');
    svelte.flushSync();
    [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Cancel')!.click();
    svelte.flushSync();
    expect(target.querySelector('[data-th-import-map]')).toBeNull();
    expect(props.onconfirm).not.toHaveBeenCalled();

    props.open = true;
    svelte.flushSync();
    expect(chosenValue(choice('bob'))).toBe('m-bob');
    [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Import')!.click();
    expect(props.onconfirm).toHaveBeenCalledWith({ bob: 'm-bob', 'eve@x.org': '__me__' });
  });
});

describe('Export dialog', () => {
  it('a Toggl CSV export sends no columns, saves none, and suggests the label the back end gives', async () => {
    backend.handlers.read_config = () => ({ export_columns: [], export_preset: '{"format":"docx","preset":"last_month","clients":["c1"]}' });
    backend.handlers.export_period_suffix = () => 'last_month_2026-02';
    backend.handlers['plugin:dialog|save'] = () => '/tmp/out.csv';
    backend.handlers.export_report = () => 7;
    backend.handlers.save_export_preset = () => null;
    const state = await import('../../lib/stores/state');
    state.currentUser.set({
      id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null,
    });
    state.clients.set([{ id: 'c1', name: 'Client one' } as Client]);
    const target = await show('../screens/ExportDialog.svelte', { open: true });
    await settle();
    svelte.flushSync();
    expect(chosenValue(target.querySelector('[name="export_format"]'))).toBe('toggl_csv');
    expect(chosenValue(target.querySelector('[name="export_period"]'))).toBe('last_month');
    [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Export')!.click();
    for (let i = 0; i < 5; i++) await settle();
    svelte.flushSync();
    expect(target.querySelector('[data-th-export-result] span')?.textContent).toBe('Export complete. Entries: 7.');
    const save = backend.calls.find((c) => c.cmd === 'plugin:dialog|save')!;
    expect(save.args).toEqual({ defaultPath: 'tallyhour_last_month_2026-02.csv', filters: [{ name: 'Toggl CSV', extensions: ['csv'] }] });
    const exported = backend.calls.find((c) => c.cmd === 'export_report')!.args;
    expect(exported).toMatchObject({ format: 'toggl_csv', preset: 'last_month', columns: null, startDate: null, clientIds: ['c1'] });
    expect(backend.names()).not.toContain('save_export_columns');
  });

  it("names the file after the period's preset when the back end gives no label, never by the device's clock", async () => {
    // Late on Sunday 9 March in UTC: already Monday, week 11, east of it.
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2025-03-09T23:30:00Z'));
    backend.handlers.read_config = () => ({ export_columns: [], export_preset: '{"format":"toggl_csv","preset":"this_week"}' });
    backend.handlers.export_period_suffix = () => Promise.reject('The period could not be read');
    backend.handlers['plugin:dialog|save'] = () => '/tmp/out.csv';
    backend.handlers.export_report = () => 1;
    backend.handlers.save_export_preset = () => null;
    (await import('../../lib/stores/state')).currentUser.set({
      id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'Asia/Tokyo', is_admin: true, created_at: null,
    });
    try {
      const target = await show('../screens/ExportDialog.svelte', { open: true });
      [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Export')!.click();
      for (let i = 0; i < 5; i++) await settle();
      svelte.flushSync();
      const save = backend.calls.find((c) => c.cmd === 'plugin:dialog|save')!;
      expect(save.args.defaultPath).toBe('tallyhour_this_week.csv');
      expect(target.querySelector('[data-th-export-result] span')?.textContent).toBe('Export complete. Entries: 1.');
    } finally {
      vi.useRealTimers();
    }
  });

  it('drops saved filters that name a deleted record when it opens, and keeps an archived one', async () => {
    backend.handlers.read_config = () => ({
      export_columns: [],
      export_preset: '{"format":"toggl_csv","preset":"all","clients":["gone","c-old"],"projects":["p-gone"],"tags":["t1"]}',
    });
    // The workspace's whole lists: the session's leave the archived client out.
    backend.handlers.list_clients = () => [{ id: 'c1', name: 'Client one' }, { id: 'c-old', name: 'Old', archived: true }];
    backend.handlers.list_projects = () => [];
    backend.handlers.list_tags = () => [{ id: 't1', name: 'Tag one' }];
    backend.handlers.export_period_suffix = () => 'all';
    backend.handlers['plugin:dialog|save'] = () => '/tmp/out.csv';
    backend.handlers.export_report = () => 3;
    backend.handlers.save_export_preset = () => null;
    const state = await import('../../lib/stores/state');
    state.currentUser.set({
      id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null,
    });
    state.clients.set([{ id: 'c1', name: 'Client one' } as Client]);
    state.tags.set([{ id: 't1', name: 'Tag one' } as Tag]);
    const target = await show('../screens/ExportDialog.svelte', { open: true });
    await settle();
    svelte.flushSync();
    const filters = [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.startsWith('Filters'))!;
    expect(filters.textContent).toBe('Filters (2)');
    [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Export')!.click();
    for (let i = 0; i < 5; i++) await settle();
    const exported = backend.calls.find((c) => c.cmd === 'export_report')!.args;
    expect(exported).toMatchObject({ clientIds: ['c-old'], projectIds: [], tagIds: ['t1'] });
  });
});

describe('Export dialog, a cell over the spreadsheet limit', () => {
  it('shows how many texts were cut beside the count', async () => {
    backend.handlers.read_config = () => ({ export_columns: [], export_preset: '{"format":"xlsx","preset":"last_month"}' });
    backend.handlers.export_period_suffix = () => 'last_month_2026-02';
    backend.handlers['plugin:dialog|save'] = () => '/tmp/out.xlsx';
    backend.handlers.save_export_columns = () => null;
    backend.handlers.export_report = () => ({ rows: 2, cells_cut: 1 });
    backend.handlers.save_export_preset = () => null;
    (await import('../../lib/stores/state')).currentUser.set({
      id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null,
    });
    const target = await show('../screens/ExportDialog.svelte', { open: true });
    await settle();
    svelte.flushSync();
    [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Export')!.click();
    for (let i = 0; i < 5; i++) await settle();
    svelte.flushSync();
    const shown = target.querySelector('[data-th-export-result] span')?.textContent ?? '';
    expect(shown.startsWith('Export complete. Entries: 2.')).toBe(true);
    expect(target.querySelector('[data-th-export-cut]')?.textContent).toBe(
      '1 text was longer than a spreadsheet cell holds (32,767 characters) and was cut, ending in “…”.',
    );
  });
});

describe('Restore confirmation', () => {
  const note = 'Changes made on the server after this backup will come back at the next sync.';
  const cases = [
    { name: 'the same server: no choice, the device keeps its own', archived: 'http://a:8080', current: 'http://a:8080', check: false, shows: false, sent: false, button: 'Restore', keep: false },
    { name: 'another server, left unchosen: both shown, this device keeps its own', archived: 'http://b:8080', current: 'http://a:8080', check: false, shows: true, sent: false, button: 'Restore', keep: false },
    { name: 'another server, chosen: the archive’s is taken', archived: 'http://b:8080', current: 'http://a:8080', check: true, shows: true, sent: true, button: 'Restore', keep: false },
    { name: 'a device that syncs may keep the restored state instead', archived: 'http://a:8080', current: 'http://a:8080', check: false, shows: false, sent: false, button: 'Restore and keep', keep: true },
    { name: 'a device without a server: nothing to say of later changes', archived: '', current: '', check: false, shows: false, sent: false, button: 'Restore', keep: false },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      backend.handlers['plugin:dialog|open'] = () => '/tmp/backup.zip';
      backend.handlers.inspect_backup = () => ({ archived: c.archived, current: c.current });
      backend.handlers.restore_database = () => null;
      const target = await show('./DataTab.svelte', {});
      [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Restore from backup')!.click();
      for (let i = 0; i < 5; i++) await settle();
      svelte.flushSync();
      const dialog = target.querySelector('.th-confirm')!;
      expect(dialog).not.toBeNull();
      const text = dialog.querySelector('.th-modal-text')!.textContent ?? '';
      expect(text.includes(`The archive syncs with ${c.archived}; this device syncs with ${c.current}.`)).toBe(c.shows);
      const syncs = c.current !== '';
      expect(text.includes(note)).toBe(syncs);
      const buttons = () => [...dialog.querySelectorAll<HTMLButtonElement>('button')];
      expect(buttons().some((b) => b.textContent?.trim() === 'Restore and keep')).toBe(syncs);
      const box = dialog.querySelector<HTMLInputElement>('input[type="checkbox"]');
      expect(box !== null).toBe(c.shows);
      if (c.check) {
        box!.click();
        svelte.flushSync();
      }
      buttons().find((b) => b.textContent?.trim() === c.button)!.click();
      for (let i = 0; i < 5; i++) await settle();
      expect(backend.calls.find((call) => call.cmd === 'restore_database')!.args).toEqual({
        path: '/tmp/backup.zip',
        useArchiveServer: c.sent,
        keepRestored: c.keep,
        keepOthers: false,
        onProgress: expect.anything(),
      });
    });
  }
});

describe('Restore and keep over others’ later work', () => {
  const cases = [
    { name: 'the second question kept to the user’s own entries', button: 'Keep only mine', others: true, keepOthers: false },
    { name: 'others’ entries too, confirmed apart', button: 'Undo theirs too', others: true, keepOthers: true },
    { name: 'no later work of others: no second question', button: null, others: false, keepOthers: false },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      backend.handlers['plugin:dialog|open'] = () => '/tmp/backup.zip';
      backend.handlers.inspect_backup = () => ({
        archived: 'http://a:8080',
        current: 'http://a:8080',
        others: c.others ? [{ entries: 3, workspace: 'Crew' }, { entries: 1, workspace: 'Ops' }] : [],
      });
      backend.handlers.restore_database = () => null;
      const target = await show('./DataTab.svelte', {});
      [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Restore from backup')!.click();
      for (let i = 0; i < 5; i++) await settle();
      svelte.flushSync();
      const keep = [...target.querySelectorAll<HTMLButtonElement>('.th-confirm button')].find((b) => b.textContent?.trim() === 'Restore and keep')!;
      keep.click();
      for (let i = 0; i < 5; i++) await settle();
      svelte.flushSync();
      if (c.button) {
        expect(backend.calls.some((call) => call.cmd === 'restore_database')).toBe(false);
        const dialog = target.querySelector('.th-confirm')!;
        const text = dialog.querySelector('.th-modal-text')!.textContent ?? '';
        expect(text).toContain('3 entries in “Crew”; 1 entry in “Ops”');
        expect(dialog.textContent).toContain('Undo other members’ later work too?');
        [...dialog.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === c.button)!.click();
        for (let i = 0; i < 5; i++) await settle();
      }
      expect(backend.calls.find((call) => call.cmd === 'restore_database')!.args).toEqual({
        path: '/tmp/backup.zip',
        useArchiveServer: false,
        keepRestored: true,
        keepOthers: c.keepOthers,
        onProgress: expect.anything(),
      });
    });
  }
});

describe('Import result', () => {
  it('names each reason rows were skipped for with their first lines, and the cleaned cells', async () => {
    backend.handlers['plugin:dialog|open'] = () => '/tmp/toggl.csv';
    backend.handlers.import_toggl_csv = () => ({
      imported: 4, skipped: 8, mapped: 0, clients_created: 0, projects_created: 0, tags_created: 0,
      skip_reasons: [
        { reason: 'cut_off', rows: 1, lines: [11] },
        { reason: 'unreadable_end', rows: 7, lines: [2, 3, 5, 8, 13] },
      ],
      texts_cleaned: 2,
    });
    (await import('../../lib/stores/state')).currentUser.set({
      id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null,
    });
    const target = await show('./DataTab.svelte', {});
    [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Import CSV')!.click();
    for (let i = 0; i < 8; i++) await settle();
    svelte.flushSync();
    expect([...target.querySelectorAll('[data-th-import-note]')].map((p) => p.textContent)).toEqual([
      'Cut-off line with fewer cells than the header: 1 row skipped (line 11).',
      'No duration and no readable end: 7 rows skipped (lines 2, 3, 5, 8, 13, …).',
      'NUL characters were removed from 2 cells.',
    ]);
  });
});

describe('Import notes on durations and repeated hours', () => {
  const cases = [
    {
      lang: 'en',
      want: [
        'Duration not readable and no readable end: 1 row skipped (line 9).',
        '2 rows have a Duration that could not be read (lines 3, 7); their End was used.',
        '1 entry in a repeated hour was read as its first pass: the file does not tell the two passes apart.',
      ],
    },
    {
      lang: 'ru',
      want: [
        'Длительность не читается, и нет читаемого окончания: пропущена 1 строка (строка 9).',
        'В 2 строках не читается длительность (строки 3, 7); взято окончание.',
        '1 запись в повторившемся часе прочитана как его первый проход: по файлу два прохода не различить.',
      ],
    },
  ];
  for (const c of cases) {
    it(`tells of unread durations and entries read as the first pass (${c.lang})`, async () => {
      (await import('../../lib/i18n')).setLanguage(c.lang as 'en' | 'ru');
      backend.handlers['plugin:dialog|open'] = () => '/tmp/toggl.csv';
      backend.handlers.import_toggl_csv = () => ({
        imported: 6, skipped: 1, mapped: 0, clients_created: 0, projects_created: 0, tags_created: 0,
        skip_reasons: [{ reason: 'unreadable_duration', rows: 1, lines: [9] }],
        unreadable_durations: { rows: 2, lines: [3, 7] },
        repeated_hour_first_pass: 1,
      });
      (await import('../../lib/stores/state')).currentUser.set({
        id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null,
      });
      const target = await show('./DataTab.svelte', {});
      const label = c.lang === 'en' ? 'Import CSV' : 'Импортировать CSV';
      [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label)!.click();
      for (let i = 0; i < 8; i++) await settle();
      svelte.flushSync();
      expect([...target.querySelectorAll('[data-th-import-note]')].map((p) => p.textContent)).toEqual(c.want);
    });
  }
});

describe('Export dialog keys', () => {
  it('closes with Escape', async () => {
    backend.handlers.read_config = () => ({ export_columns: [], export_preset: '' });
    const onclose = vi.fn();
    await show('../screens/ExportDialog.svelte', { open: true, onclose });
    await settle();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    expect(onclose).toHaveBeenCalledTimes(1);
  });
});
