// @vitest-environment jsdom
// Invitation links from outside the window: asked about once a user is signed in, joined only on Join.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, settle, uninstallBackend, type TestBackend } from '../testing/backend';

let backend: TestBackend;
let links: typeof import('./joinLinks');
let state: typeof import('../stores/state');
let toasts: typeof import('../notify/toasts');
let pending: string[][];

const user = { id: 'u1', login: 'ann', email: 'a@x.org', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null };
const personal = { id: 'w1', name: '', is_personal: true, role: 'owner', color: null, archived_at: null };
const team = { id: 'w2', name: 'Crew', is_personal: false, role: 'member', color: null, archived_at: null };

beforeEach(async () => {
  vi.resetModules();
  pending = [['TH-AAAA-1111']];
  backend = installBackend({
    take_join_links: () => pending.shift() ?? [],
    join_workspace: () => ({ workspace_id: 'w2' }),
    refresh_workspaces: () => [personal, team],
    active_workspace: () => 'w1',
    set_active_workspace: () => null,
    get_settings: () => ({ user_id: 'u1', theme: 'slate', language: 'en', ui_state: null }),
    list_projects: () => [],
    list_clients: () => [],
    list_tags: () => [],
    list_recent_tasks: () => [],
    reference_usage: () => ({ clients: {}, projects: {}, tags: {} }),
    set_locale: () => null,
    list_workspace_members: () => [],
  });
  links = await import('./joinLinks');
  state = await import('../stores/state');
  toasts = await import('../notify/toasts');
});

afterEach(() => uninstallBackend());

async function started() {
  const prompt = links.createJoinLinkPrompt();
  const stop = prompt.start();
  await settle(20);
  return { prompt, stop };
}

const sentJoins = () => backend.calls.filter((c) => c.cmd === 'join_workspace').map((c) => c.args.code);

describe('join links', () => {
  it('takes what waited before the page and what the event announces, asking only a signed-in user', async () => {
    const { prompt, stop } = await started();
    expect(get(prompt.waiting)).toEqual(['TH-AAAA-1111']);
    expect(get(prompt.asked)).toBe(null);

    pending.push(['TH-BBBB-2222', 'TH-AAAA-1111']);
    backend.emit(links.JOIN_LINK_EVENT, null);
    await settle(20);
    expect(get(prompt.waiting)).toEqual(['TH-AAAA-1111', 'TH-BBBB-2222']);

    state.currentUser.set(user);
    expect(get(prompt.asked)).toBe('TH-AAAA-1111');
    expect(sentJoins()).toEqual([]);
    stop();
    expect(backend.listeners.get(links.JOIN_LINK_EVENT)?.size ?? 0).toBe(0);
  });

  it('sends nothing on Cancel and asks about the next code', async () => {
    pending = [['TH-AAAA-1111', 'TH-BBBB-2222']];
    const { prompt } = await started();
    state.currentUser.set(user);
    prompt.cancel();
    expect(get(prompt.asked)).toBe('TH-BBBB-2222');
    prompt.cancel();
    expect(get(prompt.asked)).toBe(null);
    expect(sentJoins()).toEqual([]);
  });

  it('joins on Join, makes the team active and says so', async () => {
    const { prompt } = await started();
    state.currentUser.set(user);
    await prompt.join();
    expect(sentJoins()).toEqual(['TH-AAAA-1111']);
    expect(get(prompt.asked)).toBe(null);
    expect(get(state.activeWorkspace)?.id).toBe('w2');
    expect(backend.calls.find((c) => c.cmd === 'set_active_workspace')?.args).toEqual({ workspaceId: 'w2' });
    expect(get(toasts.toasts).map((t) => t.tone)).toEqual(['ok']);
  });

  it('keeps the question open with the failure shown when the join fails', async () => {
    backend.handlers.join_workspace = () => {
      throw 'Invalid invite code';
    };
    const { prompt } = await started();
    state.currentUser.set(user);
    await prompt.join();
    expect(get(prompt.asked)).toBe('TH-AAAA-1111');
    expect(get(prompt.busy)).toBe(false);
    expect(get(toasts.toasts).map((t) => [t.text, t.tone])).toEqual([['Invalid invite code', 'error']]);
  });
});
