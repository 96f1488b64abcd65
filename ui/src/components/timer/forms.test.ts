// @vitest-environment jsdom
// Bad input in the forms: the translated error is shown and nothing is sent; good input is sent once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TimeEntry } from '../../lib/api/types';
import { installBackend, uninstallBackend, type TestBackend } from '../../lib/testing/backend';

let backend: TestBackend;
let mounted: Record<string, unknown>[] = [];
// Loaded after each module reset, so components and the runtime that mounts them are one instance.
let svelte: typeof import('svelte');
const flushSync = () => svelte.flushSync();
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function show(path: string, props: Record<string, unknown>) {
  const component = (await import(/* @vite-ignore */ path)).default;
  const target = document.createElement('div');
  document.body.appendChild(target);
  mounted.push(svelte.mount(component, { target, props }));
  flushSync();
  return target;
}

function type(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}

const entry: TimeEntry = {
  id: 'e1', user_id: 'u1', workspace_id: null, created_by: 'u1', project_id: null, task: 'Write',
  description: '<b>x</b>', start_time: '2025-03-10T09:00:00Z', end_time: '2025-03-10T10:00:00Z', is_billable: false,
  is_running: false, archived: false, billable_rate: null, billing_mode: null, currency: null, split_from_id: null,
  continued_from_id: null, client_id: null, client_ref_id: null, version: 1, updated_at: '', fix_requested: false,
  fix_request_text: null, fix_requested_by: null, tags: [],
};

beforeEach(async () => {
  vi.resetModules();
  backend = installBackend({
    update_time_entry: () => null,
    set_entry_tags: () => null,
    login_online: () => {
      throw 'Error: error: Invalid password';
    },
    pin_users: () => [],
    list_device_users: () => [{ id: 'u1', login: 'ann', email: '' }],
    first_user_pending: () => false,
    startup_problem: () => null,
  });
  svelte = await import('svelte');
  (await import('../../lib/i18n')).setLanguage('en');
});

afterEach(() => {
  for (const instance of mounted) svelte.unmount(instance);
  mounted = [];
  document.body.innerHTML = '';
  uninstallBackend();
});

describe('entry editor', () => {
  const refusals = [
    { name: 'end before start', end: { date: '2025-03-10', time: '09:30:00' }, error: 'The end is before the start.' },
    { name: 'no end on a stopped entry', end: { date: '', time: '' }, error: 'A stopped entry needs an end time.' },
    { name: 'a half-cleared end time', end: { date: '2025-03-10', time: '' }, error: 'The end time cannot be read.' },
    { name: 'an hour past the clock', end: { date: '2025-03-10', time: '25:00' }, error: 'The end time cannot be read.' },
  ];
  const pressSave = (root: HTMLElement) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Save')!.click();
  for (const c of refusals) {
    it(`refuses ${c.name} and sends nothing`, async () => {
      const onsave = vi.fn();
      const root = await show('./EntryEditor.svelte', { entry, entryTags: [], onsave });
      type(root.querySelector<HTMLInputElement>('input[name="end_date"]')!, c.end.date);
      type(root.querySelector<HTMLInputElement>('input[name="end_time"]')!, c.end.time);
      pressSave(root);
      await settle();
      flushSync();
      expect(root.querySelector('[role="alert"]')?.textContent).toBe(c.error);
      expect(backend.names()).toEqual([]);
      expect(onsave).not.toHaveBeenCalled();
    });
  }

  it('shows the times in the user formats and clears the refusal once the value reads', async () => {
    (await import('../../lib/stores/state')).settings.set({ date_format: 'DD.MM.YYYY', time_format: '12h' } as never);
    const root = await show('./EntryEditor.svelte', { entry, entryTags: [] });
    const field = (name: string) => root.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
    expect([field('start_date').value, field('start_time').value]).toEqual(['10.03.2025', '10:00:00 AM']);
    expect(field('end_time').placeholder).toBe('h:MM:SS AM');
    type(field('end_time'), '11:');
    pressSave(root);
    await settle();
    flushSync();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('The end time cannot be read.');
    type(field('end_time'), '9:00 AM');
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('The end is before the start.');
    type(field('end_time'), '11:15 AM');
    expect(root.querySelector('[role="alert"]')).toBe(null);
    expect(backend.names()).toEqual([]);
  });

  it('disables Save and says so for a blank task', async () => {
    const root = await show('./EntryEditor.svelte', { entry, entryTags: [] });
    type(root.querySelector<HTMLInputElement>('.th-editor-task input')!, '   ');
    const save = [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Save')!;
    expect(save.disabled).toBe(true);
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('Enter a task.');
  });

  it('moves the end by a typed duration and saves the entry, its description shown as text', async () => {
    const onsave = vi.fn();
    const root = await show('./EntryEditor.svelte', { entry, entryTags: ['t1'], onsave });
    expect(root.querySelector<HTMLInputElement>('.th-editor-desc input')!.value).toBe('<b>x</b>');
    expect(root.querySelector('b')).toBe(null);
    type(root.querySelector<HTMLInputElement>('input[name="duration"]')!, '1:30');
    expect(root.querySelector<HTMLInputElement>('input[name="end_date"]')!.value).toBe('2025-03-10');
    expect(root.querySelector<HTMLInputElement>('input[name="end_time"]')!.value).toBe('11:30:00');
    type(root.querySelector<HTMLInputElement>('input[name="duration"]')!, 'abc');
    expect(root.querySelector<HTMLInputElement>('input[name="duration"]')!.value).toBe('01:30:00');
    [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Save')!.click();
    await settle();
    expect(backend.names()).toEqual(['update_time_entry', 'set_entry_tags']);
    expect((backend.calls[0].args.entry as TimeEntry).end_time).toBe('2025-03-10T10:30:00.000Z');
    expect(backend.calls[1].args).toEqual({ entryId: 'e1', tagIds: ['t1'] });
    expect(onsave).toHaveBeenCalledTimes(1);
  });
});

describe('sign-in forms', () => {
  it('the wizard keeps Next disabled for a short password and differing repeat', async () => {
    const root = await show('../screens/FirstRunWizard.svelte', {});
    [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Next')!.click();
    flushSync();
    const field = (name: string) => root.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
    type(field('name'), 'Ann');
    type(field('login'), 'ann');
    type(field('password'), '1234567');
    type(field('repeat'), '12345678');
    expect(root.textContent).toContain('Password — at least 8 characters.');
    expect(root.textContent).toContain('Passwords do not match');
    const next = [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Next')!;
    expect(next.disabled).toBe(true);
    expect(backend.names()).toEqual([]);
  });

  it('the wizard keeps the language chosen on its first step for the new account', async () => {
    const created = { id: 'u9', login: 'ann', email: '', full_name: '', timezone: 'UTC', is_admin: true, created_at: null };
    backend.handlers.login_online = () => ({ user: created, has_refresh_token: false, offline: true });
    backend.handlers.save_device_language = () => null;
    backend.handlers.update_profile = () => null;
    backend.handlers.get_settings = () => ({ user_id: 'u9', language: 'ru', currency: 'RUB' });
    backend.handlers.save_settings = () => null;
    const root = await show('../screens/FirstRunWizard.svelte', {});
    const press = (text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!.click();
    press('Next');
    flushSync();
    const field = (name: string) => root.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
    type(field('name'), ' Ann ');
    type(field('login'), ' ann ');
    type(field('password'), '12345678');
    type(field('repeat'), '12345678');
    press('Next');
    await settle();
    flushSync();
    expect(backend.names()).toEqual(['login_online', 'update_profile', 'get_settings', 'save_settings']);
    expect(backend.calls[0].args).toEqual({ login: 'ann', password: '12345678' });
    // The new account takes the zone the computer runs in (the test run's TZ).
    expect(backend.calls[1].args).toEqual({ userId: 'u9', login: 'ann', fullName: 'Ann', email: '', timezone: 'Europe/Berlin' });
    expect(backend.calls[3].args).toEqual({ userId: 'u9', settings: { user_id: 'u9', language: 'en', currency: 'RUB' } });
    expect(root.textContent).toContain('The server is unreachable');
    expect(root.querySelector('input[name="server"]')).not.toBe(null);
  });

  it('the wizard hands on the account with the name it stored, which the profile then shows and saves', async () => {
    const created = { id: 'u9', login: 'ann', email: '', full_name: 'ann', timezone: 'UTC', is_admin: true, created_at: null };
    backend.handlers.login_online = () => ({ user: created, has_refresh_token: false, offline: false });
    backend.handlers.update_profile = () => null;
    backend.handlers.get_settings = () => ({ user_id: 'u9', language: 'en', currency: 'RUB' });
    backend.handlers.save_server_url = () => null;
    const done: unknown[] = [];
    const root = await show('../screens/FirstRunWizard.svelte', { ondone: (user: unknown) => done.push(user) });
    const press = (text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!.click();
    press('Next');
    flushSync();
    const field = (name: string) => root.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
    type(field('name'), 'Ann Example');
    type(field('login'), 'ann');
    type(field('password'), '12345678');
    type(field('repeat'), '12345678');
    press('Next');
    await settle();
    flushSync();
    press('Skip');
    await settle();
    expect(done).toEqual([{ ...created, full_name: 'Ann Example', timezone: 'Europe/Berlin' }]);
  });

  it('the login screen shows the refusal without its "Error:" prefixes and stays', async () => {
    const root = await show('../screens/LoginScreen.svelte', {});
    await settle();
    type(root.querySelector<HTMLInputElement>('input[name="login"]')!, ' ann ');
    type(root.querySelector<HTMLInputElement>('input[name="password"]')!, 'wrong-password');
    root.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await settle();
    flushSync();
    expect(root.querySelector('.th-login-error')?.textContent).toBe('Invalid password');
    expect(backend.calls.find((c) => c.cmd === 'login_online')?.args).toEqual({ login: 'ann', password: 'wrong-password' });
    expect(backend.names()).not.toContain('get_settings');
  });

  it('the login screen asks before a login with no account creates one, and creates it on yes', async () => {
    const root = await show('../screens/LoginScreen.svelte', {});
    await settle();
    type(root.querySelector<HTMLInputElement>('input[name="login"]')!, ' nobody ');
    type(root.querySelector<HTMLInputElement>('input[name="password"]')!, 'whatever1');
    root.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await settle();
    flushSync();
    const question = root.querySelector('[data-th-create-confirm]');
    expect(question?.querySelector('p')?.textContent).toBe('No account “nobody” on this device. Create it?');
    expect(backend.names()).not.toContain('login_online');
    [...question!.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Create')!.click();
    await settle();
    flushSync();
    expect(backend.calls.find((c) => c.cmd === 'login_online')?.args).toEqual({ login: 'nobody', password: 'whatever1' });
  });
});

describe("an entry's new owner", () => {
  it('is chosen from the members the page lists in its own list box, and sent once', async () => {
    backend.handlers.reassign_entry_owner = () => null;
    const state = await import('../../lib/stores/state');
    state.currentUser.set({ id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null });
    state.workspaceMembers.set({
      u1: { label: 'Ann', color: null, role: 'owner', removed: false, lastSeenAt: null },
      u2: { label: 'Bob', color: null, role: 'member', removed: false, lastSeenAt: null },
      u3: { label: 'Gone', color: null, role: 'member', removed: true, lastSeenAt: null },
    });
    const reloads: boolean[] = [];
    const component = (await import('./EntryDialogs.svelte')).default;
    const target = document.createElement('div');
    document.body.appendChild(target);
    const dialogs = svelte.mount(component, {
      target,
      props: {
        runningId: null,
        mayEdit: () => true,
        memberLabel: (id: string) => id,
        oncloseeditor: () => {},
        onquietstop: async () => {},
        onreload: (refresh: boolean) => reloads.push(refresh),
        onremoved: () => {},
        onerror: () => {},
      },
    });
    mounted.push(dialogs);
    dialogs.reassign({ ...entry, payment: null });
    flushSync();
    const ok = () => [...target.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'OK')!;
    expect(target.querySelector('select')).toBe(null);
    expect(ok().disabled).toBe(true);
    target.querySelector<HTMLButtonElement>('button[name="reassign_owner"]')!.click();
    flushSync();
    await settle();
    expect([...target.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim())).toEqual(['Ann', 'Bob']);
    target.querySelector<HTMLElement>('[role="option"][data-value="u2"]')!.click();
    flushSync();
    ok().click();
    await settle();
    flushSync();
    expect(backend.calls.filter((c) => c.cmd === 'reassign_entry_owner').map((c) => c.args)).toEqual([{ userId: 'u1', entryId: 'e1', newOwnerId: 'u2' }]);
    expect(reloads).toEqual([false]);
    expect(target.querySelector('[role="dialog"]')).toBe(null);
  });
});
