// The start-up benchmark's mark: the first settled screen, told to the shell once it is painted.
import { findBridge } from '../api/bridge';

let reported = false;

/**
 * Reports `screen` once per page life, after the frame that shows it has been painted: the first
 * animation frame runs before that paint, the second only after it. The shell offers `firstScreen`
 * only when asked to measure start-up; otherwise this does nothing.
 */
export function reportFirstScreen(screen: 'wizard' | 'login' | 'timer'): void {
  if (reported) return;
  reported = true;
  const bridge = findBridge();
  if (!bridge?.firstScreen || typeof requestAnimationFrame !== 'function') return;
  const report = bridge.firstScreen;
  requestAnimationFrame(() => requestAnimationFrame(() => report(screen)));
}
