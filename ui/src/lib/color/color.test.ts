// Colour texts, conversions, contrast and the picker panel's placement and storage.
import { describe, expect, it } from 'vitest';
import { clampPanel, contrastColor, hexToHsv, hsvToHex, magnifierPixels, parseColor, placePanel, readLastColor, readPosition, writeLastColor, type KeyValueStorage } from './color';

function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return { data, getItem: (k) => data[k] ?? null, setItem: (k, v) => void (data[k] = v) };
}
const broken: KeyValueStorage = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('denied');
  },
};

describe('colour texts', () => {
  it('accepts three or six digits with or without the hash', () => {
    const cases: [string, string | null][] = [
      ['ABC', '#aabbcc'],
      ['  #FF0000 ', '#ff0000'],
      ['2563eb', '#2563eb'],
      ['#12345', null],
      ['#ggg', null],
      ['', null],
    ];
    for (const [text, color] of cases) expect(parseColor(text), text).toBe(color);
  });

  it('converts red and black to HSV and back', () => {
    expect(hexToHsv('#ff0000')).toEqual({ h: 0, s: 1, v: 1 });
    expect(hexToHsv('#000000')).toEqual({ h: 0, s: 0, v: 0 });
    for (const color of ['#ff0000', '#000000', '#2563eb', '#64748b', '#ec4899']) expect(hsvToHex(hexToHsv(color))).toBe(color);
  });

  it('picks whichever of dark text and white stands out more on the fill', () => {
    const cases: [string | null, string][] = [
      // Mid tones the eye calls dark read better in dark: white is 2.8:1 on this orange, 2.3:1 on this green.
      ['#f97316', '#0f172a'],
      ['#22c55e', '#0f172a'],
      ['#e11d48', '#ffffff'],
      ['#ffffff', '#0f172a'],
      ['fde047', '#0f172a'],
      ['#2563eb', '#ffffff'],
      ['#fff', '#0f172a'],
      ['red', '#ffffff'],
      [null, '#ffffff'],
    ];
    for (const [fill, text] of cases) expect(contrastColor(fill), String(fill)).toBe(text);
  });
});

describe('panel placement', () => {
  const viewport = { width: 800, height: 600 };
  const panel = { width: 240, height: 320 };
  it('pulls a stored position beyond the viewport back to 8 px inside it', () => {
    expect(clampPanel({ left: 5000, top: -40 }, panel, viewport)).toEqual({ left: 552, top: 8 });
  });
  it('opens left of the enclosing dialog at the trigger height', () => {
    expect(placePanel(null, { left: 500, top: 100 }, { left: 400 }, panel, viewport)).toEqual({ left: 152, top: 100 });
    expect(placePanel(null, { left: 100, top: 100 }, null, panel, viewport)).toEqual({ left: 8, top: 100 });
  });
});

describe('storage', () => {
  it('keeps the last colour and positions, and falls back silently when storage fails', () => {
    const storage = memoryStorage({ 'th.colorPicker.pos.ref-edit': '{"left":10,"top":"x"}', 'th.colorPicker.pos.a': '{"left":1,"top":2}' });
    expect(readLastColor(storage)).toBe('#0f172a');
    writeLastColor('#22c55e', storage);
    expect(readLastColor(storage)).toBe('#22c55e');
    expect(readPosition('ref-edit', storage)).toBe(null);
    expect(readPosition('a', storage)).toEqual({ left: 1, top: 2 });
    expect(readLastColor(broken)).toBe('#0f172a');
    expect(() => writeLastColor('#fff', broken)).not.toThrow();
    expect(readPosition('a', broken)).toBe(null);
  });
});

describe('magnifier answer', () => {
  it('draws only a full 21 × 21 RGBA answer', () => {
    expect(magnifierPixels('')).toBe(null);
    expect(magnifierPixels(new Array(1763).fill(0))).toBe(null);
    expect(magnifierPixels(new Array(1764).fill(255))?.length).toBe(1764);
  });
});
