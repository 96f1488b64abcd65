// The one floating hint of the whole page, attached to elements as the `use:tooltip` action.

export type TooltipValue = string | { text: string; cursor?: boolean } | null | undefined;

export const TOOLTIP_DELAY_MS = 120;
const EDGE = 4;

const STYLE_ID = 'th-tooltip-style';
const STYLE = `.th-tooltip{position:fixed;z-index:200;display:none;left:0;top:0;max-width:280px;padding:4px 8px;
border-radius:6px;font-size:11px;line-height:1.35;white-space:normal;pointer-events:none;
border:1px solid rgb(var(--c-slate-700,71 85 105));background:rgb(var(--c-slate-800,30 41 59));
color:rgb(var(--c-slate-100,241 245 249));box-shadow:0 4px 14px rgb(0 0 0 / .45)}`;

let element: HTMLDivElement | null = null;
let owner: HTMLElement | null = null;
let pending: ReturnType<typeof setTimeout> | null = null;

// A press leaves the pointer resting where it was while the page changes under it: a row turns into
// its editor, a button gives way to another. What appears there was not hovered on purpose, so no hint
// opens for it until the pointer really moves.
const SETTLE_DISTANCE_PX = 3;
// Focus that follows a press within this time came from the pointer, not the keyboard.
const PRESS_FOCUS_MS = 500;
let pressedAt: { x: number; y: number } | null = null;
let pressedTime = -Infinity;
let pressWatched = false;
// The leave of the anchor the pointer is in: a scroll or a resize ends its hint.
let entered: (() => void) | null = null;

function watchPresses(): void {
  if (pressWatched || typeof document === 'undefined') return;
  pressWatched = true;
  // One window listener for every anchor: one each made adding and removing the anchors quadratic,
  // some 20 s of a frozen page for the 36,000 bars of a chart over nine years of days.
  const leaveOnScroll = () => {
    entered?.();
    if (owner) hide();
  };
  window.addEventListener('scroll', leaveOnScroll, true);
  window.addEventListener('resize', leaveOnScroll);
  document.addEventListener(
    'pointerdown',
    (event) => {
      pressedAt = { x: event.clientX, y: event.clientY };
      pressedTime = Date.now();
      hide();
    },
    true,
  );
  // A page that changes under a resting pointer sends its anchor no leave: the next move anywhere
  // off the anchor ends the hint, and a modal dialog that opens ends it at once.
  document.addEventListener(
    'pointermove',
    (event) => {
      if (owner && shownNow() && !(event.target instanceof Node && owner.contains(event.target))) hide();
    },
    true,
  );
  if (typeof MutationObserver !== 'undefined' && document.body) {
    new MutationObserver(() => {
      if (owner && shownNow() && underModal(owner)) hide();
    }).observe(document.body, { childList: true, subtree: true });
  }
}

const shownNow = () => element !== null && element.style.display !== 'none';

/** True when a modal dialog is open that the anchor is not part of: the dialog covers it. */
export function underModal(node: Element): boolean {
  for (const modal of document.querySelectorAll('[aria-modal="true"]')) if (!modal.contains(node)) return true;
  return false;
}

/** False while the pointer still rests where it was last pressed; a real move ends that. */
export function hoverIntended(event: { clientX: number; clientY: number }): boolean {
  if (!pressedAt) return true;
  if (Math.hypot(event.clientX - pressedAt.x, event.clientY - pressedAt.y) < SETTLE_DISTANCE_PX) return false;
  pressedAt = null;
  return true;
}

/** Forgets the last press; for tests. */
export function resetHoverIntent(): void {
  pressedAt = null;
  pressedTime = -Infinity;
}

function tooltipElement(): HTMLDivElement {
  if (!document.getElementById(STYLE_ID)) {
    const style = document.createElement('style');
    style.id = STYLE_ID;
    style.textContent = STYLE;
    document.head.appendChild(style);
  }
  // Made again when something removed it from the page.
  if (!element || !element.isConnected) {
    element = document.createElement('div');
    element.className = 'th-tooltip';
    element.setAttribute('role', 'tooltip');
    document.body.appendChild(element);
  }
  return element;
}

type Anchor = { x: number; preferredTop: number; alternativeTop: number };

/** Centred on the anchor, kept 4 px inside the window, above when it fits there, else below. */
export function placeTooltip(size: { w: number; h: number }, anchor: Anchor, windowWidth: number): { left: number; top: number } {
  let left = anchor.x - size.w / 2;
  left = Math.min(left, windowWidth - size.w - EDGE);
  left = Math.max(left, EDGE);
  const top = anchor.preferredTop >= EDGE ? anchor.preferredTop : anchor.alternativeTop;
  return { left: Math.round(left), top: Math.round(top) };
}

function textOf(value: TooltipValue): string {
  if (!value) return '';
  return typeof value === 'string' ? value : value.text ?? '';
}

function hide(): void {
  if (pending) clearTimeout(pending);
  pending = null;
  if (element) element.style.display = 'none';
}

export function tooltip(node: HTMLElement, initial: TooltipValue) {
  watchPresses();
  let value = initial;
  let pointer = { x: 0, y: 0 };
  // Entered while the pointer rested after a press: shown on the first real move instead.
  let enteredUnsettled = false;
  const cursorMode = () => typeof value === 'object' && value !== null && !!value.cursor;
  const visibleHere = () => owner === node && element !== null && element.style.display !== 'none';

  const place = () => {
    const tip = tooltipElement();
    tip.style.visibility = 'hidden';
    tip.style.display = 'block';
    const { width: w, height: h } = tip.getBoundingClientRect();
    let anchor: Anchor;
    if (cursorMode()) {
      anchor = { x: pointer.x, preferredTop: pointer.y - h - 12, alternativeTop: pointer.y + 12 };
    } else {
      const box = node.getBoundingClientRect();
      anchor = { x: box.left + box.width / 2, preferredTop: box.top - h - 6, alternativeTop: box.bottom + 6 };
    }
    const { left, top } = placeTooltip({ w, h }, anchor, window.innerWidth);
    tip.style.left = `${left}px`;
    tip.style.top = `${top}px`;
    tip.style.visibility = 'visible';
  };

  const show = () => {
    if (textOf(value) === '') return;
    if (pending) clearTimeout(pending);
    owner = node;
    pending = setTimeout(() => {
      pending = null;
      // An anchor taken off the page while waiting gets no hint.
      if (owner !== node || textOf(value) === '' || !node.isConnected || underModal(node)) return;
      tooltipElement().textContent = textOf(value);
      place();
    }, TOOLTIP_DELAY_MS);
  };

  const leave = () => {
    enteredUnsettled = false;
    if (entered === leave) entered = null;
    if (owner === node) hide();
  };
  const enter = (event: PointerEvent) => {
    entered = leave;
    pointer = { x: event.clientX, y: event.clientY };
    enteredUnsettled = !hoverIntended(event);
    if (!enteredUnsettled) show();
  };
  // Keyboard focus shows the hint; the focus a click gives does not bring back what the click closed.
  const focus = () => {
    if (Date.now() - pressedTime >= PRESS_FOCUS_MS) show();
  };
  const move = (event: PointerEvent) => {
    pointer = { x: event.clientX, y: event.clientY };
    if (enteredUnsettled && hoverIntended(event)) {
      enteredUnsettled = false;
      show();
    }
    if (cursorMode() && visibleHere()) place();
  };

  node.addEventListener('pointerenter', enter);
  node.addEventListener('pointermove', move);
  node.addEventListener('pointerleave', leave);
  node.addEventListener('pointerdown', leave);
  node.addEventListener('focus', focus);
  node.addEventListener('blur', leave);

  return {
    update(next: TooltipValue) {
      value = next;
      if (!visibleHere()) return;
      if (textOf(value) === '') hide();
      else {
        tooltipElement().textContent = textOf(value);
        place();
      }
    },
    destroy() {
      node.removeEventListener('pointerenter', enter);
      node.removeEventListener('pointermove', move);
      node.removeEventListener('pointerleave', leave);
      node.removeEventListener('pointerdown', leave);
      node.removeEventListener('focus', focus);
      node.removeEventListener('blur', leave);
      if (entered === leave) entered = null;
      if (owner === node) {
        hide();
        owner = null;
      }
    },
  };
}
