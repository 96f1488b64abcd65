// An effect that waits for a pause: the work runs once, `delayMs` after the last change of what `due`
// reads. Called while a component is set up; its end cancels a run still waiting.

/**
 * `due` reads what the work depends on and says whether it should run at all; a change that makes it
 * false cancels the waiting run. `cancel` drops a waiting run (for a caller that has just done the work).
 */
export function debouncedEffect(delayMs: number, due: () => boolean, run: () => void): { cancel: () => void } {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  $effect(() => {
    if (!due()) return;
    timer = setTimeout(() => {
      timer = null;
      run();
    }, delayMs);
    return cancel;
  });
  return { cancel };
}
