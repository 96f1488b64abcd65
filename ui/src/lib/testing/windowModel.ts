// Test support: an in-memory main window with monitors, recording what the view-state code asks of it.
import type { Monitor, WindowOps } from '../shell/shell';

export class WindowModel implements WindowOps {
  scale = 1;
  maximized = false;
  width = 1024;
  height = 720;
  x = 100;
  y = 100;
  monitors: Monitor[] = [{ position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } }];
  log: string[] = [];
  moved: (() => void)[] = [];
  resized: (() => void)[] = [];

  async scaleFactor() {
    return this.scale;
  }
  async isMaximized() {
    return this.maximized;
  }
  async maximize() {
    this.log.push('maximize');
    this.maximized = true;
  }
  async innerSize() {
    return { width: this.width, height: this.height };
  }
  async outerPosition() {
    return { x: this.x, y: this.y };
  }
  async setInnerSize(width: number, height: number) {
    this.log.push(`size ${width}x${height}`);
    this.width = width;
    this.height = height;
  }
  async setOuterPosition(x: number, y: number) {
    this.log.push(`position ${x},${y}`);
    this.x = x;
    this.y = y;
  }
  async availableMonitors() {
    return this.monitors;
  }
  async setTheme(theme: 'dark' | 'light') {
    this.log.push(`theme ${theme}`);
  }
  async onMoved(handler: () => void) {
    this.moved.push(handler);
    return () => {};
  }
  async onResized(handler: () => void) {
    this.resized.push(handler);
    return () => {};
  }
}
