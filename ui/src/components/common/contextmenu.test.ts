// @vitest-environment jsdom
// The menu at the pointer, mounted in a real DOM: an item runs once the menu is gone; a press elsewhere,
// Escape, a scroll or a resize closes it, a press on the menu does not.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import ContextMenu from './ContextMenu.svelte';

let instance: Record<string, unknown> | null = null;
afterEach(() => {
  if (instance) unmount(instance);
  instance = null;
  document.body.innerHTML = '';
});

function show() {
  const target = document.createElement('div');
  document.body.appendChild(target);
  const onclose = vi.fn();
  const run = vi.fn();
  instance = mount(ContextMenu as never, {
    target,
    props: { at: { left: 10, top: 20 }, items: [{ label: 'Rename', run }], heading: { text: 'urgent', color: null }, onclose },
  });
  flushSync();
  return { target, onclose, run, menu: target.querySelector<HTMLElement>('[role="menu"]')! };
}

describe('ContextMenu', () => {
  it('names what it acts on and runs an item after closing', () => {
    const { menu, onclose, run } = show();
    expect(menu.textContent).toContain('urgent');
    expect(menu.style.left).toBe('10px');
    const order: string[] = [];
    onclose.mockImplementation(() => order.push('close'));
    run.mockImplementation(() => order.push('run'));
    menu.querySelector<HTMLButtonElement>('[role="menuitem"]')!.click();
    expect(order).toEqual(['close', 'run']);
  });

  type Case = { name: string; act: (menu: HTMLElement) => void; closes: boolean };
  const cases: Case[] = [
    { name: 'a press elsewhere', act: () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })), closes: true },
    { name: 'a press on the menu', act: (menu) => menu.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })), closes: false },
    { name: 'Escape', act: () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), closes: true },
    { name: 'another key', act: () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true })), closes: false },
    { name: 'a scroll', act: () => document.dispatchEvent(new Event('scroll')), closes: true },
    { name: 'a resize', act: () => window.dispatchEvent(new Event('resize')), closes: true },
  ];
  it.each(cases)('$name: closes $closes', ({ act, closes }) => {
    const { menu, onclose } = show();
    act(menu);
    expect(onclose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });
});
