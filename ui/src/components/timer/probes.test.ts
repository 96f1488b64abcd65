// @vitest-environment jsdom
// The timer view's probes over a recording bridge: the idle actions act on the user's running entry as the
// store has it (one started on another device included), and autotracking starts once per window.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TimeEntry } from '../../lib/api/types';
import { installBackend, uninstallBackend, type TestBackend } from '../../lib/testing/backend';

let backend: TestBackend;
let svelte: typeof import('svelte');
let instance: Record<string, unknown> | null = null;
let probes: { forgetAutoStart: () => void } | null = null;
let ended = 0;
let started: string[] = [];
let stops = 0;

const NOW = Date.parse('2026-03-29T00:20:00Z');
// Started before midnight on the laptop; this device never started it.
const laptopEntry: TimeEntry = {
  id: 'from-laptop', user_id: 'u1', workspace_id: null, created_by: 'u1', project_id: null, task: 'Night shift', description: null,
  start_time: '2026-03-28T23:10:00Z', end_time: null, is_billable: false, is_running: true, archived: false, billable_rate: null,
  billing_mode: null, currency: null, split_from_id: null, continued_from_id: null, client_id: 'laptop', client_ref_id: null,
  version: 4, updated_at: '', fix_requested: false, fix_request_text: null, fix_requested_by: null, tags: [],
};
const match = { task: 'Code review', description: null, project_id: 'p1', tag_ids: ['t1'], pattern: 'Code', exe: 'Code.exe' };

async function mount(settings: Record<string, unknown>, answers: { idle?: number; running?: TimeEntry | null; match?: unknown }, running = true) {
  backend = installBackend({
    idle_seconds: () => answers.idle ?? 0,
    get_running_timer: () => answers.running ?? null,
    update_time_entry: () => null,
    stop_timer: () => ({ entry_id: 'from-laptop', split_into: [] }),
    delete_time_entry: () => null,
    active_window_key: () => 'Code.exe|Code review',
    match_active_rule: () => answers.match ?? null,
    start_timer: () => ({ ...laptopEntry, id: 'new-id', task: 'Code review' }),
    upsert_tracking_ignored: () => null,
    play_system_sound: () => null,
    'plugin:notification|is_permission_granted': () => true,
    'plugin:notification|notify': () => null,
  });
  svelte = await import('svelte');
  (await import('../../lib/i18n')).setLanguage('en');
  const state = await import('../../lib/stores/state');
  state.currentUser.set({ id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null } as never);
  state.settings.set({ currency: 'EUR', idle_threshold_min: 10, ...settings } as never);
  state.deviceConfig.set({ idle_poll_interval_sec: 5, tracking_poll_interval_sec: 5, tracking_notify_enabled: false } as never);
  const Probes = (await import('./IdleAutotrack.svelte')).default;
  const target = document.createElement('div');
  document.body.appendChild(target);
  instance = svelte.mount(Probes, {
    target,
    props: {
      running,
      task: 'Night shift',
      onended: async () => void (ended += 1),
      onstop: async () => void (stops += 1),
      onstarted: async (entry: TimeEntry) => void started.push(entry.id),
      onerror: (text: string) => {
        throw new Error(text);
      },
    },
  });
  probes = instance as unknown as typeof probes;
  svelte.flushSync();
}

const runProbes = async () => {
  await vi.advanceTimersByTimeAsync(5000);
  svelte.flushSync();
};
const sent = (cmd: string) => backend.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(() => {
  vi.resetModules();
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'Date'] });
  vi.setSystemTime(NOW);
  ended = 0;
  stops = 0;
  started = [];
});

afterEach(() => {
  if (instance) svelte.unmount(instance);
  instance = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
  uninstallBackend();
});

describe('idle probe', () => {
  it.each([
    // action, idle seconds, what is sent
    ['stop', 1800, { stop: '2026-03-28T23:50:05.000Z' }], // the probe runs at 00:20:05: trimmed to before midnight
    ['stop', 4800, { delete: true }], // idle since before the start: nothing left
    ['stop', 599, {}], // under the threshold
    ['keep', 1800, {}],
    ['ask', 1800, { dialog: 'The timer is running but you were inactive for 30 min. What should we do?' }],
  ] as const)('%s after %s s idle', async (action, idle, expected) => {
    await mount({ idle_detection_enabled: true, idle_action: action }, { idle, running: laptopEntry });
    await runProbes();
    // The store's stop ends the entry (at its clock at the latest) and splits it at midnight; the page writes no end itself.
    expect(sent('update_time_entry')).toEqual([]);
    expect(sent('stop_timer')).toEqual('stop' in expected ? [{ userId: 'u1', entryId: 'from-laptop', at: expected.stop }] : []);
    expect(sent('delete_time_entry')).toEqual('delete' in expected ? [{ userId: 'u1', entryId: 'from-laptop' }] : []);
    expect(document.querySelector('[role="alertdialog"] .th-modal-text')?.textContent ?? null).toBe('dialog' in expected ? expected.dialog : null);
    expect(ended).toBe('stop' in expected || 'delete' in expected ? 1 : 0);
  });

  it('asks once for one stretch of inactivity, and trims to its start', async () => {
    await mount({ idle_detection_enabled: true, idle_action: 'ask' }, { idle: 1800, running: laptopEntry });
    await runProbes();
    await runProbes();
    expect(sent('idle_seconds')).toHaveLength(2);
    expect(document.querySelectorAll('[role="alertdialog"]')).toHaveLength(1);
    [...document.querySelectorAll<HTMLButtonElement>('[role="alertdialog"] button')].find((b) => b.textContent === 'Trim')!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('stop_timer').map((a) => a.at)).toEqual(['2026-03-28T23:50:05.000Z']);
  });

  it('falls back on the bar stop when nothing runs any more, and asks nothing when off', async () => {
    await mount({ idle_detection_enabled: true, idle_action: 'stop' }, { idle: 1800, running: null });
    await runProbes();
    expect(stops).toBe(1);
    uninstallBackend();
    svelte.unmount(instance!);
    instance = null;
    vi.resetModules();
    await mount({ idle_detection_enabled: false, idle_action: 'stop' }, { idle: 1800, running: laptopEntry });
    await runProbes();
    expect(sent('idle_seconds')).toEqual([]);
  });
});

describe('autotracking probe', () => {
  it('starts once per window in "start" mode, again only after the quiet stop', async () => {
    await mount({ autotracking_enabled: true, autotracking_action: 'start' }, { match }, false);
    await runProbes();
    await runProbes();
    expect(sent('start_timer')).toEqual([
      {
        userId: 'u1', task: 'Code review', description: null, projectId: 'p1', clientRefId: null, tagIds: ['t1'], billable: false,
        billableRate: null, billingMode: null, currency: 'EUR', continuedFromId: null, answer: 'entry',
      },
    ]);
    expect(started).toEqual(['new-id']);
    probes!.forgetAutoStart();
    await runProbes();
    expect(sent('start_timer')).toHaveLength(2);
  });

  it('suggests in "ask" mode; Close keeps it away for that window, Ignore stores the pattern', async () => {
    await mount({ autotracking_enabled: true }, { match }, false);
    await runProbes();
    const banner = () => document.querySelector('[data-th-suggestion]');
    expect(banner()?.textContent).toContain("Looks like you're working on: Code review");
    const click = (name: string) => [...banner()!.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === name)!.click();
    click('Close');
    svelte.flushSync();
    await runProbes();
    expect(banner()).toBeNull();
    backend.handlers.active_window_key = () => 'Code.exe|another file';
    await runProbes();
    click('Ignore');
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('upsert_tracking_ignored')).toEqual([{ userId: 'u1', item: { id: '', kind: 'pattern', value: 'Code' } }]);
    expect(sent('start_timer')).toEqual([]);
  });
});
