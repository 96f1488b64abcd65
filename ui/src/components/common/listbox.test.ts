// @vitest-environment jsdom
// The page's drop-down list box, mounted in a real DOM: pointer and keyboard choose, Escape and a press
// elsewhere close without choosing, typed letters jump to a choice.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import ListBox from './ListBox.svelte';

const OPTIONS = [
  { value: 'today', label: 'Today' },
  { value: 'week', label: 'This week' },
  { value: 'month', label: 'This month' },
  { value: 'tomorrow', label: 'Tomorrow' },
  { value: 'all', label: 'All entries' },
];

let instance: Record<string, unknown> | null = null;
afterEach(() => {
  if (instance) unmount(instance);
  instance = null;
  document.body.innerHTML = '';
});

function show(value = 'week') {
  const changes: string[] = [];
  const target = document.createElement('div');
  document.body.appendChild(target);
  instance = mount(ListBox as never, { target, props: { value, options: OPTIONS, name: 'period', onchange: (v: string) => changes.push(v) } });
  flushSync();
  const button = target.querySelector<HTMLButtonElement>('button[name="period"]')!;
  const list = () => target.querySelector<HTMLElement>('[role="listbox"]');
  const activeLabel = () => list()?.querySelector('.th-lb-active')?.textContent?.trim();
  const key = (element: Element, k: string) => {
    element.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    flushSync();
  };
  return { target, button, list, activeLabel, key, changes };
}
const settle = async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

describe('ListBox', () => {
  it('shows the chosen label; a click opens the list on it and a click on another choice takes it', async () => {
    const { button, list, changes } = show();
    expect(button.textContent?.trim()).toBe('This week');
    expect(button.getAttribute('aria-expanded')).toBe('false');
    button.click();
    flushSync();
    await settle();
    expect(list()?.querySelector('[aria-selected="true"]')?.textContent?.trim()).toBe('This week');
    list()!.querySelector<HTMLElement>('[data-value="all"]')!.click();
    flushSync();
    expect(list()).toBeNull();
    expect(button.textContent?.trim()).toBe('All entries');
    expect(button.dataset.value).toBe('all');
    expect(changes).toEqual(['all']);
  });

  type Case = { name: string; keys: string[]; chosen: string; changes: string[]; open: boolean };
  const cases: Case[] = [
    { name: 'ArrowDown twice and Enter', keys: ['ArrowDown', 'ArrowDown', 'Enter'], chosen: 'Tomorrow', changes: ['tomorrow'], open: false },
    { name: 'ArrowUp past the top stays on the first', keys: ['ArrowUp', 'ArrowUp', 'ArrowUp', 'Enter'], chosen: 'Today', changes: ['today'], open: false },
    { name: 'End and Space', keys: ['End', ' '], chosen: 'All entries', changes: ['all'], open: false },
    { name: 'Home then Escape chooses nothing', keys: ['Home', 'Escape'], chosen: 'This week', changes: [], open: false },
    { name: 'Enter on the chosen one changes nothing', keys: ['Enter'], chosen: 'This week', changes: [], open: false },
    { name: 'typing "tom" goes to Tomorrow', keys: ['t', 'o', 'm', 'Enter'], chosen: 'Tomorrow', changes: ['tomorrow'], open: false },
    { name: 'typing "t" again goes on to the next T', keys: ['t', 't', 'Enter'], chosen: 'Tomorrow', changes: ['tomorrow'], open: false },
    { name: 'typing "a" goes to All entries and the list stays open', keys: ['a'], chosen: 'This week', changes: [], open: true },
  ];
  for (const c of cases) {
    it(`by keyboard: ${c.name}`, async () => {
      const { button, list, key, changes } = show();
      key(button, 'ArrowDown');
      await settle();
      expect(list()).not.toBeNull();
      expect(document.activeElement).toBe(list());
      for (const k of c.keys) key(list()!, k);
      expect(list() !== null).toBe(c.open);
      expect(button.textContent?.trim()).toBe(c.chosen);
      expect(changes).toEqual(c.changes);
      if (!c.open) expect(document.activeElement).toBe(button);
    });
  }

  it('type-ahead starts again after a pause', async () => {
    vi.useFakeTimers();
    try {
      const { button, activeLabel, key, list } = show('today');
      key(button, 'Enter');
      await vi.advanceTimersByTimeAsync(1);
      key(list()!, 't');
      key(list()!, 'h');
      expect(activeLabel()).toBe('This week');
      vi.advanceTimersByTime(1000);
      key(list()!, 'a');
      expect(activeLabel()).toBe('All entries');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a press elsewhere closes without choosing; a disabled one never opens', async () => {
    const { button, list, changes } = show();
    button.click();
    flushSync();
    await settle();
    document.body.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    flushSync();
    expect(list()).toBeNull();
    expect(changes).toEqual([]);

    unmount(instance!);
    const target = document.createElement('div');
    document.body.appendChild(target);
    instance = mount(ListBox as never, { target, props: { value: 'week', options: OPTIONS, disabled: true } });
    flushSync();
    target.querySelector('button')!.click();
    flushSync();
    expect(target.querySelector('[role="listbox"]')).toBeNull();
  });

  it('keeps the width of its longest choice when asked, showing only the chosen one', () => {
    const target = document.createElement('div');
    document.body.appendChild(target);
    instance = mount(ListBox as never, { target, props: { value: 'week', options: OPTIONS, widest: true } });
    flushSync();
    const button = target.querySelector('button')!;
    const ghosts = [...button.querySelectorAll('.th-lb-ghost')];
    expect(ghosts.map((g) => g.textContent)).toEqual(OPTIONS.map((o) => o.label));
    expect(ghosts.every((g) => g.getAttribute('aria-hidden') === 'true')).toBe(true);
    expect(button.querySelector('.th-lb-shown')?.textContent).toBe('This week');
  });

  // The open list floats at the window's level, so a dialog that scrolls or clips never cuts it.
  type Place = { name: string; top: number; left: number; side: 'top' | 'bottom'; left_px: number };
  const places: Place[] = [
    { name: 'room below: under the button', top: 100, left: 40, side: 'top', left_px: 40 },
    { name: 'at the window foot: above the button', top: 700, left: 40, side: 'bottom', left_px: 40 },
    { name: 'at the right edge: pulled back into the window', top: 100, left: 1000, side: 'top', left_px: 1024 - 8 - 120 },
  ];
  for (const place of places) {
    it(`is placed ${place.name}`, async () => {
      vi.stubGlobal('innerHeight', 768);
      vi.stubGlobal('innerWidth', 1024);
      try {
        const { button, list } = show();
        const at = { top: place.top, bottom: place.top + 30, left: place.left, right: place.left + 120, width: 120, height: 30 };
        button.getBoundingClientRect = () => ({ ...at, x: at.left, y: at.top, toJSON: () => at });
        button.click();
        flushSync();
        await settle();
        Object.defineProperty(list()!, 'offsetWidth', { value: 120 });
        Object.defineProperty(list()!, 'scrollHeight', { value: 200 });
        window.dispatchEvent(new Event('resize'));
        flushSync();
        const style = list()!.style;
        expect(style[place.side]).not.toBe('');
        expect(style[place.side === 'top' ? 'bottom' : 'top']).toBe('');
        expect(style.left).toBe(`${place.left_px}px`);
        expect(style.minWidth).toBe('120px');
      } finally {
        vi.unstubAllGlobals();
      }
    });
  }
});
