// @vitest-environment jsdom
// The Settings tabs in a page: refused secrets send nothing and show their text; a shortcut is captured from key presses.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, uninstallBackend, type TestBackend } from '../../lib/testing/backend';

let backend: TestBackend;
let mounted: Record<string, unknown>[] = [];
let svelte: typeof import('svelte');
// Loaded after each module reset, with the runtime the components use.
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

function type(target: HTMLElement, name: string, value: string) {
  const input = target.querySelector<HTMLInputElement>(`[name="${name}"]`)!;
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  svelte.flushSync();
}

function click(target: HTMLElement, selector: string) {
  target.querySelector<HTMLElement>(selector)!.click();
  svelte.flushSync();
}

beforeEach(async () => {
  vi.resetModules();
  backend = installBackend({
    auth_status: () => ({ has_password: true, has_pin: false, user_count: 1 }),
    user_stats: () => ({ created_at: null, last_login_at: 'not a date', entry_count: 3 }),
    set_pin: () => null,
    set_password: () => null,
    remove_pin: () => null,
  });
  svelte = await import('svelte');
  ({ reactive } = await import('../../lib/testing/reactive.svelte'));
  (await import('../../lib/i18n')).setLanguage('en');
  (await import('../../lib/stores/state')).currentUser.set({
    id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null,
  });
});

afterEach(() => {
  for (const instance of mounted) svelte.unmount(instance);
  mounted = [];
  document.body.innerHTML = '';
  uninstallBackend();
});

const profile = () => ({ profile: reactive({ login: 'ann', fullName: 'Ann', email: '', timezone: 'UTC' }), autoLogin: false, securityError: '' });
const sent = () => backend.names().filter((n) => n !== 'auth_status' && n !== 'user_stats');

describe('Profile tab', () => {
  const refusals: { name: string; fields: Record<string, string>; button: string; text: string }[] = [
    { name: 'a short password', fields: { current_password: 'old-secret', new_password: 'abc', confirm_password: 'abc' }, button: '[data-th-password-set]', text: 'The password must be at least 8 characters long.' },
    { name: 'a PIN of letters', fields: { current_password: 'old-secret', pin: 'abcd', confirm_pin: 'abcd' }, button: '[data-th-pin-set]', text: 'The PIN must consist of 4–8 digits.' },
    { name: 'a PIN without the current password', fields: { pin: '1234', confirm_pin: '1234' }, button: '[data-th-pin-set]', text: 'Enter the current password.' },
    { name: 'deleting the password without the current one', fields: {}, button: '[data-th-password-delete]', text: 'Enter the current password.' },
  ];
  for (const r of refusals) {
    it(`${r.name}: the text shows and nothing is sent`, async () => {
      const target = await show('./ProfileTab.svelte', profile());
      for (const [name, value] of Object.entries(r.fields)) type(target, name, value);
      click(target, r.button);
      await settle();
      expect(target.querySelector('[data-th-security-error]')?.textContent).toBe(r.text);
      expect(sent()).toEqual([]);
    });
  }

  it('sets the PIN with the current password and clears the fields', async () => {
    const target = await show('./ProfileTab.svelte', profile());
    type(target, 'current_password', 'old-secret');
    type(target, 'pin', '4321');
    type(target, 'confirm_pin', '4321');
    click(target, '[data-th-pin-set]');
    await settle();
    svelte.flushSync();
    expect(backend.calls.find((c) => c.cmd === 'set_pin')?.args).toEqual({ userId: 'u1', pin: '4321', currentPassword: 'old-secret' });
    expect(target.querySelector('[data-th-security-ok]')?.textContent).toBe('PIN saved.');
    expect(target.querySelector<HTMLInputElement>('[name="pin"]')?.value).toBe('');
    expect(target.querySelector('[data-th-pin-state]')?.textContent).toContain('set');
  });

  it('shows no PIN dots while no PIN is set, and the dots once one is', async () => {
    const placeholders = (target: HTMLElement) =>
      ['pin', 'confirm_pin'].map((name) => target.querySelector<HTMLInputElement>(`[name="${name}"]`)?.placeholder);
    const target = await show('./ProfileTab.svelte', profile());
    expect(placeholders(target)).toEqual(['', '']);
    type(target, 'current_password', 'old-secret');
    type(target, 'pin', '4321');
    type(target, 'confirm_pin', '4321');
    click(target, '[data-th-pin-set]');
    await settle();
    svelte.flushSync();
    expect(placeholders(target).every((text) => text !== '')).toBe(true);
  });

  it('shows the statistics dates in the chosen language', async () => {
    backend.handlers.user_stats = () => ({ created_at: '2025-03-09T14:05:00Z', last_login_at: 'not a date', entry_count: 3 });
    const i18n = await import('../../lib/i18n');
    const dates = (target: HTMLElement) => [...target.querySelectorAll('dd')].map((dd) => dd.textContent).slice(0, 2);
    const target = await show('./ProfileTab.svelte', profile());
    // Berlin time, as every test of the page runs in.
    expect(dates(target)).toEqual(['3/9/2025, 3:05:00 PM', '—']);
    i18n.setLanguage('ru');
    svelte.flushSync();
    expect(dates(target)).toEqual(['09.03.2025, 15:05:00', '—']);
  });

  it('a password change waits for the confirmation; cancelling sends nothing and keeps the fields', async () => {
    const target = await show('./ProfileTab.svelte', profile());
    type(target, 'current_password', 'old-secret');
    type(target, 'new_password', 'new-secret');
    type(target, 'confirm_password', 'new-secret');
    click(target, '[data-th-password-set]');
    const cancel = [...document.querySelectorAll<HTMLButtonElement>('.th-confirm button')].find((b) => b.textContent?.includes('Cancel'))!;
    cancel.click();
    svelte.flushSync();
    expect(sent()).toEqual([]);
    expect(target.querySelector<HTMLInputElement>('[name="new_password"]')?.value).toBe('new-secret');
  });
});

describe('shortcut capture', () => {
  const press = (el: HTMLElement, init: KeyboardEventInit) => {
    el.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
    svelte.flushSync();
  };

  it('waits through a lone modifier, takes Shift with F5, and ends capturing', async () => {
    const props = { name: 'hotkey', label: 'Start/stop', hint: 'hint', defaultCombo: 'Ctrl+F12', enabled: true, combo: 'Ctrl+F12', error: 'taken' };
    const target = await show('./HotkeyField.svelte', props);
    const field = target.querySelector<HTMLElement>('[data-th-hotkey-field]')!;
    field.click();
    svelte.flushSync();
    expect(field.textContent?.trim()).toBe('Press a combination…');
    press(field, { code: 'ShiftLeft', key: 'Shift', shiftKey: true });
    expect(field.textContent?.trim()).toBe('Press a combination…');
    press(field, { code: 'F5', key: 'F5', shiftKey: true });
    expect(field.textContent?.trim()).toBe('Shift + F5');
    expect(target.querySelector('[data-th-hotkey-error]')).toBeNull();
  });

  it('a switched-off shortcut does not capture', async () => {
    const target = await show('./HotkeyField.svelte', { name: 'hotkey', label: 'L', hint: 'h', defaultCombo: 'Ctrl+F12', enabled: false, combo: 'Ctrl+F12', error: '' });
    const field = target.querySelector<HTMLElement>('[data-th-hotkey-field]')!;
    field.click();
    svelte.flushSync();
    expect(field.textContent?.trim()).toBe('Ctrl + F12');
  });
});

describe('tracking rule dialog', () => {
  const rule = { id: 'r1', app_pattern: 'Code', default_project_id: 'p1', default_tag_ids: ['t2', 't1'], default_description: '  notes  ', enabled: false };

  const cases: { name: string; rule: typeof rule | null; edit: (target: HTMLElement) => void; sent: Record<string, unknown> }[] = [
    { name: 'an unchanged rule goes back as it was, the description trimmed', rule, edit: () => {}, sent: { ...rule, default_description: 'notes' } },
    {
      name: 'a new rule without a project sends null and no tags',
      rule: null,
      edit: (target) => type(target, 'rule_pattern', '  Terminal  '),
      sent: { id: '', app_pattern: 'Terminal', default_project_id: null, default_tag_ids: [], default_description: null, enabled: true },
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const saved: unknown[] = [];
      const target = await show('./TrackingRuleDialog.svelte', { open: true, rule: c.rule, onsave: (r: unknown) => void saved.push(r) });
      c.edit(target);
      [...document.querySelectorAll<HTMLButtonElement>('[data-th-rule-dialog] button')].find((b) => b.textContent?.trim() === 'Save')!.click();
      await settle();
      expect(saved).toEqual([c.sent]);
    });
  }

  it('a pattern of blanks cannot be saved', async () => {
    const saved: unknown[] = [];
    const target = await show('./TrackingRuleDialog.svelte', { open: true, rule: null, onsave: (r: unknown) => void saved.push(r) });
    type(target, 'rule_pattern', '   ');
    const save = [...document.querySelectorAll<HTMLButtonElement>('[data-th-rule-dialog] button')].find((b) => b.textContent?.trim() === 'Save')!;
    expect(save.disabled).toBe(true);
  });

  it('a refused save stays open with the message', async () => {
    const target = await show('./TrackingRuleDialog.svelte', {
      open: true,
      rule,
      onsave: () => Promise.reject('The pattern is required'),
    });
    [...document.querySelectorAll<HTMLButtonElement>('[data-th-rule-dialog] button')].find((b) => b.textContent?.trim() === 'Save')!.click();
    await settle();
    svelte.flushSync();
    expect(target.querySelector('[data-th-rule-dialog] [role="alert"]')?.textContent).toBe('The pattern is required');
  });
});

describe('Tracking tab', () => {
  it('shows idle detection and autotracking off and disabled where the probes cannot work, and says why', async () => {
    backend.handlers.list_tracking_rules = () => [];
    backend.handlers.list_tracking_ignored = () => [];
    const form = await import('../../lib/settings/form');
    const cases = [
      { name: 'Linux (WebKitGTK)', agent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', works: false },
      { name: 'Windows (WebView2)', agent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0', works: true },
    ];
    for (const c of cases) {
      vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(c.agent);
      vi.spyOn(navigator, 'platform', 'get').mockReturnValue('');
      const values = reactive({ ...form.defaultUserValues('en'), idleDetection: true, autotracking: true });
      const target = await show('./TrackingTab.svelte', { values, device: reactive(form.defaultDeviceValues()) });
      for (const name of ['idle_detect', 'autotracking']) {
        const box = target.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
        expect(box.checked, `${c.name}: ${name} shown on`).toBe(c.works);
        expect(box.disabled, `${c.name}: ${name} disabled`).toBe(!c.works);
      }
      expect(!!target.querySelector('[data-th-windows-only]'), `${c.name}: the note`).toBe(!c.works);
      // The stored choices stay for the user's Windows devices.
      expect(values.idleDetection && values.autotracking, c.name).toBe(true);
      vi.restoreAllMocks();
    }
  });
});
