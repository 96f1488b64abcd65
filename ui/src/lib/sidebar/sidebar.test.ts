// The sidebar's sync indicator, select-all and the window width changes of folding.
import { afterEach, describe, expect, it } from 'vitest';
import type { SyncStatus } from '../api/types';
import { setLanguage } from '../i18n';
import { clientForNewProject, filterWithin, fitWidth, joinAllFilter, repeatedNames, syncIndicator, toggleAll, widenWindow } from './sidebar';

afterEach(() => setLanguage('ru'));

const status = (fields: Partial<SyncStatus>): SyncStatus => ({
  online: false, syncing: false, pending: 0, progress_done: 0, progress_total: 0, last_push: null, last_pull: null,
  last_error: null, last_applied: 0, last_rejected: 0, pull_merged: 0, needs_login: false, workspaces_rev: 0,
  cycles: 0, workspaces_removed: [], db_corrupt: false, pull_merged_rev: 0, ...fields,
});

describe('sync indicator', () => {
  it('takes the first case that applies', () => {
    setLanguage('en');
    const server = { server_url: 'https://sync.example' };
    const cases = [
      // Nothing is queued for a device with no server: a local account shows no queue.
      { name: 'local with a queue', s: status({ pending: 200246, syncing: true }), c: { server_url: ' ' }, text: 'Local mode', clickable: false },
      { name: 'syncing with progress', s: status({ syncing: true, progress_done: 1, progress_total: 4 }), c: server, text: 'Sync: 1 / 4', clickable: true },
      { name: 'needs login', s: status({ needs_login: true, last_error: 'x' }), c: server, text: 'Sign-in required', clickable: true },
      { name: 'error', s: status({ last_error: 'boom', online: true }), c: server, text: 'Sync error', clickable: true },
      { name: 'synced', s: status({ online: true }), c: server, text: 'All synced', clickable: false },
      { name: 'offline queued', s: status({ pending: 2 }), c: server, text: 'Offline · Queued: 2', clickable: true },
      { name: 'a large queue, grouped', s: status({ pending: 200246 }), c: server, text: 'Offline · Queued: 200,246', clickable: true },
      { name: 'progress, grouped', s: status({ syncing: true, progress_done: 1500, progress_total: 200246 }), c: server, text: 'Sync: 1,500 / 200,246', clickable: true },
    ];
    for (const c of cases) {
      const shown = syncIndicator(c.s, c.c);
      expect([shown?.text, shown?.clickable], c.name).toEqual([c.text, c.clickable]);
    }
    expect(syncIndicator(null, server)).toBe(null);
    setLanguage('ru');
    expect(syncIndicator(status({ pending: 200246 }), server)?.text).toBe('Не в сети · В очереди: 200\u00a0246');
  });
});

describe('filters', () => {
  it('"All" clears a list as long as the store, also when it holds __none__', () => {
    expect(toggleAll([], [])).toEqual([]);
    expect(toggleAll(['a'], ['a', 'b'])).toEqual(['a', 'b']);
    expect(toggleAll(['a', '__none__'], ['a', 'b'])).toEqual([]);
  });
  it('a project made while the client filter holds only __none__ gets no client', () => {
    expect(clientForNewProject(['__none__'])).toBe(null);
    expect(clientForNewProject(['__none__', 'c2'])).toBe('c2');
  });
  it('never fits wider than 480 px', () => {
    expect(fitWidth([900])).toBe(480);
    expect(fitWidth([100])).toBe(200);
    expect(fitWidth([])).toBe(null);
  });
});

describe('folding the window', () => {
  it('keeps the right edge, but the left edge on its monitor', () => {
    const monitors = [{ x: 0, y: 0, width: 1920, height: 1080 }, { x: 1920, y: 0, width: 1920, height: 1080 }];
    const base = { innerWidth: 2000, scale: 2, outerY: 10, minWidth: 600, monitors };
    expect(widenWindow({ ...base, outerX: 1000, delta: -260 })).toEqual({ x: 1520, width: 740 });
    expect(widenWindow({ ...base, outerX: 2000, delta: 260 })).toEqual({ x: 1920, width: 1260 });
    expect(widenWindow({ ...base, outerX: 100, delta: -900 })).toEqual({ x: 900, width: 600 });
    expect(widenWindow({ ...base, outerX: 100, delta: 260, monitors: null })).toEqual({ x: 0, width: 1260 });
  });
});

describe('filters that never hide entries silently', () => {
  it('take a new record only when they held every record', () => {
    const cases = [
      { name: 'no filter stays none', filter: [], before: ['a'], after: ['a', 'b'], want: [] },
      { name: 'an empty list had no All', filter: [], before: [], after: ['a'], want: [] },
      { name: 'All grows', filter: ['a', '__none__'], before: ['a'], after: ['a', 'b'], want: ['a', '__none__', 'b'] },
      { name: 'a part stays a part', filter: ['a'], before: ['a', 'b'], after: ['a', 'b', 'c'], want: ['a'] },
    ];
    for (const c of cases) expect(joinAllFilter(c.filter, c.before, c.after), c.name).toEqual(c.want);
  });

  it('keep only the ids of the lists shown, and "without" unless told to drop it', () => {
    expect(filterWithin(['a', 'gone', '__none__'], ['a'], false)).toEqual(['a', '__none__']);
    expect(filterWithin(['a', 'gone', '__none__'], ['a'], true)).toEqual(['a']);
  });

  it('tell projects of one name apart', () => {
    const projects = [{ id: '1', name: 'Site' }, { id: '2', name: 'site ' }, { id: '3', name: 'Audit' }];
    expect([...repeatedNames(projects)].sort()).toEqual(['1', '2']);
  });
});
