// The main window's size, position and maximised state: restored at sign-in, recorded as it changes.
import { isDesktop } from '../api/bridge';
import { shellWindow, type WindowOps } from '../shell/shell';
import { windowGeometry, windowMaximized } from './state';

export const MIN_LOGICAL_SIZE = 400;
export const DEFAULT_LOGICAL_WIDTH = 600;
export const DEFAULT_LOGICAL_HEIGHT = 550;

let mainWindowOps: WindowOps | null = isDesktop ? shellWindow('main') : null;

export function mainWindow(): WindowOps | null {
  return mainWindowOps;
}

/** Tests drive these rules against a window model of their own. */
export function useMainWindow(ops: WindowOps | null): void {
  mainWindowOps = ops;
  watching = false;
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** A position that lies on no monitor comes back 40 px inside the first one. */
export async function clampToMonitors(x: number, y: number, win: WindowOps): Promise<{ x: number; y: number }> {
  try {
    const monitors = await win.availableMonitors();
    if (!monitors || monitors.length === 0) return { x, y };
    const onSome = monitors.some(
      ({ position: m, size: s }) => m.x - 8 <= x && x < m.x + s.width - 40 && m.y - 8 <= y && y < m.y + s.height - 40,
    );
    if (onSome) return { x, y };
    return { x: monitors[0].position.x + 40, y: monitors[0].position.y + 40 };
  } catch {
    return { x, y };
  }
}

export async function captureWindowGeometry(win: WindowOps | null = mainWindowOps): Promise<void> {
  if (!win) return;
  try {
    const maximized = await win.isMaximized();
    windowMaximized.set(maximized);
    // While maximised the last normal geometry is kept, so un-maximising returns to it.
    if (maximized) return;
    const [position, size, scale] = await Promise.all([win.outerPosition(), win.innerSize(), win.scaleFactor()]);
    const minimum = MIN_LOGICAL_SIZE * scale;
    if (size.width < minimum || size.height < minimum) return;
    windowGeometry.set({ x: position.x, y: position.y, w: size.width, h: size.height });
  } catch {
    // A window that cannot be read leaves the recorded geometry as it was.
  }
}

/**
 * Size and position first, then maximise: the window keeps the normal geometry underneath,
 * so un-maximising after a restart returns to it.
 */
export async function restoreWindow(raw: Record<string, unknown>, win: WindowOps | null = mainWindowOps): Promise<void> {
  if (!win) return;
  try {
    const { window_w: w, window_h: h, window_x: x, window_y: y } = raw;
    if (isNumber(w) && isNumber(h)) {
      const scale = await win.scaleFactor();
      const minimum = MIN_LOGICAL_SIZE * scale;
      const width = w >= minimum ? w : DEFAULT_LOGICAL_WIDTH * scale;
      const height = h >= minimum ? h : DEFAULT_LOGICAL_HEIGHT * scale;
      await win.setInnerSize(Math.round(width), Math.round(height));
      await captureWindowGeometry(win);
    }
    if (isNumber(x) && isNumber(y)) {
      const place = await clampToMonitors(x, y, win);
      await win.setOuterPosition(Math.round(place.x), Math.round(place.y));
    }
    if (raw.window_maximized) {
      await win.maximize();
      windowMaximized.set(true);
    }
  } catch {
    // The window stays where the shell put it.
  }
}

export async function ensureMinWindowSize(win: WindowOps | null = mainWindowOps): Promise<void> {
  if (!win) return;
  try {
    if (await win.isMaximized()) return;
    const [size, scale] = await Promise.all([win.innerSize(), win.scaleFactor()]);
    const minimum = MIN_LOGICAL_SIZE * scale;
    if (size.width < minimum || size.height < minimum) {
      await win.setInnerSize(Math.round(DEFAULT_LOGICAL_WIDTH * scale), Math.round(DEFAULT_LOGICAL_HEIGHT * scale));
      await captureWindowGeometry(win);
    }
  } catch {
    // Nothing to enlarge when the window cannot be read.
  }
}

let watching = false;

/** Once per page: record every move and resize, then enlarge a window left too small. */
export async function watchWindow(win: WindowOps | null = mainWindowOps): Promise<void> {
  if (!win || watching) return;
  watching = true;
  try {
    await win.onMoved(() => void captureWindowGeometry(win));
    await win.onResized(() => void captureWindowGeometry(win));
  } catch {
    // Without the events the geometry is still captured at the next restore.
  }
  await ensureMinWindowSize(win);
}
