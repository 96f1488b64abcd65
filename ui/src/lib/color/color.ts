// Colour texts, RGB/HSV conversions, the fill contrast rule, the picker's presets, storage and placement.
import { contrastRatio } from '../theme/theme';

// The label on a light fill.
const DARK_LABEL = '#0f172a';

export const DEFAULT_COLOR = '#2563eb';
export const DEFAULT_LAST_COLOR = '#0f172a';
export const NEUTRAL_DOT = '#64748b';
export const LAST_COLOR_KEY = 'th.colorPicker.last';
export const POSITION_KEY_PREFIX = 'th.colorPicker.pos.';

export const PRESET_COLORS = [
  '#ef4444', '#f97316', '#f59e0b', '#eab308', '#84cc16', '#22c55e', '#10b981', '#14b8a6',
  '#06b6d4', '#3b82f6', '#6366f1', '#8b5cf6', '#a855f7', '#ec4899', '#64748b', '#0f172a',
] as const;

/** Three or six hexadecimal digits, "#" optional, blanks around ignored; null for anything else. */
export function parseColor(text: string | null | undefined): string | null {
  const match = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec((text ?? '').trim());
  if (!match) return null;
  const digits = match[1].toLowerCase();
  const full = digits.length === 3 ? [...digits].map((d) => d + d).join('') : digits;
  return `#${full}`;
}

export type Rgb = { r: number; g: number; b: number };
export type Hsv = { h: number; s: number; v: number };

export function hexToRgb(color: string): Rgb {
  const hex = parseColor(color) ?? '#000000';
  return {
    r: parseInt(hex.slice(1, 3), 16),
    g: parseInt(hex.slice(3, 5), 16),
    b: parseInt(hex.slice(5, 7), 16),
  };
}

export function rgbToHsv({ r, g, b }: Rgb): Hsv {
  const [rn, gn, bn] = [r / 255, g / 255, b / 255];
  const max = Math.max(rn, gn, bn);
  const min = Math.min(rn, gn, bn);
  const d = max - min;
  let h = 0;
  if (d !== 0) {
    // JavaScript's % keeps the sign of the dividend, as the rule wants.
    if (max === rn) h = (((gn - bn) / d) % 6) * 60;
    else if (max === gn) h = ((bn - rn) / d + 2) * 60;
    else h = ((rn - gn) / d + 4) * 60;
    if (h < 0) h += 360;
  }
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

export function hsvToRgb({ h, s, v }: Hsv): Rgb {
  const c = v * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = v - c;
  const [r, g, b] =
    h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x] : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
  const channel = (value: number) => Math.min(255, Math.max(0, Math.round((value + m) * 255)));
  return { r: channel(r), g: channel(g), b: channel(b) };
}

export function rgbToHex({ r, g, b }: Rgb): string {
  return `#${[r, g, b].map((n) => n.toString(16).padStart(2, '0')).join('')}`;
}

export const hsvToHex = (hsv: Hsv) => rgbToHex(hsvToRgb(hsv));
export const hexToHsv = (color: string) => rgbToHsv(hexToRgb(color));

/** Text colour on a fill: dark or white, whichever stands out more; white for texts that are not colours. */
export function contrastColor(fill: string | null | undefined): string {
  const match = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(fill ?? '');
  if (!match) return '#ffffff';
  const { r, g, b } = hexToRgb(match[1]);
  const fillText = rgbToHex({ r, g, b });
  // By contrast, not brightness: an orange or green the brightness rule gives white reads at 2–3:1 there.
  return contrastRatio(DARK_LABEL, fillText) > contrastRatio('#ffffff', fillText) ? DARK_LABEL : '#ffffff';
}

// Storage: the web view's local storage, shared by every picker; failures fall back to the defaults.

export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem'>;

function pageStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readLastColor(storage: KeyValueStorage | null = pageStorage()): string {
  try {
    return storage?.getItem(LAST_COLOR_KEY) || DEFAULT_LAST_COLOR;
  } catch {
    return DEFAULT_LAST_COLOR;
  }
}

export function writeLastColor(color: string, storage: KeyValueStorage | null = pageStorage()): void {
  try {
    storage?.setItem(LAST_COLOR_KEY, color);
  } catch {
    // The colour stays in the picker's state.
  }
}

export type Position = { left: number; top: number };

export function readPosition(ctx: string, storage: KeyValueStorage | null = pageStorage()): Position | null {
  try {
    const text = storage?.getItem(POSITION_KEY_PREFIX + ctx);
    if (!text) return null;
    const parsed = JSON.parse(text) as unknown;
    if (!parsed || typeof parsed !== 'object') return null;
    const { left, top } = parsed as Record<string, unknown>;
    return typeof left === 'number' && typeof top === 'number' && Number.isFinite(left) && Number.isFinite(top)
      ? { left, top }
      : null;
  } catch {
    return null;
  }
}

export function writePosition(ctx: string, position: Position, storage: KeyValueStorage | null = pageStorage()): void {
  try {
    storage?.setItem(POSITION_KEY_PREFIX + ctx, JSON.stringify({ left: position.left, top: position.top }));
  } catch {
    // The panel simply opens at its default place next time.
  }
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

export type Size = { width: number; height: number };
export const UNMEASURED_PANEL: Size = { width: 240, height: 320 };
const MARGIN = 8;

/** Keeps a panel 8 px inside the viewport. */
export function clampPanel(position: Position, panel: Size, viewport: Size): Position {
  return {
    left: clamp(position.left, MARGIN, Math.max(MARGIN, viewport.width - panel.width - MARGIN)),
    top: clamp(position.top, MARGIN, Math.max(MARGIN, viewport.height - panel.height - MARGIN)),
  };
}

/** The stored place, else left of the enclosing popover or dialog (or the trigger), at the trigger's height. */
export function placePanel(
  stored: Position | null,
  trigger: { left: number; top: number },
  container: { left: number } | null,
  panel: Size,
  viewport: Size,
): Position {
  if (stored) return clampPanel(stored, panel, viewport);
  const anchorLeft = container ? container.left : trigger.left;
  return clampPanel({ left: anchorLeft - panel.width - MARGIN, top: trigger.top }, panel, viewport);
}

/** While dragging the panel stays wholly inside the viewport. */
export function dragPanel(pointer: { x: number; y: number }, offset: { x: number; y: number }, panel: Size, viewport: Size): Position {
  return {
    left: clamp(pointer.x - offset.x, 0, Math.max(0, viewport.width - panel.width)),
    top: clamp(pointer.y - offset.y, 0, Math.max(0, viewport.height - panel.height)),
  };
}

// The magnifier of the Windows build's screen pick.
export const MAGNIFIER_SIDE = 21;
export const MAGNIFIER_BYTES = MAGNIFIER_SIDE * MAGNIFIER_SIDE * 4;
export const MAGNIFIER_ZOOM = 5;

/** Only a full 21 × 21 RGBA answer is drawn; anything shorter leaves the canvas as it was. */
export function magnifierPixels(answer: unknown): Uint8ClampedArray<ArrayBuffer> | null {
  if (!Array.isArray(answer) || answer.length < MAGNIFIER_BYTES) return null;
  return new Uint8ClampedArray(answer.slice(0, MAGNIFIER_BYTES) as number[]);
}
