// The long commands under way: what each is doing, how far it has got, and whether it waits its turn.
import { writable, type Readable } from 'svelte/store';

/** A progress message of the long commands without a record of their own: the step under way and, when known, how far. */
export interface TaskProgress {
  step: string;
  done: number;
  total: number;
}

export interface LongTask {
  id: number;
  command: string;
  /** The step the back end last named; null until its first message. */
  step: string | null;
  done: number;
  /** 0 while the step cannot tell how much it has to do. */
  total: number;
  /** The back end runs these one at a time in call order: a later one waits until the earlier ones end. */
  waiting: boolean;
}

export interface LongTaskHandle {
  update(progress: TaskProgress): void;
  end(): void;
}

const tasks = writable<LongTask[]>([]);
export const longTasks: Readable<LongTask[]> = { subscribe: tasks.subscribe };

let nextTaskId = 1;

// A task that has not said anything yet waits when an earlier one is still under way; the back end
// also says "waiting" itself when it queued the call.
function withWaiting(list: LongTask[]): LongTask[] {
  return list.map((task, index) => ({
    ...task,
    waiting: task.step === 'waiting' || (task.step === null && index > 0),
  }));
}

export function beginLongTask(command: string): LongTaskHandle {
  const id = nextTaskId++;
  tasks.update((list) => withWaiting([...list, { id, command, step: null, done: 0, total: 0, waiting: false }]));
  return {
    update(progress) {
      tasks.update((list) =>
        withWaiting(
          list.map((task) =>
            task.id === id
              ? { ...task, step: progress.step, done: Math.max(0, progress.done), total: Math.max(0, progress.total) }
              : task,
          ),
        ),
      );
    },
    end() {
      tasks.update((list) => withWaiting(list.filter((task) => task.id !== id)));
    },
  };
}

/** The bar's share in percent when the total is known, else null (a bar that only says "busy"). */
export function taskPercent(task: Pick<LongTask, 'done' | 'total'>): number | null {
  if (task.total <= 0) return null;
  return Math.min(100, Math.round((100 * task.done) / task.total));
}
