// The timer the main screen shows: the bar's fields, the entry that runs, and the time shown, which is
// read from that entry's start at every tick so a hidden or throttled page never lags.
import { get } from 'svelte/store';
import { CommandApi } from '../api/commands';
import type { Id, TimeEntry } from '../api/types';
import { settings } from '../stores/state';
import { barEdits, barFromEntry, clearedBar, elapsedSeconds, longTimerDue, type BarState } from './timer';

export class RunningTimer {
  bar = $state<BarState>(clearedBar(get(settings)));
  running = $state(false);
  /** The running entry's id, as the store last said. */
  id = $state<Id | null>(null);
  /** Seconds from the running entry's start to the last tick. */
  elapsed = $state(0);
  private start: string | null = null;
  private longNoticeSent = false;

  /** The entry the store says runs: the bar shows its fields. */
  adopt(entry: TimeEntry) {
    this.running = true;
    this.id = entry.id;
    this.start = entry.start_time;
    this.bar = barFromEntry(entry, get(settings));
    this.elapsed = elapsedSeconds(entry.start_time, Date.now());
  }

  /** The entry a start answered, a run of its own; `fillBar` puts its fields in the bar (a continued or probed start). */
  started(entry: TimeEntry, fillBar: boolean) {
    this.running = true;
    this.id = entry.id;
    this.start = entry.start_time;
    this.elapsed = elapsedSeconds(entry.start_time, Date.now());
    this.longNoticeSent = false;
    if (fillBar) this.bar = barFromEntry(entry, get(settings));
  }

  /** The store says nothing runs; the time shown stays until the next start. */
  none() {
    this.running = false;
    this.id = null;
    this.start = null;
  }

  /** Nothing runs any more; the bar keeps its fields. */
  reset() {
    this.none();
    this.elapsed = 0;
    this.longNoticeSent = false;
  }

  /** Stopped: nothing runs, and the bar is empty for the next task. */
  stopped() {
    this.reset();
    this.bar = clearedBar(get(settings));
  }

  /** Reads the time shown at `now`; true once a run, when the notice of a timer running `minutes` is due. */
  tick(now: number, minutes: number): boolean {
    if (!this.running) return false;
    this.elapsed = elapsedSeconds(this.start, now);
    if (!longTimerDue(this.elapsed, minutes, this.longNoticeSent)) return false;
    this.longNoticeSent = true;
    return true;
  }

  /** Writes what was changed in the bar to the running entry, read as it stands (the list holds only the rows on screen). */
  async saveBarEdits(userId: Id) {
    const entry = this.id ? await CommandApi.getRunningTimer(userId) : null;
    if (!entry || entry.id !== this.id) return;
    const edits = barEdits(this.bar, entry);
    if (!edits) return;
    await CommandApi.updateTimeEntry(edits.entry);
    if (edits.tagsChanged) await CommandApi.setEntryTags(entry.id, [...this.bar.tagIds]);
  }
}
