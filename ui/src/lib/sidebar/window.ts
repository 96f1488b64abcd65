// The window's side of folding the sidebar: its least size and its width follow the panel.
// Every failure leaves the window as it was; outside the desktop nothing happens.
import { get } from 'svelte/store';
import { isDesktop } from '../api/bridge';
import { shellCall } from '../shell/shell';
import { sidebarCollapsed, sidebarWidth } from '../stores/state';
import { MIN_WINDOW_HEIGHT, minWindowWidth, RAIL_WIDTH, UNMAXIMIZE_PAUSE_MS, widenWindow } from './sidebar';

const win = (cmd: string, args: Record<string, unknown> = {}) => shellCall(`plugin:window|${cmd}`, { label: 'main', ...args });

export async function setMinSize(collapsed: boolean) {
  if (!isDesktop) return;
  // Without the limit the window can be made narrower than the panel; nothing else changes.
  await win('set_size_constraints', { minWidth: minWindowWidth(collapsed, get(sidebarWidth)), minHeight: MIN_WINDOW_HEIGHT }).catch(() => {});
}

async function changeWindowWidth(delta: number) {
  if (!isDesktop || delta === 0) return;
  try {
    const inner = (await win('inner_size')) as { width: number; height: number };
    const scale = (await win('scale_factor')) as number;
    const outer = (await win('outer_position')) as { x: number; y: number };
    // Unknown monitors: the window grows in place.
    const monitors = await (win('available_monitors') as Promise<{ position: { x: number; y: number }; size: { width: number; height: number } }[]>).catch(() => null);
    const next = widenWindow({
      innerWidth: inner.width,
      scale,
      outerX: outer.x,
      outerY: outer.y,
      delta,
      minWidth: minWindowWidth(get(sidebarCollapsed), get(sidebarWidth)),
      monitors: monitors?.map((m) => ({ x: m.position.x, y: m.position.y, width: m.size.width, height: m.size.height })) ?? null,
    });
    await win('set_position', { value: { type: 'Physical', x: next.x, y: outer.y } });
    await win('set_size', { value: { type: 'Logical', width: next.width, height: inner.height / scale } });
  } catch {
    // Unchanged window.
  }
}

/** Folds the panel to its rail or opens it again; the window gives up or takes the panel's width. */
export async function foldSidebar() {
  const folding = !get(sidebarCollapsed);
  sidebarCollapsed.set(folding);
  const change = get(sidebarWidth) - RAIL_WIDTH;
  if (folding) {
    // A window whose state cannot be read or changed is resized as it stands.
    if (isDesktop && (await win('is_maximized').catch(() => false)) === true) {
      // Likewise.
      await win('unmaximize').catch(() => {});
      await new Promise((resolve) => setTimeout(resolve, UNMAXIMIZE_PAUSE_MS));
    }
    await setMinSize(true);
    await changeWindowWidth(-change);
  } else {
    await changeWindowWidth(change);
    await setMinSize(false);
  }
}
