// @vitest-environment jsdom
// The tooltip: where it is placed, the 120 ms delay, and who may hide it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { placeTooltip, tooltip } from './tooltip';

describe('placeTooltip', () => {
  const size = { w: 100, h: 20 };
  const cases: { name: string; anchor: { x: number; preferredTop: number; alternativeTop: number }; want: { left: number; top: number } }[] = [
    { name: 'centred above', anchor: { x: 500, preferredTop: 80, alternativeTop: 130 }, want: { left: 450, top: 80 } },
    { name: 'at the left edge starts 4 px in', anchor: { x: 10, preferredTop: 80, alternativeTop: 130 }, want: { left: 4, top: 80 } },
    { name: 'at the right edge ends 4 px in', anchor: { x: 790, preferredTop: 80, alternativeTop: 130 }, want: { left: 696, top: 80 } },
    { name: 'below when it would rise above the top', anchor: { x: 500, preferredTop: 3, alternativeTop: 50 }, want: { left: 450, top: 50 } },
    { name: 'rounded', anchor: { x: 500.6, preferredTop: 10.4, alternativeTop: 0 }, want: { left: 451, top: 10 } },
  ];
  for (const c of cases) it(c.name, () => expect(placeTooltip(size, c.anchor, 800)).toEqual(c.want));
});

describe('tooltip action', () => {
  let node: HTMLButtonElement;
  const tip = () => document.querySelector<HTMLElement>('.th-tooltip');
  const shown = () => tip()?.style.display === 'block';

  beforeEach(() => {
    vi.useFakeTimers();
    node = document.createElement('button');
    document.body.appendChild(node);
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  it('shows after 120 ms, not when left sooner', () => {
    const action = tooltip(node, 'Hint');
    node.dispatchEvent(new MouseEvent('pointerenter'));
    vi.advanceTimersByTime(100);
    node.dispatchEvent(new MouseEvent('pointerleave'));
    vi.advanceTimersByTime(100);
    expect(shown()).toBe(false);
    node.dispatchEvent(new MouseEvent('pointerenter'));
    vi.advanceTimersByTime(120);
    expect(shown()).toBe(true);
    expect(tip()!.textContent).toBe('Hint');
    action.destroy();
    expect(shown()).toBe(false);
  });

  it('shows nothing for an empty text and hides when updated to one', () => {
    const action = tooltip(node, '');
    node.dispatchEvent(new FocusEvent('focus'));
    vi.advanceTimersByTime(200);
    expect(shown()).toBe(false);
    action.update({ text: 'Now', cursor: true });
    node.dispatchEvent(new FocusEvent('focus'));
    vi.advanceTimersByTime(120);
    expect(tip()!.textContent).toBe('Now');
    action.update('');
    expect(shown()).toBe(false);
    action.destroy();
  });

  it('is hidden by a scroll, and made again when removed from the page', () => {
    const action = tooltip(node, 'Hint');
    node.dispatchEvent(new MouseEvent('pointerenter'));
    vi.advanceTimersByTime(120);
    window.dispatchEvent(new Event('scroll'));
    expect(shown()).toBe(false);
    tip()!.remove();
    node.dispatchEvent(new MouseEvent('pointerenter'));
    vi.advanceTimersByTime(120);
    expect(shown()).toBe(true);
    expect(document.querySelectorAll('.th-tooltip')).toHaveLength(1);
    action.destroy();
  });
});
