// @vitest-environment jsdom
// The tooltip: where it is placed, the 120 ms delay, and who may hide it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { placeTooltip, resetHoverIntent, tooltip } from './tooltip';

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

describe('tooltip lifetime', () => {
  type Action =
    | 'enter' | 'enterAtPress' | 'moveAway' | 'jitter' | 'press' | 'pressElsewhere' | 'focus' | 'scroll' | 'leave' | 'remove' | 'wait'
    | 'moveOverOther' | 'modal';
  const at = { clientX: 50, clientY: 50 };
  const far = { clientX: 80, clientY: 50 };
  const cases: { name: string; actions: Action[]; shown: boolean }[] = [
    { name: 'hover shows', actions: ['enter', 'wait'], shown: true },
    { name: 'a press on the anchor closes', actions: ['enter', 'wait', 'press'], shown: false },
    { name: 'the focus a press gives does not reopen', actions: ['enter', 'wait', 'press', 'focus', 'wait'], shown: false },
    { name: 'keyboard focus shows', actions: ['focus', 'wait'], shown: true },
    { name: 'a press elsewhere closes', actions: ['enter', 'wait', 'pressElsewhere'], shown: false },
    { name: 'a scroll closes', actions: ['enter', 'wait', 'scroll'], shown: false },
    { name: 'the anchor taken away closes', actions: ['enter', 'wait', 'remove'], shown: false },
    { name: 'the anchor taken away while waiting shows nothing', actions: ['enter', 'remove', 'wait'], shown: false },
    { name: 'appearing under a resting pointer after a press shows nothing', actions: ['pressElsewhere', 'enterAtPress', 'wait'], shown: false },
    { name: 'a jitter of the resting pointer still shows nothing', actions: ['pressElsewhere', 'enterAtPress', 'jitter', 'wait'], shown: false },
    { name: 'a real move after that shows', actions: ['pressElsewhere', 'enterAtPress', 'wait', 'moveAway', 'wait'], shown: true },
    { name: 'leaving closes', actions: ['enter', 'wait', 'leave'], shown: false },
    { name: 'a move over another element closes without a leave', actions: ['enter', 'wait', 'moveOverOther'], shown: false },
    { name: 'a modal dialog opening over the anchor closes', actions: ['enter', 'wait', 'modal'], shown: false },
    { name: 'an anchor under an open modal dialog shows nothing', actions: ['modal', 'enter', 'wait'], shown: false },
  ];

  let node: HTMLButtonElement;
  let other: HTMLButtonElement;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    resetHoverIntent();
    node = document.createElement('button');
    other = document.createElement('button');
    document.body.append(node, other);
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  for (const c of cases) {
    it(c.name, async () => {
      const action = tooltip(node, 'Hint');
      let destroyed = false;
      for (const a of c.actions) {
        if (a === 'enter') node.dispatchEvent(new MouseEvent('pointerenter', far));
        else if (a === 'enterAtPress') node.dispatchEvent(new MouseEvent('pointerenter', at));
        else if (a === 'jitter') node.dispatchEvent(new MouseEvent('pointermove', { clientX: 51, clientY: 51 }));
        else if (a === 'moveAway') node.dispatchEvent(new MouseEvent('pointermove', far));
        else if (a === 'press') node.dispatchEvent(new MouseEvent('pointerdown', { ...at, bubbles: true }));
        else if (a === 'pressElsewhere') other.dispatchEvent(new MouseEvent('pointerdown', { ...at, bubbles: true }));
        else if (a === 'focus') node.dispatchEvent(new FocusEvent('focus'));
        else if (a === 'scroll') window.dispatchEvent(new Event('scroll'));
        else if (a === 'leave') node.dispatchEvent(new MouseEvent('pointerleave'));
        else if (a === 'moveOverOther') other.dispatchEvent(new MouseEvent('pointermove', { ...far, bubbles: true }));
        else if (a === 'modal') {
          const dialog = document.createElement('div');
          dialog.setAttribute('aria-modal', 'true');
          document.body.append(dialog);
          await Promise.resolve(); // the page's observer hears of it
        } else if (a === 'remove') {
          node.remove();
          action.destroy();
          destroyed = true;
        } else vi.advanceTimersByTime(200);
      }
      const tip = document.querySelector<HTMLElement>('.th-tooltip');
      expect(tip?.style.display === 'block').toBe(c.shown);
      if (!destroyed) action.destroy();
    });
  }
});
