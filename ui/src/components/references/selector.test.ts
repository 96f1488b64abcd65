// @vitest-environment jsdom
// The reference selector and the workspace switcher against a recording bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, uninstallBackend, type TestBackend } from '../../lib/testing/backend';

let backend: TestBackend;
let svelte: typeof import('svelte');
let state: typeof import('../../lib/stores/state');
let mounted: Record<string, unknown>[] = [];
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function show(path: string, props: Record<string, unknown>) {
  const component = (await import(/* @vite-ignore */ path)).default;
  const target = document.createElement('div');
  document.body.appendChild(target);
  mounted.push(svelte.mount(component, { target, props }));
  svelte.flushSync();
  return target;
}
const click = (element: Element | null | undefined) => {
  (element as HTMLElement).click();
  svelte.flushSync();
};

beforeEach(async () => {
  vi.resetModules();
  let made = 0;
  backend = installBackend({
    create_tag: (args) => ({ id: `new-${++made}`, name: args.name, color: null, archived: false }),
    bump_usage: () => null,
    refresh_workspaces: () => [],
    list_workspaces: () => [],
  });
  svelte = await import('svelte');
  (await import('../../lib/i18n')).setLanguage('en');
  state = await import('../../lib/stores/state');
  state.currentUser.set({ id: 'u1', login: 'ann', email: 'ann@example', full_name: '', timezone: 'UTC', is_admin: true, created_at: null });
  state.tags.set([
    { id: 't-b', name: 'b', color: null, archived: false },
    { id: 't-old', name: 'old', color: null, archived: true },
  ]);
  state.projects.set([
    { id: 'p1', name: 'Site', color: null, client_id: null, billable_default: false, hourly_rate: null, budget: null, currency: null, archived: false },
    { id: 'p2', name: 'Gone', color: null, client_id: null, billable_default: false, hourly_rate: null, budget: null, currency: null, archived: true },
  ]);
});

afterEach(() => {
  for (const instance of mounted) svelte.unmount(instance);
  mounted = [];
  document.body.innerHTML = '';
  uninstallBackend();
});

describe('reference selector', () => {
  it('adds a comma list of tags, reusing a live tag of the same name without case', async () => {
    const props = $stateProps({ tagIds: ['t-b'] });
    const root = await show('./ReferenceSelector.svelte', props);
    click(root.querySelector('[data-th-sel="tags"]'));
    const input = root.querySelector<HTMLInputElement>('input[placeholder="Add tags separated by commas"]')!;
    input.value = ' a ,B,  , c ';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    svelte.flushSync();
    expect(backend.calls.filter((c) => c.cmd === 'create_tag').map((c) => c.args.name)).toEqual(['a', 'c']);
    expect(props.tagIds).toEqual(['t-b', 'new-1', 'new-2']);
    expect(input.value).toBe('');
  });

  it('never lists an archived project and clears the project when the chosen one is picked again', async () => {
    const props = $stateProps({ projectId: '' });
    const root = await show('./ReferenceSelector.svelte', props);
    click(root.querySelector('[data-th-sel="project"]'));
    expect(root.textContent).not.toContain('Gone');
    const row = [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Site')!;
    click(row);
    expect(props.projectId).toBe('p1');
    expect(backend.calls.find((c) => c.cmd === 'bump_usage')?.args).toEqual({ userId: 'u1', entityType: 'project', entityId: 'p1' });
    click(root.querySelector('[data-th-sel="project"]'));
    click([...root.querySelectorAll('.th-row-main')].find((b) => b.textContent?.includes('Site')));
    expect(props.projectId).toBe('');
  });

  it('creates the project with Enter in its budget field too', async () => {
    backend.handlers.create_project = (args) => ({ id: 'p-new', name: (args.project as { name: string }).name, budget: 120 });
    const props = $stateProps({ projectId: '' });
    const root = await show('./ReferenceSelector.svelte', props);
    click(root.querySelector('[data-th-sel="project"]'));
    const type = (selector: string, value: string) => {
      const input = root.querySelector<HTMLInputElement>(selector)!;
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return input;
    };
    type('input[placeholder="New project"]', 'Launch');
    const budget = type('.th-create input.th-budget', '120');
    budget.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(backend.calls.filter((c) => c.cmd === 'create_project').length).toBe(1);
  });
});

describe('drop-downs of the reference forms', () => {
  // A press on the list box's button opens its list; a press on a choice takes it.
  const choose = async (root: ParentNode, name: string, value: string) => {
    click(root.querySelector(`button[name="${name}"]`));
    await settle();
    click(root.querySelector(`[role="listbox"] [data-value="${value}"]`));
  };

  it("chooses the edited project's client from the page's own list and saves it", async () => {
    backend.handlers.update_project = () => null;
    state.clients.set([{ id: 'c1', name: 'Acme', color: null, archived: false }]);
    const project = (await import('svelte/store')).get(state.projects)[0];
    const root = await show('./ReferenceEditDialog.svelte', { open: true, kind: 'project', entity: project });
    expect(root.querySelector('select')).toBe(null);
    expect(root.querySelector('button[name="ref_client"]')?.textContent?.trim()).toBe('— no client —');
    await choose(root, 'ref_client', 'c1');
    click([...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Save'));
    await settle();
    expect((backend.calls.find((c) => c.cmd === 'update_project')?.args.project as { client_id: string }).client_id).toBe('c1');
  });

  it('chooses the billing mode from the list, and the rate field follows it', async () => {
    // Reactive, as a parent's state is: the panel follows the mode the list box writes back.
    const { reactive } = await import('../../lib/testing/reactive.svelte');
    const props = reactive({ billable: false, billingMode: 'hourly', rate: '' });
    const root = await show('./ReferenceSelector.svelte', props);
    click(root.querySelector('[data-th-sel="billable"]'));
    expect(root.querySelector('select')).toBe(null);
    await choose(root, 'billing_mode', 'task');
    expect(props.billingMode).toBe('task');
    expect(root.textContent).toContain('Fixed amount');
    await choose(root, 'billing_mode', 'project');
    expect(props.billingMode).toBe('project');
    expect(root.querySelector('input[placeholder="0.00"]')).toBe(null);
  });
});

describe('colour picker', () => {
  it('takes three digits without the hash, refuses five, and closes on Escape', async () => {
    const onchange = vi.fn();
    const props = $stateProps({ value: '#2563eb', ctx: 'test', onchange });
    const root = await show('./ColorPicker.svelte', props);
    click(root.querySelector('.th-swatch-trigger'));
    const hex = document.querySelector<HTMLInputElement>('.th-hex')!;
    const enter = (text: string) => {
      hex.value = text;
      hex.dispatchEvent(new Event('input', { bubbles: true }));
      hex.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      svelte.flushSync();
    };
    enter('ABC');
    expect(props.value).toBe('#aabbcc');
    expect(onchange).toHaveBeenLastCalledWith('#aabbcc');
    expect(localStorage.getItem('th.colorPicker.last')).toBe('#aabbcc');
    enter('#12345');
    expect(hex.value).toBe('#aabbcc');
    expect(props.value).toBe('#aabbcc');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    svelte.flushSync();
    expect(document.querySelector('.th-color-panel')).toBe(null);
  });
});

describe('workspace switcher', () => {
  it('without a full name sends to the profile instead of opening the team form', async () => {
    const toasts = await import('../../lib/notify/toasts');
    const root = await show('../sidebar/WorkspaceSwitcher.svelte', {});
    click(root.querySelector('.th-ws-face'));
    click([...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Create team'));
    const { get } = await import('svelte/store');
    expect(get(toasts.toasts).map((t) => [t.text, t.tone])).toEqual([['Set your name and a valid email in the profile to use teams', 'error']]);
    expect([get(state.settingsOpen), get(state.settingsTab)]).toEqual([true, 'profile']);
    expect(root.querySelector('input[placeholder="Team name"]')).toBe(null);
  });

  it('focuses the team name or the code as soon as its form shows', async () => {
    state.currentUser.set({ id: 'u1', login: 'ann', email: 'ann@example.org', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null });
    for (const [button, field] of [['Create team', 'team-name'], ['Join by code', 'join-code']]) {
      const root = await show('../sidebar/WorkspaceSwitcher.svelte', {});
      click(root.querySelector('.th-ws-face'));
      click([...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === button));
      expect(document.activeElement?.getAttribute('name'), button).toBe(field);
    }
  });
});

/** Props whose two-way bindings the component writes back, as a parent's state would receive them. */
function $stateProps<T extends Record<string, unknown>>(initial: T): T {
  const values = { ...initial };
  const props = {} as T;
  for (const key of Object.keys(values) as (keyof T)[]) {
    Object.defineProperty(props, key, { enumerable: true, get: () => values[key], set: (v) => (values[key] = v) });
  }
  return props;
}

describe('billing panel', () => {
  it('names the currency beside the rate and opens the settings where it changes', async () => {
    const { get } = await import('svelte/store');
    const target = await show('./BillingPanel.svelte', { billable: true, billingMode: 'hourly', rate: '', currency: 'RUB' });
    const currency = target.querySelector('[data-th-currency]');
    expect(currency?.textContent).toBe('RUB');
    click(currency);
    expect(get(state.settingsOpen)).toBe(true);
    expect(get(state.settingsTab)).toBe('billing');
  });
});
