// @vitest-environment jsdom
// The debounced effect: one run after the last change, none while not due, none after its owner is gone.
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { effectRoot, reactive } from '../testing/reactive.svelte';
import { debouncedEffect } from './debounced.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setUp() {
  const state = reactive({ value: 0, ready: true });
  const runs: number[] = [];
  let handle: { cancel: () => void } | null = null;
  const stop = effectRoot(() => {
    handle = debouncedEffect(
      100,
      () => {
        void state.value;
        return state.ready;
      },
      () => runs.push(state.value),
    );
  });
  flushSync();
  const change = (next: Partial<typeof state>) => {
    Object.assign(state, next);
    flushSync();
  };
  return { runs, change, stop, cancel: () => handle!.cancel() };
}

describe('debouncedEffect', () => {
  it('runs once, a delay after the last of a burst of changes, with the last value', () => {
    const { runs, change } = setUp();
    vi.advanceTimersByTime(100);
    expect(runs).toEqual([0]);
    for (const value of [1, 2, 3]) {
      change({ value });
      vi.advanceTimersByTime(60);
    }
    expect(runs).toEqual([0]);
    vi.advanceTimersByTime(40);
    expect(runs).toEqual([0, 3]);
  });

  type Case = { name: string; act: (t: ReturnType<typeof setUp>) => void };
  const cases: Case[] = [
    { name: 'a change that makes it not due', act: (t) => t.change({ value: 1, ready: false }) },
    { name: 'the end of its owner', act: (t) => t.stop() },
    { name: 'a cancel by the caller', act: (t) => t.cancel() },
  ];
  it.each(cases)('drops the waiting run on $name', ({ act }) => {
    const fixture = setUp();
    act(fixture);
    vi.advanceTimersByTime(500);
    expect(fixture.runs).toEqual([]);
  });
});
