// @vitest-environment jsdom
// The team panel over a recording bridge: what an owner and a member are shown and asked for, a new
// invite that can be revoked at once, and texts from the server shown as text.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MemberView, WorkspaceView } from '../../lib/api/types';
import { installBackend, uninstallBackend, type TestBackend } from '../../lib/testing/backend';
import { chooseOption, chosenValue, optionLabels } from '../../lib/testing/listbox';

let backend: TestBackend;
let svelte: typeof import('svelte');
let instance: Record<string, unknown> | null = null;

const hostile = '<img src=x onerror="window.__owned=1">';
const ann = { id: 'u1', login: 'ann', email: 'ann@x.io', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null };
const member = (user_id: string, role: string, fields: Partial<MemberView> = {}): MemberView => ({
  user_id, login: user_id, email: '', full_name: '', role, color: null, display_name: null, status: 'active', last_seen_at: null, ...fields,
});
const team = (role: string, fields: Partial<WorkspaceView> = {}): WorkspaceView => ({
  id: 'w1', name: 'Crew', is_personal: false, is_default: false, role, color: '#112233', archived_at: null,
  settings: { notifications: { mode: 'all', targets: [], toast_seconds: 9 } }, updated_at: null, ...fields,
});

async function showPanel(role: string, members: MemberView[]) {
  let invites = [{ id: 'i1', code: 'TH-OLD1-CODE', role: 'member' }];
  backend = installBackend({
    list_workspace_members: () => members,
    list_invites: () => ({ invites }),
    get_visibility: (args) => ({ visible_user_ids: ['u1'], subjects: args.observer === 'u3' ? ['u1'] : [] }),
    set_visibility: () => ({}),
    update_member: () => ({}),
    remove_member: () => ({}),
    create_invite: (args) => {
      // As the server answers: the code and role, no id.
      invites = [{ id: 'i2', code: 'TH-NEW2-CODE', role: String(args.role) }, ...invites];
      return { code: 'TH-NEW2-CODE', role: args.role };
    },
    revoke_invite: (args) => {
      invites = invites.filter((i) => i.id !== args.inviteId);
      return {};
    },
    update_workspace: () => ({}),
    refresh_workspaces: () => [team(role)],
    list_workspaces: () => [team(role)],
    active_workspace: () => 'w1',
  });
  svelte = await import('svelte');
  const i18n = await import('../../lib/i18n');
  i18n.setLanguage('en');
  const state = await import('../../lib/stores/state');
  state.currentUser.set(ann);
  state.workspaces.set([team(role)]);
  state.activeWorkspace.set(team(role));
  const TeamPanel = (await import('./TeamPanel.svelte')).default;
  const target = document.createElement('div');
  document.body.appendChild(target);
  instance = svelte.mount(TeamPanel, { target, props: {} });
  await settle();
}

async function settle() {
  await vi.waitFor(() => expect(document.querySelector('[data-th-members] p.text-sm')?.textContent).not.toBe('…'));
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  svelte.flushSync();
}

const button = (label: string) => document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);
const teamCalls = () => backend.names().filter((name) => name !== 'color_pick_available');
const text = () => document.body.textContent ?? '';

// The first import compiles the component and its children, which a crowded machine can take
// seconds for; done once here, outside every test's own time limit.
beforeAll(async () => {
  await import('./TeamPanel.svelte');
}, 60_000);
beforeEach(() => vi.resetModules());
afterEach(() => {
  if (instance) svelte.unmount(instance);
  instance = null;
  document.body.innerHTML = '';
  uninstallBackend();
});

describe('team panel', () => {
  it('shows a member the list with role badges and asks for no invites or visibility', async () => {
    await showPanel('member', [member('u0', 'owner', { full_name: 'Olga' }), member('u1', 'member', { full_name: 'Ann' })]);
    expect(teamCalls()).toEqual(['list_workspace_members']);
    expect(text()).toContain('Members (2)');
    expect(text()).toContain('Members and their roles (read-only)');
    expect(text()).toContain('Owner only');
    expect([...document.querySelectorAll('[data-th-role]')].map((b) => b.textContent)).toEqual(['Owner', 'Member']);
    expect(document.querySelector('[name="role"]')).toBe(null);
    expect(document.querySelector('[data-th-invites]')).toBe(null);
    expect(document.querySelector('[data-member-id="u1"]')?.textContent).toContain('(you)');
  });

  it('gives the owner the sections, the stored notification settings and each observer box', async () => {
    await showPanel('owner', [member('u1', 'owner', { full_name: 'Ann' }), member('u2', 'member'), member('u3', 'observer')]);
    expect(teamCalls()).toEqual(['list_workspace_members', 'list_invites', 'get_visibility']);
    expect(document.querySelectorAll('[name="role"]')).toHaveLength(2);
    expect(chosenValue(document.querySelector('[data-member-id="u3"] [name="role"]'))).toBe('observer');
    expect(chosenValue(document.querySelector('[name="notify-mode"]'))).toBe('all');
    expect(await optionLabels(document.querySelector('[name="invite-role"]'))).toEqual(['Member', 'Observer']);
    expect(document.querySelector<HTMLInputElement>('input[name="toast-seconds"]')?.value).toBe('9');
    const box = document.querySelector('[data-observer-id="u3"]')!;
    const ticks = [...box.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')].map((c) => [c.dataset.subjectId, c.checked]);
    expect(ticks).toEqual([
      ['u1', true],
      ['u2', false],
    ]);
  });

  it('turns a member into an observer who sees everyone until a tick is taken off', async () => {
    await showPanel('owner', [member('u1', 'owner'), member('u2', 'member')]);
    await chooseOption(document.querySelector('[data-member-id="u2"] [name="role"]'), 'observer');
    await settle();
    expect(backend.calls.find((c) => c.cmd === 'update_member')?.args).toEqual({
      workspaceId: 'w1', userId: 'u2', role: 'observer', color: null, displayName: null,
    });
    const box = document.querySelector('[data-observer-id="u2"]')!;
    const tick = box.querySelector<HTMLInputElement>('input[data-subject-id="u1"]')!;
    expect(tick.checked).toBe(true);
    tick.click();
    await settle();
    expect(backend.calls.find((c) => c.cmd === 'set_visibility')?.args).toEqual({ workspaceId: 'w1', observer: 'u2', subjects: ['u2'] });
    expect(tick.checked).toBe(false);
  });

  it('ticks for a new observer what the server applies, a list it kept from before included', async () => {
    await showPanel('owner', [member('u1', 'owner'), member('u2', 'member')]);
    backend.handlers.get_visibility = () => ({ visible_user_ids: ['u2'], subjects: ['u2'] });
    await chooseOption(document.querySelector('[data-member-id="u2"] [name="role"]'), 'observer');
    await settle();
    expect(teamCalls().slice(-2)).toEqual(['update_member', 'get_visibility']);
    const tick = document.querySelector<HTMLInputElement>('[data-observer-id="u2"] input[data-subject-id="u1"]')!;
    expect(tick.checked).toBe(false);
  });

  it('shows a member who joined while the panel is open once the members are read again', async () => {
    const listed = [member('u1', 'owner', { full_name: 'Ann' })];
    await showPanel('owner', listed);
    expect(text()).toContain('Members (1)');
    listed.push(member('u2', 'member', { full_name: 'Boris' }));
    // What the sync poller does now and then while a team syncs.
    await (await import('../../lib/stores/session')).loadWorkspaceMembers('w1');
    await settle();
    expect(text()).toContain('Members (2)');
    expect(document.querySelector('[data-member-id="u2"]')?.textContent).toContain('Boris');
  });

  it('reloads the invites after creating one, so the new code can be revoked at once', async () => {
    await showPanel('owner', [member('u1', 'owner')]);
    document.querySelector<HTMLButtonElement>('[data-th-create-invite]')!.click();
    await settle();
    const codes = [...document.querySelectorAll<HTMLElement>('[data-invite-code]')].map((row) => row.dataset.inviteCode);
    expect(codes).toEqual(['TH-NEW2-CODE', 'TH-OLD1-CODE']);
    const revoke = document.querySelector('[data-invite-code="TH-NEW2-CODE"]')!.querySelector<HTMLButtonElement>('button[aria-label="Revoke"]')!;
    expect(revoke.disabled).toBe(false);
    revoke.click();
    await settle();
    expect(backend.calls.find((c) => c.cmd === 'revoke_invite')?.args).toEqual({ workspaceId: 'w1', inviteId: 'i2' });
    expect(document.querySelector('[data-invite-code="TH-NEW2-CODE"]')).toBe(null);
  });

  it('saves the notifications with the workspace name and colour as they were', async () => {
    await showPanel('owner', [member('u1', 'owner'), member('u2', 'member')]);
    await chooseOption(document.querySelector('[name="notify-mode"]'), 'specific');
    svelte.flushSync();
    document.querySelector<HTMLInputElement>('input[name="workspace-name"]')!.value = 'Edited but not saved';
    document.querySelector<HTMLInputElement>('input[name="workspace-name"]')!.dispatchEvent(new Event('input', { bubbles: true }));
    [...document.querySelectorAll<HTMLButtonElement>('[data-th-notify] button')].find((b) => b.textContent === 'Save')!.click();
    await settle();
    expect(backend.calls.find((c) => c.cmd === 'update_workspace')?.args).toEqual({
      workspaceId: 'w1', name: 'Crew', color: '#112233', notifications: { mode: 'specific', targets: [], toast_seconds: 9 },
    });
  });

  it('shows names and e-mails from the server as text, never as markup', async () => {
    await showPanel('owner', [member('u1', 'owner'), member('u2', 'member', { full_name: hostile }), member('u3', 'observer', { email: '<b>x</b>@y.z', login: '' })]);
    expect(document.querySelector('img')).toBe(null);
    expect(document.querySelector('b')).toBe(null);
    expect(document.querySelector('[data-member-id="u2"] [data-th-member-label]')?.textContent).toBe(hostile);
    expect(text()).toContain('<b>x</b>@y.z');
    expect((window as unknown as { __owned?: number }).__owned).toBe(undefined);
  });

  it('sends a picked member colour once with the current role, also when the panel closes first', async () => {
    await showPanel('owner', [member('u1', 'owner'), member('u2', 'member'), member('u3', 'observer')]);
    const pick = (userId: string, text: string) => {
      // Each row's picker opens its own panel; a click on another swatch closes the open one first.
      document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      svelte.flushSync();
      document.querySelector<HTMLButtonElement>(`[data-member-id="${userId}"] .th-swatch-trigger`)!.click();
      svelte.flushSync();
      const hex = document.querySelector<HTMLInputElement>('.th-hex')!;
      hex.value = text;
      hex.dispatchEvent(new Event('input', { bubbles: true }));
      hex.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      svelte.flushSync();
    };
    const colourCalls = () => backend.calls.filter((c) => c.cmd === 'update_member').map((c) => c.args);
    pick('u2', '#112233');
    pick('u2', '#445566');
    expect(colourCalls()).toEqual([]);
    await vi.waitFor(() => expect(colourCalls()).toHaveLength(1), { timeout: 2000 });
    expect(colourCalls()[0]).toEqual({ workspaceId: 'w1', userId: 'u2', role: 'member', color: '#445566', displayName: null });
    pick('u3', '#778899');
    svelte.unmount(instance!);
    instance = null;
    expect(colourCalls()[1]).toEqual({ workspaceId: 'w1', userId: 'u3', role: 'observer', color: '#778899', displayName: null });
  });

  it("shows the user's own row online, whatever stamp the server last stored", async () => {
    const old = { last_seen_at: '2020-01-01T00:00:00Z' };
    await showPanel('owner', [member('u1', 'owner', old), member('u2', 'member', old)]);
    expect(document.querySelector('[data-member-id="u1"] .th-presence')?.getAttribute('aria-label')).toBe('online');
    expect(document.querySelector('[data-member-id="u2"] .th-presence')?.getAttribute('aria-label')).toMatch(/^last seen /);
  });

  it('removes a member only once the named removal is confirmed', async () => {
    await showPanel('owner', [member('u1', 'owner'), member('u2', 'member', { full_name: 'Boris Ivanov' })]);
    document.querySelector('[data-member-id="u2"]')!.querySelector<HTMLButtonElement>('button[aria-label="Remove"]')!.click();
    await settle();
    const dialog = document.querySelector('[role="alertdialog"]')!;
    expect(dialog.textContent).toContain('Remove Boris Ivanov from the workspace?');
    expect(backend.calls.some((c) => c.cmd === 'remove_member')).toBe(false);
    [...dialog.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Remove')!.click();
    await settle();
    expect(backend.calls.find((c) => c.cmd === 'remove_member')?.args).toEqual({ workspaceId: 'w1', userId: 'u2' });
    expect(document.querySelector('[data-member-id="u2"]')).toBe(null);
    expect(document.querySelector('[role="alertdialog"]')).toBe(null);
    const { toasts } = await import('../../lib/notify/toasts');
    const { get } = await import('svelte/store');
    expect(get(toasts).map((toast) => toast.text)).toContain('Boris Ivanov was removed');
  });
});
