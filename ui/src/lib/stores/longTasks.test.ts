// The long-task list: steps and bars from the progress messages, the waiting state, the end of a task.
import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { createCommandApi } from '../api/commands';
import type { ProgressChannel } from '../api/channel';
import { longTasks, taskPercent } from './longTasks';

// A back end whose calls stay open until the test answers them.
function pendingBackEnd() {
  const calls: { cmd: string; channel: ProgressChannel<unknown>; answer: (value: unknown) => void }[] = [];
  const api = createCommandApi(
    (cmd, args = {}) =>
      new Promise((resolve) => calls.push({ cmd, channel: args.onProgress as ProgressChannel<unknown>, answer: resolve })),
    () => true,
  );
  return { api, calls };
}

const view = () => get(longTasks).map((task) => ({ command: task.command, step: task.step, waiting: task.waiting, pct: taskPercent(task) }));

describe('long tasks', () => {
  it('follow the steps, show a second task as waiting, and end with their answers', async () => {
    const { api, calls } = pendingBackEnd();
    const import_ = api.importTogglCsv({ userId: 'u1', path: '/a.csv', mapping: {} });
    const backup = api.backupDatabase('/b.zip');
    expect(view()).toEqual([
      { command: 'import_toggl_csv', step: null, waiting: false, pct: null },
      { command: 'backup_database', step: null, waiting: true, pct: null },
    ]);

    calls[0].channel.deliver({ processed: 50, total: 200, imported: 50, skipped: 0 });
    calls[1].channel.deliver({ step: 'waiting', done: 0, total: 0 });
    expect(view()).toEqual([
      { command: 'import_toggl_csv', step: 'importing', waiting: false, pct: 25 },
      { command: 'backup_database', step: 'waiting', waiting: true, pct: null },
    ]);

    calls[0].answer({ imported: 200 });
    await import_;
    calls[1].channel.deliver({ step: 'snapshot', done: 0, total: 0 });
    expect(view()).toEqual([{ command: 'backup_database', step: 'snapshot', waiting: false, pct: null }]);

    calls[1].answer({ path: '/b.zip', size: 1 });
    await backup;
    expect(view()).toEqual([]);
  });

  it('end when the command fails too', async () => {
    const api = createCommandApi(() => Promise.reject('disk full'), () => true);
    await expect(api.optimizeDatabase()).rejects.toBe('disk full');
    expect(get(longTasks)).toEqual([]);
  });

  it('give a percentage only for a known total, never above 100', () => {
    const cases = [
      { done: 0, total: 0, want: null },
      { done: 5, total: 0, want: null },
      { done: 1, total: 3, want: 33 },
      { done: 9, total: 8, want: 100 },
    ];
    for (const c of cases) expect(taskPercent(c), JSON.stringify(c)).toBe(c.want);
  });
});
