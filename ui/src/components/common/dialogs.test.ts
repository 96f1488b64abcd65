// @vitest-environment jsdom
// The common dialogs and the suggestion field, mounted in a real DOM.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../lib/i18n';
import ConfirmDialog from './ConfirmDialog.svelte';
import IdleDialog from './IdleDialog.svelte';
import RenameDialog from './RenameDialog.svelte';
import SuggestInput from './SuggestInput.svelte';

let mounted: Record<string, unknown>[] = [];
function show(component: unknown, props: Record<string, unknown>) {
  const target = document.createElement('div');
  document.body.appendChild(target);
  const instance = mount(component as never, { target, props });
  mounted.push(instance);
  flushSync();
  return target;
}

afterEach(() => {
  for (const instance of mounted) unmount(instance);
  mounted = [];
  document.body.innerHTML = '';
  setLanguage('ru');
});

const buttons = (root: Element) => [...root.querySelectorAll('button')].map((b) => b.textContent?.trim());
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('ConfirmDialog', () => {
  it('reads Confirmation, Are you sure?, Cancel and Delete without labels', () => {
    setLanguage('en');
    const root = show(ConfirmDialog, { open: true });
    expect(root.querySelector('h2')?.textContent).toBe('Confirmation');
    expect(root.querySelector('p')?.textContent).toBe('Are you sure?');
    expect(buttons(root)).toEqual(['Cancel', 'Delete']);
  });

  it('stays open when the confirmation fails, closes when it succeeds', async () => {
    let fail = true;
    const onconfirm = vi.fn(async () => {
      if (fail) throw new Error('locked');
    });
    const root = show(ConfirmDialog, { open: true, confirmLabel: 'Go', secondaryLabel: 'Other', onconfirm });
    expect(buttons(root)).toEqual(['Отмена', 'Other', 'Go']);
    root.querySelectorAll('button')[2].click();
    await settle();
    flushSync();
    expect(root.querySelector('h2')).not.toBe(null);
    expect([...root.querySelectorAll('button')].every((b) => !b.disabled)).toBe(true);
    fail = false;
    root.querySelectorAll('button')[2].click();
    await settle();
    flushSync();
    expect(root.querySelector('h2')).toBe(null);
    expect(onconfirm).toHaveBeenCalledTimes(2);
  });
});

describe('RenameDialog', () => {
  it('cannot save a value of blanks, by the button or by Enter', async () => {
    const onsave = vi.fn();
    const root = show(RenameDialog, { open: true, value: '   ', onsave });
    const save = root.querySelectorAll('button')[1];
    expect(save.disabled).toBe(true);
    root.querySelector('input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(onsave).not.toHaveBeenCalled();
  });

  it('saves the trimmed value on Enter and closes', async () => {
    const onsave = vi.fn();
    const onclose = vi.fn();
    const root = show(RenameDialog, { open: true, value: '  New name ', onsave, onclose });
    expect(document.activeElement).toBe(root.querySelector('input'));
    root.querySelector('input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    flushSync();
    expect(onsave).toHaveBeenCalledWith('New name');
    expect(onclose).toHaveBeenCalledOnce();
    expect(root.querySelector('input')).toBe(null);
  });
});

describe('IdleDialog', () => {
  it('asks with the idle minutes and reports the choice', () => {
    setLanguage('en');
    const onchoose = vi.fn();
    const root = show(IdleDialog, { open: true, idleMinutes: 12, onchoose });
    expect(root.querySelector('p')?.textContent).toBe('The timer is running but you were inactive for 12 min. What should we do?');
    expect(buttons(root)).toEqual(['Trim', 'Keep', 'Delete']);
    root.querySelectorAll('button')[0].click();
    flushSync();
    expect(onchoose).toHaveBeenCalledWith('cut');
    expect(root.querySelector('p')).toBe(null);
  });
});

describe('SuggestInput', () => {
  it('opens on the first ArrowDown and highlights on the second; Enter chooses', () => {
    const onselect = vi.fn();
    const root = show(SuggestInput, { items: ['Review', 'Code review'], value: 'rev', onselect });
    const input = root.querySelector('input')!;
    const key = (k: string) => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
      flushSync();
    };
    key('ArrowDown');
    expect([...root.querySelectorAll('li')].map((li) => li.textContent?.trim())).toEqual(['Review', 'Code review']);
    expect(root.querySelector('[aria-selected="true"]')).toBe(null);
    key('ArrowDown');
    expect(root.querySelector('[aria-selected="true"]')?.textContent?.trim()).toBe('Review');
    key('Enter');
    expect(onselect).toHaveBeenCalledWith('Review');
    expect(input.value).toBe('Review');
    expect(root.querySelector('li')).toBe(null);
  });
});
