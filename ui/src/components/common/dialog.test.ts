// @vitest-environment jsdom
// The frame every modal dialog is built on, mounted in a real DOM: its name, Escape, the backdrop,
// and a focus that stays inside while it is open and goes back to the opener when it closes.
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import Dialog from './Dialog.svelte';

const body = createRawSnippet(() => ({ render: () => '<div><input name="first" /><button type="button" name="middle">M</button></div>' }));
const footer = createRawSnippet(() => ({ render: () => '<button type="button" name="last">OK</button>' }));

let mounted: Record<string, unknown>[] = [];
afterEach(() => {
  for (const instance of mounted.splice(0)) unmount(instance);
  document.body.innerHTML = '';
});

const settle = async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

function show(props: Record<string, unknown> = {}) {
  const target = document.createElement('div');
  document.body.appendChild(target);
  const onclose = vi.fn();
  const instance = mount(Dialog as never, { target, props: { title: 'Rename', children: body, footer, onclose, ...props } });
  mounted.push(instance);
  flushSync();
  const box = target.querySelector<HTMLElement>('.th-modal-box')!;
  const named = (name: string) => target.querySelector<HTMLElement>(`[name="${name}"]`)!;
  return { target, box, named, onclose, instance };
}

const press = (key: string, init: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event;
};

describe('Dialog', () => {
  it('is a modal named by its heading, with the footer in the row of actions', () => {
    const { box } = show({ role: 'alertdialog', 'data-th-probe': '' });
    expect(box.getAttribute('role')).toBe('alertdialog');
    expect(box.getAttribute('aria-modal')).toBe('true');
    const heading = document.getElementById(box.getAttribute('aria-labelledby')!);
    expect(heading?.tagName).toBe('H2');
    expect(heading?.textContent).toBe('Rename');
    expect(box.querySelector('.th-modal-actions [name="last"]')).not.toBeNull();
    expect(box.hasAttribute('data-th-probe')).toBe(true);
  });

  it('closes on Escape unless told not to, and only the newest of two answers', () => {
    const first = show();
    press('Escape');
    expect(first.onclose).toHaveBeenCalledOnce();

    const second = show();
    press('Escape');
    expect(second.onclose).toHaveBeenCalledOnce();
    expect(first.onclose).toHaveBeenCalledOnce();

    const held = show({ closeOnEscape: false });
    press('Escape');
    expect(held.onclose).not.toHaveBeenCalled();
  });

  it('leaves an Escape that a control inside has taken', () => {
    const { named, onclose } = show();
    named('first').addEventListener('keydown', (event) => event.preventDefault());
    named('first').focus();
    press('Escape');
    expect(onclose).not.toHaveBeenCalled();
  });

  type Case = { name: string; closeOnBackdrop: boolean; downOnBackdrop: boolean; upOnBackdrop: boolean; closes: boolean };
  const cases: Case[] = [
    { name: 'a press on the backdrop closes', closeOnBackdrop: true, downOnBackdrop: true, upOnBackdrop: true, closes: true },
    { name: 'a drag out of the box does not', closeOnBackdrop: true, downOnBackdrop: false, upOnBackdrop: true, closes: false },
    { name: 'a press in the box does not', closeOnBackdrop: true, downOnBackdrop: false, upOnBackdrop: false, closes: false },
    { name: 'a dialog that keeps its backdrop ignores the press', closeOnBackdrop: false, downOnBackdrop: true, upOnBackdrop: true, closes: false },
  ];
  it.each(cases)('backdrop: $name', ({ closeOnBackdrop, downOnBackdrop, upOnBackdrop, closes }) => {
    const { target, box, onclose } = show({ closeOnBackdrop });
    const backdrop = target.querySelector<HTMLElement>('.th-modal-backdrop')!;
    (downOnBackdrop ? backdrop : box).dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    (upOnBackdrop ? backdrop : box).dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(onclose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it('takes the focus on its first field, keeps Tab inside and gives the focus back to the opener', async () => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    const { box, named, instance } = show();
    await settle();
    expect(document.activeElement).toBe(named('first'));

    named('last').focus();
    expect(press('Tab').defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(named('first'));
    expect(press('Tab', { shiftKey: true }).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(named('last'));
    named('first').focus();
    expect(press('Tab').defaultPrevented).toBe(false);

    // Focus put outside while it is open comes back to where it was inside.
    named('middle').focus();
    opener.focus();
    expect(document.activeElement).toBe(named('middle'));
    expect(box.contains(document.activeElement)).toBe(true);

    unmount(instance);
    mounted = mounted.filter((m) => m !== instance);
    expect(document.activeElement).toBe(opener);
  });

  it('takes the focus back from the modal box it sits in, but leaves it to another one', async () => {
    const outer = document.createElement('div');
    outer.setAttribute('aria-modal', 'true');
    outer.innerHTML = '<button type="button" name="behind">B</button>';
    const beside = document.createElement('div');
    beside.setAttribute('aria-modal', 'true');
    beside.innerHTML = '<button type="button" name="beside">S</button>';
    document.body.append(outer, beside);
    const target = document.createElement('div');
    outer.appendChild(target);
    const instance = mount(Dialog as never, { target, props: { title: 'Inner', children: body } });
    mounted.push(instance);
    flushSync();
    await settle();
    const box = target.querySelector<HTMLElement>('.th-modal-box')!;
    expect(document.activeElement?.getAttribute('name')).toBe('first');
    outer.querySelector<HTMLElement>('[name="behind"]')!.focus();
    expect(document.activeElement?.getAttribute('name')).toBe('first');
    expect(box.contains(document.activeElement)).toBe(true);
    beside.querySelector<HTMLElement>('[name="beside"]')!.focus();
    expect(document.activeElement?.getAttribute('name')).toBe('beside');
  });

  type FirstCase = { name: string; html: string; focused: string | null };
  const firstCases: FirstCase[] = [
    { name: 'a text field after buttons', html: '<button type="button" name="b">B</button><textarea name="f"></textarea>', focused: 'f' },
    { name: 'a disabled field is passed over', html: '<input name="off" disabled /><select name="f"></select>', focused: 'f' },
    { name: 'a list box is a field', html: '<button type="button" name="b">B</button><button type="button" name="f" aria-haspopup="listbox">L</button><input name="i" />', focused: 'f' },
    { name: 'a marked control wins over the fields', html: '<input name="i" /><button type="button" name="f" data-th-autofocus>A</button>', focused: 'f' },
    { name: 'no field: the box itself', html: '<button type="button" name="b">B</button>', focused: null },
  ];
  it.each(firstCases)('on opening: $name', async ({ html, focused }) => {
    const children = createRawSnippet(() => ({ render: () => `<div>${html}</div>` }));
    const { box } = show({ children, footer: undefined });
    await settle();
    if (focused === null) expect(document.activeElement).toBe(box);
    else expect(document.activeElement?.getAttribute('name')).toBe(focused);
  });

  it('leaves the focus on a field the dialog chose itself', async () => {
    const focusing = createRawSnippet(() => ({
      render: () => '<input name="own" />',
      // As a dialog's own effect does, once the box is in the page.
      setup: (node: Element) => queueMicrotask(() => (node as HTMLInputElement).focus()),
    }));
    const { named } = show({ children: focusing });
    await settle();
    expect(document.activeElement).toBe(named('own'));
  });
});
