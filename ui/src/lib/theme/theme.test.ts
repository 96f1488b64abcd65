// @vitest-environment jsdom
// Themes: presets, colour arithmetic, the custom derivation and the tokens written to the page root.
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  applyTheme,
  colourBrightness,
  contrastRatio,
  customThemeContrast,
  defaultCustomTheme,
  deriveCustomColours,
  labelOnFill,
  MIN_TEXT_CONTRAST,
  mixColour,
  parseColour,
  readableText,
  rgbToHex,
  STATUS_WASH,
  textBackdrops,
  themePresets,
} from './theme';

const root = document.documentElement;
const token = (name: string) => root.style.getPropertyValue(name);

beforeEach(() => {
  root.removeAttribute('style');
  root.removeAttribute('data-theme');
});

describe('presets', () => {
  it('are twenty, unique, slate first, ten dark then ten light', () => {
    expect(themePresets).toHaveLength(20);
    expect(new Set(themePresets.map((p) => p.id)).size).toBe(20);
    expect(themePresets[0].id).toBe('slate');
    expect(themePresets.map((p) => p.dark)).toEqual([...Array(10).fill(true), ...Array(10).fill(false)]);
  });

  it('hold eleven lower-case six-digit colours each', () => {
    for (const p of themePresets) {
      const colours = Object.values(p.colours);
      expect(colours, p.id).toHaveLength(11);
      for (const c of colours) expect(c, p.id).toMatch(/^#[0-9a-f]{6}$/);
    }
  });
});

describe('parseColour', () => {
  const cases: [string, [number, number, number]][] = [
    ['#020617', [2, 6, 23]],
    ['  #AABBCC ', [170, 187, 204]],
    ['#abc', [170, 187, 204]],
    ['ffffff', [255, 255, 255]],
    ['', [0, 0, 0]],
    ['red', [0, 0, 0]],
    ['#12345g', [0, 0, 0]],
  ];
  for (const [text, [r, g, b]] of cases) it(JSON.stringify(text), () => expect(parseColour(text)).toEqual({ r, g, b }));
});

describe('colour arithmetic', () => {
  it('mixes per channel with halves rounded up', () => {
    expect(mixColour('#000000', '#010101', 0.5)).toBe('#010101');
    expect(mixColour('#2563eb', '#000000', 0.22)).toBe('#1d4db7');
    expect(mixColour('#ffffff', '#000000', 0)).toBe('#ffffff');
    expect(mixColour('#ffffff', '#000000', 1)).toBe('#000000');
  });

  it('measures brightness on both sides of one half', () => {
    expect(colourBrightness('#808080')).toBeCloseTo(0.502, 3);
    expect(colourBrightness('#7f7f7f')).toBeCloseTo(0.498, 3);
  });

  it('derives the custom shades from the default anchors', () => {
    const colours = deriveCustomColours(defaultCustomTheme);
    expect([colours[800], colours[600], colours[400], colours[300], colours[200]]).toEqual([
      '#1d283b',
      '#4c5b70',
      '#abb5c2',
      '#cad1da',
      '#dfe4eb',
    ]);
    expect([colours[950], colours[900], colours[700], colours[500], colours[100], colours.brand]).toEqual([
      '#020617',
      '#0f172a',
      '#334155',
      '#64748b',
      '#f1f5f9',
      '#2563eb',
    ]);
  });
});

describe('contrast', () => {
  it('follows WCAG 2', () => {
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrastRatio('#ffffff', '#ffffff')).toBeCloseTo(1, 5);
    expect(contrastRatio('#777777', '#ffffff')).toBeCloseTo(4.48, 2);
  });

  it('reports 16.3 for the default anchors and warns below 4.5', () => {
    expect(customThemeContrast(defaultCustomTheme)).toEqual({ value: 16.3, low: false });
    const grey = { ...defaultCustomTheme, background: '#ffffff', surface: '#ffffff', text: '#777777' };
    expect(customThemeContrast(grey)).toEqual({ value: 4.5, low: true });
  });

  it('takes the weaker of background and panels', () => {
    const panels = { ...defaultCustomTheme, background: '#000000', surface: '#777777', text: '#ffffff' };
    expect(customThemeContrast(panels).value).toBe(4.5);
    expect(customThemeContrast(panels).low).toBe(true);
  });
});

describe('applyTheme', () => {
  it('writes slate tokens, the darker accent and the inset', () => {
    expect(applyTheme('slate')).toBe(true);
    expect(token('--c-slate-950')).toBe('2 6 23');
    expect(token('--c-slate-100')).toBe('241 245 249');
    expect(token('--c-brand')).toBe('37 99 235');
    expect(token('--c-brand-hover')).toBe('29 77 183');
    expect(token('--c-inset')).toBe('2 5 21');
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.style.getPropertyValue('color-scheme')).toBe('dark');
  });

  it('marks a light preset light and insets it by 0.07', () => {
    expect(applyTheme('nord_light')).toBe(false);
    expect(token('--c-slate-950')).toBe('236 239 244');
    expect(token('--c-inset')).toBe('219 222 227');
    expect(root.getAttribute('data-theme')).toBe('light');
  });

  const customCases: { name: string; background: string; dark: boolean }[] = [
    { name: 'white', background: '#ffffff', dark: false },
    { name: 'brightness 0.502', background: '#808080', dark: false },
    { name: 'brightness 0.498', background: '#7f7f7f', dark: true },
  ];
  for (const c of customCases) {
    it(`judges a custom ${c.name} background`, () => {
      expect(applyTheme('custom', { ...defaultCustomTheme, background: c.background })).toBe(c.dark);
      expect(root.getAttribute('data-theme')).toBe(c.dark ? 'dark' : 'light');
    });
  }

  const fallbackCases: { name: string; id: string }[] = [
    { name: 'custom without anchors', id: 'custom' },
    { name: 'an unknown id', id: 'ocean' },
    { name: 'an empty id', id: '' },
  ];
  for (const c of fallbackCases) {
    it(`shows slate as dark for ${c.name}`, () => {
      applyTheme('light');
      expect(applyTheme(c.id, null)).toBe(true);
      expect(token('--c-slate-950')).toBe('2 6 23');
      expect(root.getAttribute('data-theme')).toBe('dark');
    });
  }
});

describe('text contrast of the presets', () => {
  const channels = (value: string) => {
    const [r, g, b] = value.split(' ').map(Number);
    return rgbToHex({ r, g, b });
  };
  // Every preset, every text tone, on every surface text is drawn on: the page, the panels, the raised rows, the insets.
  for (const p of themePresets) {
    it(`${p.id}: muted text, strong text and the accent as text reach ${MIN_TEXT_CONTRAST}:1`, () => {
      applyTheme(p.id);
      const backdrops = ['--c-slate-950', '--c-slate-900', '--c-slate-800', '--c-inset'].map((name) => channels(token(name)));
      const texts = ['--c-slate-400', '--c-slate-300', '--c-slate-200', '--c-slate-100', '--c-brand-text'];
      for (const text of texts)
        for (const backdrop of backdrops)
          expect(contrastRatio(channels(token(text)), backdrop), `${text} on ${backdrop}`).toBeGreaterThanOrEqual(MIN_TEXT_CONTRAST);
      // The accent of buttons and fills stays the preset's own.
      expect(channels(token('--c-brand'))).toBe(p.colours.brand);
    });
  }

  const referenceCases: { name: string; colour: string; theme: string }[] = [
    { name: 'the neutral grey on slate', colour: '#64748b', theme: 'slate' },
    { name: 'a dark blue on nord', colour: '#1e3a8a', theme: 'nord' },
    { name: 'a pale yellow on light', colour: '#fde047', theme: 'light' },
    { name: 'a mid green on sepia', colour: '#22c55e', theme: 'sepia' },
  ];
  for (const c of referenceCases) {
    it(`draws ${c.name} readable`, () => {
      applyTheme(c.theme);
      const backdrops = get(textBackdrops);
      const shown = readableText(c.colour, backdrops);
      for (const backdrop of backdrops) expect(contrastRatio(shown, backdrop)).toBeGreaterThanOrEqual(MIN_TEXT_CONTRAST);
    });
  }

  it('leaves a reference colour that already reads as it is', () => {
    applyTheme('slate');
    expect(readableText('#fde047', get(textBackdrops))).toBe('#fde047');
  });
});

describe('coloured text and labels of the presets', () => {
  const channels = (value: string) => {
    const [r, g, b] = value.split(' ').map(Number);
    return rgbToHex({ r, g, b });
  };
  const backdropTokens = ['--c-slate-950', '--c-slate-900', '--c-slate-800', '--c-inset'];
  // Each pair as the page draws it: the label on a filled accent (and on that fill under the pointer),
  // each status tone (payments, warnings, the sync state) on every backdrop and on its own wash over it.
  for (const p of themePresets) {
    it(`${p.id}: every label and status text reaches ${MIN_TEXT_CONTRAST}:1 on what it is drawn on`, () => {
      applyTheme(p.id);
      const backdrops = backdropTokens.map((name) => channels(token(name)));
      const pairs: [string, string, string][] = [];
      for (const fill of ['--c-brand', '--c-brand-hover']) pairs.push([`--c-on-brand on ${fill}`, channels(token('--c-on-brand')), channels(token(fill))]);
      for (const tone of ['--c-ok', '--c-warn', '--c-danger', '--c-info']) {
        const colour = channels(token(tone));
        for (const backdrop of backdrops) {
          pairs.push([`${tone} on ${backdrop}`, colour, backdrop]);
          pairs.push([`${tone} on its wash over ${backdrop}`, colour, mixColour(backdrop, colour, STATUS_WASH)]);
        }
      }
      for (const [name, text, under] of pairs) expect(contrastRatio(text, under), name).toBeGreaterThanOrEqual(MIN_TEXT_CONTRAST);
      expect(root.getAttribute('data-on-brand')).toBe(channels(token('--c-on-brand')) === '#ffffff' ? 'light' : 'dark');
    });
  }

  // `label` null: neither white nor the dark tone reads, so the label is the dark tone moved towards black.
  const fillCases: { name: string; fill: string; darkTone: string; label: string | null }[] = [
    { name: 'a deep blue keeps white', fill: '#2563eb', darkTone: '#020617', label: '#ffffff' },
    { name: 'a bright green takes the dark tone', fill: '#a6e22e', darkTone: '#1e1f1c', label: '#1e1f1c' },
    { name: 'a mid blue with a pale dark tone (white 4.0:1, the tone 3.1:1)', fill: '#5e81ac', darkTone: '#2e3440', label: null },
  ];
  for (const c of fillCases) {
    it(`labels ${c.name}`, () => {
      const label = labelOnFill(c.fill, c.darkTone);
      if (c.label) expect(label).toBe(c.label);
      else expect(contrastRatio(label, '#000000')).toBeLessThan(contrastRatio(c.darkTone, '#000000'));
      expect(contrastRatio(label, c.fill)).toBeGreaterThanOrEqual(MIN_TEXT_CONTRAST);
    });
  }
});
