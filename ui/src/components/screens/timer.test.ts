// @vitest-environment jsdom
// The timer view over a recording bridge: the shown time and the long-timer notice are read from the
// entry's start at every tick, and texts from the store or other users are shown as text.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PricedEntry } from '../../lib/api/types';
import { installBackend, uninstallBackend, type TestBackend } from '../../lib/testing/backend';

let backend: TestBackend;
let svelte: typeof import('svelte');
let instance: Record<string, unknown> | null = null;

const START = '2025-03-30T00:50:00Z';
const user = { id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'Europe/Berlin', is_admin: true, created_at: null };
const hostile = '<img src=x onerror="window.__owned=1">';

function entry(fields: Partial<PricedEntry>): PricedEntry {
  return {
    id: 'e1', user_id: 'u1', workspace_id: 'w1', created_by: 'u1', project_id: null, task: 'Write', description: null,
    start_time: START, end_time: null, is_billable: false, is_running: true, archived: false, billable_rate: null,
    billing_mode: null, currency: null, split_from_id: null, continued_from_id: null, client_id: null, client_ref_id: null,
    version: 1, updated_at: '', fix_requested: false, fix_request_text: null, fix_requested_by: null, tags: [], payment: null,
    ...fields,
  };
}

/** The store's paged list over `entries` (newest first): one stack per entry, days cut in UTC. */
function viewOf(entries: PricedEntry[]) {
  return (args: Record<string, unknown>) => {
    const groups: { key: string; running: number; stacks: number; total_ms: number }[] = [];
    const stacks = entries.map((e) => {
      const key = e.start_time.slice(0, 10);
      const ms = (e.end_time ? Date.parse(e.end_time) : Date.now()) - Date.parse(e.start_time);
      if (groups.at(-1)?.key !== key) groups.push({ key, running: 0, stacks: 0, total_ms: 0 });
      groups.at(-1)!.stacks += 1;
      groups.at(-1)!.total_ms += ms;
      return {
        archived: e.archived, count: 1, end: null, entries: [e], group: key, key: `${key}\u0001${e.id}`, latest: Date.parse(e.start_time),
        payment: 0, performers: e.created_by ? [e.created_by] : [], running: 0, start: Date.parse(e.start_time), total_ms: ms,
      };
    });
    const offset = Number(args.offset ?? 0);
    const focus = entries.findIndex((e) => e.id === args.focusEntryId);
    return {
      as_of: Date.now(), count: entries.length, focus: focus < 0 ? null : focus, groups, offset, running: 0,
      stacks: stacks.slice(offset, offset + Number(args.limit ?? 60)), total_ms: 0, total_stacks: stacks.length,
    };
  };
}

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'Date'] });
  // 10 minutes after the start; 01:00 in Berlin, an hour before the spring change.
  vi.setSystemTime(new Date('2025-03-30T01:00:00Z'));
  // The back end prices a running entry at what it has ended with so far: nothing.
  const running = entry({ payment: 0 });
  const finished = entry({ id: 'e2', task: hostile, description: '<b>bold</b>', start_time: '2025-03-29T08:00:00Z', end_time: '2025-03-29T09:00:00Z', is_running: false, created_by: 'u2', payment: 120 });
  backend = installBackend({
    get_settings: () => ({ user_id: 'u1', billing_mode: 'hourly', currency: 'RUB', date_format: 'YYYY-MM-DD', language: 'en', theme: 'slate', ui_state: null }),
    list_projects: () => [],
    list_clients: () => [],
    list_tags: () => [],
    list_recent_tasks: () => [],
    reference_usage: () => ({ clients: {}, projects: {}, tags: {} }),
    list_workspaces: () => [{ id: 'w1', name: hostile, is_personal: false, is_default: true, role: 'owner', color: null, archived_at: null, settings: null, updated_at: null }],
    refresh_workspaces: () => backend.handlers.list_workspaces({}),
    active_workspace: () => 'w1',
    list_workspace_members: () => [
      { user_id: 'u1', login: 'ann', email: '', full_name: 'Ann', role: 'owner', color: null, display_name: null, status: 'active', last_seen_at: null },
      { user_id: 'u2', login: 'bob', email: '', full_name: hostile, role: 'member', color: null, display_name: null, status: 'active', last_seen_at: null },
    ],
    list_entry_view: viewOf([running, finished]),
    get_running_timer: () => running,
    running_entries: () => [running],
    set_locale: () => null,
    app_version: () => '1.0',
    'plugin:window|set_size_constraints': () => null,
    'plugin:notification|is_permission_granted': () => true,
    'plugin:notification|notify': () => null,
  });
  svelte = await import('svelte');
  const i18n = await import('../../lib/i18n');
  i18n.setLanguage('en');
  const state = await import('../../lib/stores/state');
  state.currentUser.set(user);
  state.deviceConfig.set({ notify_long_timer_min: 90, notifications_enabled: true, server_url: '' } as never);
  const TimerView = (await import('./TimerView.svelte')).default;
  const target = document.createElement('div');
  document.body.appendChild(target);
  instance = svelte.mount(TimerView, { target, props: {} });
  await vi.advanceTimersByTimeAsync(0);
  svelte.flushSync();
});

afterEach(() => {
  if (instance) svelte.unmount(instance);
  instance = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
  uninstallBackend();
});

const elapsedText = () => document.querySelector('[data-th-elapsed]')?.textContent;

it('shows no amount on the running entry, and the finished one its payment', () => {
  const payment = (id: string) => document.querySelector(`.th-entry[data-entry-id="${id}"] .th-payment`)?.textContent ?? null;
  expect(payment('e1')).toBeNull();
  expect(payment('e2')).toContain('120.00');
});
it('marks a closed stack when an entry it does not carry has a change request', async () => {
  const newest = entry({ id: 's1', task: 'Review', start_time: '2025-03-29T10:00:00Z', end_time: '2025-03-29T11:00:00Z', is_running: false });
  const stackOf = (fixRequests: number) => () => ({
    as_of: Date.now(), count: 3, focus: null, offset: 0, running: 0, total_ms: 10_800_000, total_stacks: 1,
    groups: [{ key: '2025-03-29', running: 0, stacks: 1, total_ms: 10_800_000 }],
    stacks: [{
      archived: false, count: 3, end: Date.parse('2025-03-29T11:00:00Z'), entries: [newest], fix_requests: fixRequests, group: '2025-03-29',
      key: '2025-03-29\u0001Review', latest: Date.parse(newest.start_time), payment: 0, performers: ['u1'], running: 0,
      start: Date.parse('2025-03-29T06:00:00Z'), total_ms: 10_800_000,
    }],
  });
  const TimerView = (await import('./TimerView.svelte')).default;
  const badge = async (fixRequests: number) => {
    backend.handlers.list_entry_view = stackOf(fixRequests);
    if (instance) svelte.unmount(instance);
    instance = svelte.mount(TimerView, { target: document.body.appendChild(document.createElement('div')), props: {} });
    await vi.advanceTimersByTimeAsync(0);
    svelte.flushSync();
    expect(document.querySelector('.th-stack')).not.toBe(null);
    return document.querySelector('.th-stack [data-th-stack-fix]');
  };
  expect(await badge(0)).toBe(null);
  expect(await badge(1)).not.toBe(null);
});

const notices = () => backend.calls.filter((c) => c.cmd === 'plugin:notification|notify').map((c) => (c.args.options as { body: string }).body);

describe('timer view', () => {
  it('takes the session a sign-in has just loaded instead of loading it again', async () => {
    const TimerView = (await import('./TimerView.svelte')).default;
    const remount = async () => {
      if (instance) svelte.unmount(instance);
      backend.calls.length = 0;
      instance = svelte.mount(TimerView, { target: document.body.appendChild(document.createElement('div')), props: {} });
      await vi.advanceTimersByTimeAsync(0);
    };
    const session = await import('../../lib/stores/session');
    await session.loadSession('u1');
    await remount();
    expect(backend.names()).not.toContain('get_settings');
    expect(backend.names()).toContain('list_entry_view');
    // Without a load just before, the view loads the session itself.
    await remount();
    expect(backend.names()).toContain('get_settings');
    expect(backend.names()).toContain('list_entry_view');
  });

  it('opens an entry from a card and scrolls to its row once the list has built it', async () => {
    // Forty days of entries: the first screen draws the rows of its height only; the entry asked for
    // is found by the store and its rows drawn once the list is scrolled there.
    const days = Array.from({ length: 40 }, (_, i) => {
      const start = new Date(Date.UTC(2025, 2, 29 - i, 8)).toISOString();
      return entry({ id: `d${i}`, task: `Day ${i}`, start_time: start, end_time: start.replace('T08', 'T09'), is_running: false });
    });
    backend.handlers.list_entry_view = viewOf(days);
    const scrolled: string[] = [];
    const scrollIntoView = function (this: Element) {
      scrolled.push(this.getAttribute('data-entry-id') ?? '');
    };
    Object.defineProperty(Element.prototype, 'scrollIntoView', { value: scrollIntoView, configurable: true });
    vi.stubGlobal('requestAnimationFrame', () => 0);
    try {
      const TimerView = (await import('./TimerView.svelte')).default;
      if (instance) svelte.unmount(instance);
      instance = svelte.mount(TimerView, { target: document.body.appendChild(document.createElement('div')), props: {} });
      await vi.advanceTimersByTimeAsync(0);
      svelte.flushSync();
      expect(document.querySelector('[data-entry-id="d39"]'), 'not built yet').toBe(null);

      (await import('../../lib/stores/session')).requestOpenEntry('d39');
      await vi.advanceTimersByTimeAsync(1000);
      expect(scrolled).toEqual(['d39']);
      // The editor comes in its own chunk; the row stands until it is in.
      await vi.waitFor(async () => {
        await vi.advanceTimersByTimeAsync(0);
        svelte.flushSync();
        expect(document.querySelector('[data-entry-id="d39"]')?.matches('[data-th-editor]')).toBe(true);
      });
    } finally {
      vi.unstubAllGlobals();
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  it('shows a list it cannot read for an entry asked to open, and keeps the period chosen', async () => {
    await vi.advanceTimersByTimeAsync(100);
    svelte.flushSync();
    const shown = backend.handlers.list_entry_view;
    backend.handlers.list_entry_view = (args) => (args.focusEntryId ? Promise.reject('Записи не прочитаны') : shown(args));
    const { periodFilter } = await import('../../lib/stores/state');
    const { get } = await import('svelte/store');
    const period = get(periodFilter);
    (await import('../../lib/stores/session')).requestOpenEntry('e2');
    await vi.advanceTimersByTimeAsync(100);
    svelte.flushSync();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe('Записи не прочитаны');
    expect(get(periodFilter)).toBe(period);
    expect(document.querySelector('[data-th-editor]')).toBe(null);
  });

  it('reads the shown time from the start, so a page that slept catches up at its next tick', async () => {
    expect(elapsedText()).toBe('00:10:00');
    await vi.advanceTimersByTimeAsync(1000);
    expect(elapsedText()).toBe('00:10:01');
    // The page sleeps for 15 minutes without a single tick (a hidden window, a suspended laptop).
    vi.setSystemTime(new Date('2025-03-30T01:25:01Z'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(elapsedText()).toBe('00:35:02');
  });

  it('sends the long-timer notice once, at the first tick past the limit even after a sleep', async () => {
    await vi.advanceTimersByTimeAsync(1000);
    expect(notices()).toEqual([]);
    // 100 minutes after the start, across the spring change (02:00 → 03:00 in Berlin).
    vi.setSystemTime(new Date('2025-03-30T02:30:00Z'));
    await vi.advanceTimersByTimeAsync(1000);
    // The notification client is a chunk of its own, loaded on first use.
    await vi.waitFor(() => expect(notices()).toEqual(['The timer has been running for 2 h: Write']));
    await vi.advanceTimersByTimeAsync(3000);
    expect(notices()).toHaveLength(1);
  });

  it('shows task, description, member and workspace names as text, never as markup', async () => {
    await vi.advanceTimersByTimeAsync(100);
    svelte.flushSync();
    expect(document.querySelector('img')).toBe(null);
    expect(document.querySelector('b')).toBe(null);
    expect(document.querySelector('[data-entry-id="e2"]')?.textContent).toContain(hostile);
    expect(document.querySelector('.th-ws-face')?.textContent).toContain(hostile);
    expect((window as unknown as { __owned?: number }).__owned).toBe(undefined);
  });

  it('keeps an opened entry as its row until the editor has loaded, then shows the editor', async () => {
    await vi.advanceTimersByTimeAsync(100);
    svelte.flushSync();
    const rowOf = (id: string) => document.querySelector<HTMLElement>(`[data-entry-id="${id}"]:not([data-th-editor])`);
    rowOf('e1')!.click();
    svelte.flushSync();
    expect(document.querySelector('[data-th-editor]')).toBe(null);
    expect(rowOf('e1')).not.toBe(null);
    await vi.waitFor(async () => {
      await vi.advanceTimersByTimeAsync(0);
      svelte.flushSync();
      expect(document.querySelector('[data-th-editor]')?.getAttribute('data-entry-id')).toBe('e1');
    });
    expect(rowOf('e1')).toBe(null);
  });

  it('starts in one call that stops what runs itself, and shows the started entry it answers', async () => {
    await vi.advanceTimersByTimeAsync(100);
    svelte.flushSync();
    // The store stamped the start two seconds before the page shows it.
    backend.handlers.start_timer = () => entry({ id: 'e3', task: 'Next', start_time: '2025-03-30T00:59:58Z' });
    backend.calls.length = 0;
    document.querySelector<HTMLElement>('.th-entry[data-entry-id="e2"] .th-continue')!.click();
    await vi.advanceTimersByTimeAsync(0);
    svelte.flushSync();
    expect(backend.names()).toContain('start_timer');
    expect(backend.names()).not.toContain('stop_timer');
    expect(backend.names()).not.toContain('get_running_timer');
    expect(backend.calls.find((c) => c.cmd === 'start_timer')?.args.answer).toBe('entry');
    expect(elapsedText()).toBe('00:00:02');
    expect(document.querySelector('[role="alert"]')).toBe(null);
  });

  it('shows a failed start and keeps the timer that runs', async () => {
    await vi.advanceTimersByTimeAsync(100);
    svelte.flushSync();
    // The back end answers its failure as the user's text; the store is as it was.
    backend.handlers.start_timer = () => Promise.reject('Не удалось запустить таймер');
    backend.calls.length = 0;
    document.querySelector<HTMLElement>('.th-entry[data-entry-id="e2"] .th-continue')!.click();
    await vi.advanceTimersByTimeAsync(0);
    svelte.flushSync();
    expect(backend.names()).not.toContain('stop_timer');
    expect(document.querySelector('[role="alert"]')?.textContent).toBe('Не удалось запустить таймер');
    await vi.advanceTimersByTimeAsync(1000);
    expect(elapsedText()).toBe('00:10:01');
  });

  it("stops a member's running entry through the store's stop, not with an end the page writes", async () => {
    const theirs = entry({ id: 'm1', task: 'Member at work', created_by: 'u2', start_time: '2025-03-29T22:00:00Z' });
    backend.handlers.list_entry_view = viewOf([theirs, entry({ payment: 0 })]);
    backend.handlers.stop_timer = () => ({ entry_id: 'm1', split_into: ['p1', 'p2'] });
    backend.handlers.update_time_entry = () => null;
    if (instance) svelte.unmount(instance);
    const TimerView = (await import('./TimerView.svelte')).default;
    instance = svelte.mount(TimerView, { target: document.body.appendChild(document.createElement('div')), props: {} });
    await vi.advanceTimersByTimeAsync(100);
    svelte.flushSync();
    document.querySelector<HTMLElement>('[data-entry-id="m1"]:not([data-th-editor])')!.click();
    let stop: HTMLButtonElement | null = null;
    await vi.waitFor(async () => {
      await vi.advanceTimersByTimeAsync(0);
      svelte.flushSync();
      stop = document.querySelector<HTMLButtonElement>('[data-th-editor][data-entry-id="m1"] button[aria-label="Stop"]');
      expect(stop).not.toBe(null);
    });
    backend.calls.length = 0;
    stop!.click();
    await vi.advanceTimersByTimeAsync(0);
    svelte.flushSync();
    expect(backend.calls.find((c) => c.cmd === 'stop_timer')?.args).toEqual({ userId: 'u1', entryId: 'm1', at: null });
    expect(backend.names()).not.toContain('update_time_entry');
    expect(document.querySelector('[role="alert"]')).toBe(null);
  });

  it('reloads after every merged pull the polls can see, even one a quiet cycle followed', async () => {
    const { syncStatus } = await import('../../lib/notify/syncPoller');
    const quiet = {
      online: true, syncing: false, pending: 0, progress_done: 0, progress_total: 0, last_push: null,
      last_pull: '2025-03-30T00:59:00+00:00', last_error: null, last_applied: 0, last_rejected: 0, pull_merged: 0,
      needs_login: false, workspaces_rev: 0, cycles: 2, workspaces_removed: [], db_corrupt: false, pull_merged_rev: 0,
    };
    const reloads = () => backend.calls.filter((c) => c.cmd === 'get_running_timer').length;
    const poll = async (fields: Partial<typeof quiet>) => {
      syncStatus.set({ ...quiet, ...fields });
      await vi.advanceTimersByTimeAsync(1500);
    };
    const start = reloads();
    await poll({});
    expect(reloads(), 'nothing merged').toBe(start);
    // Another device's timer came in a cycle that the next, merging nothing, hid from the poll.
    await poll({ pull_merged_rev: 1, cycles: 4 });
    expect(reloads(), 'the hidden merge').toBe(start + 1);
    await poll({ pull_merged_rev: 1, pending: 1 });
    expect(reloads(), 'the same merge again').toBe(start + 1);
    // A cycle starting before the reload's turn puts it off to the next quiet status.
    syncStatus.set({ ...quiet, pull_merged_rev: 2 });
    await vi.advanceTimersByTimeAsync(1000);
    await poll({ pull_merged_rev: 2, syncing: true });
    expect(reloads(), 'no reload while syncing').toBe(start + 1);
    await poll({ pull_merged_rev: 2, cycles: 5 });
    expect(reloads(), 'the put-off reload').toBe(start + 2);
  });
});
