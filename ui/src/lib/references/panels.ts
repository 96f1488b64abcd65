// The reference selector's panels: what a click on a panel's button does.

export type PanelClick = 'open' | 'close' | 'keep';

/**
 * A click toggles the button's panel, except right after the hover opened it: the pointer is still on
 * the button, and closing now would make the panel flash and vanish under the user's click.
 */
export function panelClick<P extends string>(open: P | null, clicked: P, openedByHover: P | null): PanelClick {
  if (open !== clicked) return 'open';
  return openedByHover === clicked ? 'keep' : 'close';
}
