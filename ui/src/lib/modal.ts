// The one focus rule of every modal (the dialog frame, the settings, the first-run wizard): it takes the
// focus on opening, on its first field; Tab and Shift+Tab stay inside; a focus put outside comes back;
// on closing the focus goes back to what had it before. Only the newest open modal holds the focus and
// answers Escape.
import { tick } from 'svelte';

// The open modals, newest last.
const stack: HTMLElement[] = [];

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]';
// What a person types into or chooses from, in the order a first field is looked for.
const FIELD = 'input:not([type="hidden"]), textarea, select, [role="combobox"], [aria-haspopup="listbox"]';

const shown = (el: HTMLElement) => (typeof el.checkVisibility === 'function' ? el.checkVisibility({ visibilityProperty: true }) : true);
const usable = (el: HTMLElement) => !(el as HTMLButtonElement).disabled && el.tabIndex >= 0 && shown(el);

/** What Tab walks in `box`, in document order. */
export function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(usable);
}

/**
 * Puts the focus where a person starts in `box`: on what it marks with `data-th-autofocus`, else on its
 * first field, else on the box itself (which must then take the focus, as `tabindex="-1"` lets it).
 */
export function focusFirst(box: HTMLElement): void {
  const marked = [...box.querySelectorAll<HTMLElement>('[data-th-autofocus]')].find(usable);
  const field = marked ?? [...box.querySelectorAll<HTMLElement>(FIELD)].find(usable);
  (field ?? box).focus();
}

/** True while `box` is the newest open modal. */
export const isTopmost = (box: HTMLElement) => stack[stack.length - 1] === box;

export type ModalOptions = {
  /** Escape closes it; left out (or null) while Escape must not. */
  onescape?: (() => void) | null;
};

/** The rule as an action: `<div role="dialog" aria-modal="true" tabindex="-1" use:modal={{ onescape }}>`. */
export function modal(box: HTMLElement, options: ModalOptions = {}) {
  let current = options;
  const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
  // Where the focus was last inside: a focus that strayed comes back there.
  let last: HTMLElement | null = null;
  stack.push(box);

  function onKey(event: KeyboardEvent) {
    if (!isTopmost(box) || event.defaultPrevented) return;
    if (event.key === 'Escape') {
      if (!current.onescape) return;
      event.preventDefault();
      current.onescape();
    } else if (event.key === 'Tab') {
      const list = focusables(box);
      if (list.length === 0) {
        event.preventDefault();
        box.focus();
        return;
      }
      const first = list[0];
      const end = list[list.length - 1];
      const at = document.activeElement;
      if (event.shiftKey && (at === first || at === box || !box.contains(at))) {
        event.preventDefault();
        end.focus();
      } else if (!event.shiftKey && (at === end || !box.contains(at))) {
        event.preventDefault();
        first.focus();
      }
    }
  }

  // Focus that lands outside (a click through, a script, a closing menu) comes back, unless a modal box
  // of its own (not one this modal sits in) took it.
  function onFocusIn(event: FocusEvent) {
    const target = event.target as HTMLElement | null;
    if (target && box.contains(target)) {
      last = target;
      return;
    }
    if (!isTopmost(box) || !target) return;
    const other = target.closest?.('[aria-modal="true"]');
    if (other && !other.contains(box)) return;
    (last?.isConnected && box.contains(last) ? last : box).focus();
  }

  window.addEventListener('keydown', onKey);
  document.addEventListener('focusin', onFocusIn);
  // A modal that puts the focus on a field of its own does so as it mounts; the others get it here.
  void tick().then(() => {
    if (isTopmost(box) && box.isConnected && !box.contains(document.activeElement)) focusFirst(box);
  });

  return {
    update(next: ModalOptions = {}) {
      current = next;
    },
    destroy() {
      const at = stack.indexOf(box);
      if (at >= 0) stack.splice(at, 1);
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('focusin', onFocusIn);
      const focusLost = !document.activeElement || document.activeElement === document.body || box.contains(document.activeElement);
      if (opener?.isConnected && focusLost) opener.focus();
    },
  };
}
