// Window geometry: restoring size, position and maximised state, and what is recorded as the window changes.
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { WindowModel } from '../testing/windowModel';
import { windowGeometry, windowMaximized } from './state';
import { captureWindowGeometry, clampToMonitors, ensureMinWindowSize, restoreWindow, useMainWindow, watchWindow } from './windowGeometry';

let win: WindowModel;

beforeEach(() => {
  win = new WindowModel();
  useMainWindow(win);
  windowGeometry.set(null);
  windowMaximized.set(false);
});

describe('restoreWindow', () => {
  const sizes: { name: string; scale: number; saved: [number, number]; want: string }[] = [
    { name: 'too narrow at scale 1', scale: 1, saved: [300, 800], want: 'size 600x800' },
    { name: 'too small at scale 2', scale: 2, saved: [700, 700], want: 'size 1200x1100' },
    { name: 'large enough', scale: 1, saved: [1280.4, 900], want: 'size 1280x900' },
    { name: 'exactly the minimum at scale 1.5', scale: 1.5, saved: [600, 599], want: 'size 600x825' },
  ];
  for (const c of sizes) {
    it(`sizes a window saved ${c.name}`, async () => {
      win.scale = c.scale;
      await restoreWindow({ window_w: c.saved[0], window_h: c.saved[1] });
      expect(win.log).toEqual([c.want]);
    });
  }

  it('applies size and position before maximising, keeping the normal geometry', async () => {
    await restoreWindow({ window_x: 50, window_y: 60, window_w: 900, window_h: 700, window_maximized: true });
    expect(win.log).toEqual(['size 900x700', 'position 50,60', 'maximize']);
    expect(get(windowGeometry)).toEqual({ x: 100, y: 100, w: 900, h: 700 });
    expect(get(windowMaximized)).toBe(true);
  });

  it('moves a window saved on no monitor near the first one', async () => {
    win.monitors = [
      { position: { x: 1920, y: 0 }, size: { width: 1280, height: 1024 } },
      { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } },
    ];
    await restoreWindow({ window_x: 5000, window_y: 5000 });
    expect(win.log).toEqual(['position 1960,40']);
  });
});

describe('clampToMonitors', () => {
  const cases: { name: string; at: [number, number]; want: [number, number] }[] = [
    { name: 'inside', at: [100, 100], want: [100, 100] },
    { name: '5 px left of the left edge', at: [-5, 100], want: [-5, 100] },
    { name: '9 px left of the left edge', at: [-9, 100], want: [40, 40] },
    { name: 'less than 40 px from the right edge', at: [1881, 100], want: [40, 40] },
    { name: 'below the bottom', at: [100, 1041], want: [40, 40] },
  ];
  for (const c of cases) {
    it(c.name, async () => expect(await clampToMonitors(c.at[0], c.at[1], win)).toEqual({ x: c.want[0], y: c.want[1] }));
  }

  it('leaves the position alone without monitors or when they cannot be read', async () => {
    win.monitors = [];
    expect(await clampToMonitors(9999, 9999, win)).toEqual({ x: 9999, y: 9999 });
    win.availableMonitors = () => Promise.reject(new Error('no display'));
    expect(await clampToMonitors(9999, 9999, win)).toEqual({ x: 9999, y: 9999 });
  });
});

describe('recording', () => {
  it('keeps the last normal geometry while maximised', async () => {
    await captureWindowGeometry();
    expect(get(windowGeometry)).toEqual({ x: 100, y: 100, w: 1024, h: 720 });
    win.maximized = true;
    win.width = 1920;
    await captureWindowGeometry();
    expect(get(windowMaximized)).toBe(true);
    expect(get(windowGeometry)).toEqual({ x: 100, y: 100, w: 1024, h: 720 });
  });

  it('does not record a window below 400 logical pixels, and enlarges it', async () => {
    win.scale = 2;
    win.width = 790;
    await captureWindowGeometry();
    expect(get(windowGeometry)).toBe(null);
    await ensureMinWindowSize();
    expect(win.log).toEqual(['size 1200x1100']);
    expect(get(windowGeometry)).toEqual({ x: 100, y: 100, w: 1200, h: 1100 });
  });

  it('leaves a maximised window as it is', async () => {
    win.maximized = true;
    win.width = 100;
    await ensureMinWindowSize();
    expect(win.log).toEqual([]);
  });

  it('watches moves and resizes once per page', async () => {
    await watchWindow();
    await watchWindow();
    expect(win.moved).toHaveLength(1);
    expect(win.resized).toHaveLength(1);
    win.x = 300;
    win.moved[0]();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(get(windowGeometry)?.x).toBe(300);
  });
});
