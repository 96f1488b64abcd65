// The entry list's row tooltip: the full task, description and people of a row the pointer rests on,
// shown after a short rest, kept while the pointer moves into it, and gone with its row.
import { tick } from 'svelte';
import { placeRowTooltip } from './rowTooltip';
import { hoverIntended } from '../tooltip';

const SHOW_DELAY_MS = 250;
const HIDE_DELAY_MS = 220;

export type RowTipText = { task: string; description: string; user: string };
type Shown = RowTipText & { rowId: string; rowLeft: number; cursorY: number };

export class RowTip {
  shown = $state<Shown | null>(null);
  place = $state<{ left: number; top: number; maxHeight: number } | null>(null);
  box: HTMLDivElement | undefined = $state();
  private showTimer: ReturnType<typeof setTimeout> | null = null;
  private hideTimer: ReturnType<typeof setTimeout> | null = null;

  /** The pointer came onto a row's text; `enabled` is the user's choice of row tooltips. */
  enter(event: MouseEvent, rowId: string, text: RowTipText, enabled: boolean) {
    if (!enabled || !hoverIntended(event)) return;
    this.keep();
    if (this.shown?.rowId === rowId) return;
    if (this.showTimer) clearTimeout(this.showTimer);
    const row = (event.currentTarget as HTMLElement).getBoundingClientRect();
    const cursorY = event.clientY;
    this.showTimer = setTimeout(async () => {
      this.showTimer = null;
      this.shown = { rowId, rowLeft: row.left, cursorY, ...text };
      this.place = null;
      await tick();
      this.measure();
    }, SHOW_DELAY_MS);
  }

  leave() {
    if (this.showTimer) clearTimeout(this.showTimer);
    this.showTimer = null;
    if (!this.shown) return;
    if (this.hideTimer) clearTimeout(this.hideTimer);
    this.hideTimer = setTimeout(() => this.hide(), HIDE_DELAY_MS);
  }

  /** The pointer is over the tooltip itself: it stays. */
  keep() {
    if (this.hideTimer) clearTimeout(this.hideTimer);
    this.hideTimer = null;
  }

  hide = () => {
    if (this.showTimer) clearTimeout(this.showTimer);
    if (this.hideTimer) clearTimeout(this.hideTimer);
    this.showTimer = this.hideTimer = null;
    this.shown = null;
    this.place = null;
  };

  /** An action on the row: a row that turns into the editor or leaves the list takes its tooltip along. */
  anchor = (_node: HTMLElement, rowId: string) => {
    let id = rowId;
    return {
      update: (next: string) => {
        id = next;
      },
      destroy: () => {
        if (this.shown?.rowId === id || this.showTimer) this.hide();
      },
    };
  };

  /** A press or a scroll anywhere but in the tooltip hides it. */
  outside = (event: Event) => {
    if (!(event.target as HTMLElement | null)?.closest?.('.th-row-tip')) this.hide();
  };

  private measure() {
    const shown = this.shown;
    const box = this.box;
    if (!shown || !box) return;
    const rect = box.getBoundingClientRect();
    const placed = placeRowTooltip({
      measuredHeight: box.scrollHeight + (rect.height - box.clientHeight),
      boxWidth: rect.width,
      rowLeft: shown.rowLeft,
      cursorY: shown.cursorY,
      windowWidth: window.innerWidth,
      windowHeight: window.innerHeight,
    });
    this.place = { left: placed.left, top: placed.top, maxHeight: placed.maxHeight };
  }
}
