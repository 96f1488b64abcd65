// The row heights the list's layout places rows by, read from rows the page has drawn.
import type { RowMetrics } from './entryView';

/** A plain row, a group's head and the gap below its section as drawn in `scroller`; null before both are drawn. */
export function measuredRows(scroller: HTMLElement): RowMetrics | null {
  const row = scroller.querySelector<HTMLElement>('[data-th-slot="plain"]');
  const head = scroller.querySelector<HTMLElement>('[data-th-head]');
  const section = head?.parentElement;
  if (!row || !head || !section) return null;
  const measured = { row: row.offsetHeight, head: head.offsetHeight, gap: parseFloat(getComputedStyle(section).marginBottom) || 0 };
  return measured.row > 0 ? measured : null;
}

/** Half a pixel either way is rounding, not another height: the layout keeps what it has. */
export function metricsDiffer(a: RowMetrics, b: RowMetrics): boolean {
  return Math.abs(a.row - b.row) > 0.5 || Math.abs(a.head - b.head) > 0.5 || Math.abs(a.gap - b.gap) > 0.5;
}
