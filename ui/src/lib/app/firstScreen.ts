// The first settled screen: the moment it is painted, and the start-up benchmark's mark of it.
import { findBridge } from '../api/bridge';

export type FirstScreen = 'wizard' | 'login' | 'timer';

/** How long work held for the first paint waits in a window that does not paint (a hidden one). */
export const FIRST_PAINT_WAIT_MS = 1500;

let shownScreen: FirstScreen | null = null;
let framesAsked = false;
// Armed by the start-up; work that asks for the first paint before that runs at once.
let held: { painted: Promise<void>; release: () => void; waited: boolean } | null = null;

function askFrames(): void {
  if (framesAsked || shownScreen === null) return;
  const report = findBridge()?.firstScreen;
  if (!report && !held?.waited) return;
  framesAsked = true;
  const screen = shownScreen;
  const painted = () => {
    held?.release();
    report?.(screen);
  };
  if (typeof requestAnimationFrame !== 'function') {
    painted();
    return;
  }
  // The first animation frame runs before the paint of the screen, the second only after it.
  requestAnimationFrame(() => requestAnimationFrame(painted));
}

/** From here on, `afterFirstPaint` holds its work until the first settled screen is painted. */
export function holdUntilFirstPaint(): void {
  if (held || framesAsked) return;
  let release = () => {};
  const painted = new Promise<void>((resolve) => {
    release = resolve;
  });
  held = { painted, release, waited: false };
}

/** Settles once the first screen is painted (at most FIRST_PAINT_WAIT_MS after the first ask), or at once outside start-up. */
export function afterFirstPaint(): Promise<void> {
  if (!held) return Promise.resolve();
  if (!held.waited) {
    held.waited = true;
    setTimeout(held.release, FIRST_PAINT_WAIT_MS);
    askFrames();
  }
  return held.painted;
}

/**
 * Marks `screen` as the first settled screen, once per page life. The shell offers `firstScreen`
 * only when asked to measure start-up; it then hears the screen's name once the frame showing it is
 * painted.
 */
export function reportFirstScreen(screen: FirstScreen): void {
  if (shownScreen !== null) return;
  shownScreen = screen;
  askFrames();
}
