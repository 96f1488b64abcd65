// Themes: the twenty presets, colour arithmetic, the custom theme's derivation and its contrast check.
import { writable, type Readable } from 'svelte/store';

export type Rgb = { r: number; g: number; b: number };

export const SHADES = [950, 900, 800, 700, 600, 500, 400, 300, 200, 100] as const;
export type Shade = (typeof SHADES)[number];

/** Ten neutral shades from the page background (950) to the strongest text (100), and the accent. */
export type ThemeColours = Record<Shade, string> & { brand: string };

export type ThemePreset = { id: string; label: string; dark: boolean; colours: ThemeColours };

export type CustomAnchors = {
  background: string;
  surface: string;
  border: string;
  text: string;
  muted: string;
  accent: string;
};

export const CUSTOM_THEME_ID = 'custom';
export const FALLBACK_THEME_ID = 'slate';

function preset(id: string, label: string, dark: boolean, hex: string): ThemePreset {
  const values = hex.split(' ');
  const colours = Object.fromEntries(SHADES.map((shade, i) => [shade, values[i]])) as Record<Shade, string>;
  return { id, label, dark, colours: { ...colours, brand: values[10] } };
}

/** In the order the settings show them; the first is the fallback. */
export const themePresets: readonly ThemePreset[] = [
  preset('slate', 'Slate', true, '#020617 #0f172a #1e293b #334155 #475569 #64748b #94a3b8 #cbd5e1 #e2e8f0 #f1f5f9 #2563eb'),
  preset('midnight', 'Midnight', true, '#0b1220 #111a2e #1b2a45 #2a3f5f #3d5478 #5b7195 #93a4bd #c2cee0 #dbe4f0 #eef2f9 #3b82f6'),
  preset('nord', 'Nord', true, '#2e3440 #3b4252 #434c5e #4c566a #616e88 #7d8aa0 #a7b1c2 #d8dee9 #e5e9f0 #eceff4 #5e81ac'),
  preset('dracula', 'Dracula', true, '#1e1f29 #282a36 #343746 #44475a #5a5d72 #7b7f96 #a8abbf #d0d3e0 #e2e4ee #f8f8f2 #bd93f9'),
  preset('one_dark', 'One Dark', true, '#1b1f27 #21252b #282c34 #3a4049 #4b5263 #6b7280 #9aa2b1 #c8ced8 #dde1e8 #eef1f5 #61afef'),
  preset('gruvbox_dark', 'Gruvbox Dark', true, '#1d2021 #282828 #32302f #3c3836 #504945 #665c54 #a89984 #d5c4a1 #ebdbb2 #fbf1c7 #d79921'),
  preset('tokyo_night', 'Tokyo Night', true, '#16161e #1a1b26 #24283b #2f3549 #414868 #565f89 #9aa5ce #c0caf5 #cfc9ff #e5e9ff #7aa2f7'),
  preset('monokai', 'Monokai', true, '#1e1f1c #272822 #33342d #49483e #6b6a5f #8f8e82 #bfbfba #d9d9d3 #e6e6e0 #f8f8f2 #a6e22e'),
  preset('solarized_dark', 'Solarized Dark', true, '#002b36 #073642 #0b4b5a #155e6b #2aa198 #586e75 #839496 #93a1a1 #eee8d5 #fdf6e3 #268bd2'),
  preset('rose_pine', 'Rosé Pine', true, '#191724 #1f1d2e #26233a #403d52 #524f67 #6e6a86 #908caa #c4a7e7 #e0def4 #f0eef7 #ebbcba'),
  preset('light', 'Light', false, '#f8fafc #ffffff #f1f5f9 #e2e8f0 #cbd5e1 #94a3b8 #64748b #475569 #334155 #0f172a #2563eb'),
  preset('solarized_light', 'Solarized Light', false, '#fdf6e3 #f7f1dd #eee8d5 #ddd6c1 #b5ac95 #93a1a1 #657b83 #586e75 #073642 #002b36 #268bd2'),
  preset('github_light', 'GitHub Light', false, '#ffffff #f6f8fa #eaeef2 #d0d7de #afb8c1 #8c959f #57606a #424a53 #24292f #1f2328 #0969da'),
  preset('one_light', 'One Light', false, '#fafafa #f0f0f0 #e5e5e6 #d4d4d5 #b0b0b1 #8a8a8b #6a6a6b #4b4b4c #2d2d2f #1c1c1e #4078f2'),
  preset('gruvbox_light', 'Gruvbox Light', false, '#fbf1c7 #f2e5bc #ebdbb2 #d5c4a1 #bdae93 #a89984 #7c6f64 #504945 #3c3836 #282828 #b57614'),
  preset('nord_light', 'Nord Light', false, '#eceff4 #e5e9f0 #d8dee9 #c3ccd8 #a7b1c2 #7d8aa0 #5f6b7a #4c566a #3b4252 #2e3440 #5e81ac'),
  preset('sepia', 'Sepia', false, '#f7f1e3 #f1e7d0 #e8dcc0 #d9c9a6 #c2ad85 #a08b64 #7c6a4a #5c4f39 #3f3729 #2a251c #a06a2c'),
  preset('mint', 'Mint', false, '#f2fbf6 #e6f7ee #d3f0e0 #b3e3c9 #86cfa8 #5cb389 #3f8f69 #2f6e50 #224f39 #163326 #16a34a'),
  preset('lavender', 'Lavender', false, '#f7f5fd #efecfb #e4dff7 #d0c8ef #b3a6e2 #9284cf #6f5fae #57488b #3d3063 #281f42 #7c3aed'),
  preset('paper', 'Paper', false, '#faf9f7 #f3f1ec #e9e6df #d8d3c8 #bdb6a7 #9a917f #776f5f #57503f #3b362b #241f18 #5b7c99'),
];

export const defaultCustomTheme: Readonly<CustomAnchors> = Object.freeze({
  background: '#020617',
  surface: '#0f172a',
  border: '#334155',
  text: '#f1f5f9',
  muted: '#64748b',
  accent: '#2563eb',
});

export const CUSTOM_ANCHOR_NAMES = ['background', 'surface', 'border', 'text', 'muted', 'accent'] as const;

/** "#abc" reads as "#aabbcc"; anything unreadable is black. */
export function parseColour(text: string): Rgb {
  let hex = String(text ?? '').trim().replace('#', '');
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join('');
  const value = /^[0-9a-fA-F]+$/.test(hex) ? parseInt(hex, 16) : Number.NaN;
  if (!Number.isFinite(value)) return { r: 0, g: 0, b: 0 };
  return { r: (value >> 16) & 0xff, g: (value >> 8) & 0xff, b: value & 0xff };
}

const hex2 = (value: number) => value.toString(16).padStart(2, '0');

export function rgbToHex({ r, g, b }: Rgb): string {
  return `#${hex2(r)}${hex2(g)}${hex2(b)}`;
}

/** Per channel a + (b − a) × t, halves rounded up. */
export function mixColour(a: string, b: string, t: number): string {
  const x = parseColour(a);
  const y = parseColour(b);
  const mix = (p: number, q: number) => Math.floor(p + (q - p) * t + 0.5);
  return rgbToHex({ r: mix(x.r, y.r), g: mix(x.g, y.g), b: mix(x.b, y.b) });
}

export function colourBrightness(colour: string): number {
  const { r, g, b } = parseColour(colour);
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255;
}

export function deriveCustomColours(anchors: CustomAnchors): ThemeColours {
  const { background, surface, border, text, muted, accent } = anchors;
  return {
    950: background,
    900: surface,
    800: mixColour(surface, border, 0.4),
    700: border,
    600: mixColour(border, muted, 0.5),
    500: muted,
    400: mixColour(muted, text, 0.5),
    300: mixColour(muted, text, 0.72),
    200: mixColour(muted, text, 0.87),
    100: text,
    brand: accent,
  };
}

function luminance(colour: string): number {
  const { r, g, b } = parseColour(colour);
  const linear = (channel: number) => {
    const c = channel / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/** The WCAG 2 contrast ratio, from 1 to 21. */
export function contrastRatio(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export const MIN_TEXT_CONTRAST = 4.5;

/** The custom-theme editor's figure: the weaker of text on background and text on panels, one decimal. */
export function customThemeContrast(anchors: CustomAnchors): { value: number; low: boolean } {
  const ratio = Math.min(contrastRatio(anchors.text, anchors.background), contrastRatio(anchors.text, anchors.surface));
  const value = Math.round(ratio * 10) / 10;
  return { value, low: ratio < MIN_TEXT_CONTRAST };
}

/** The shades text sits on: the page, the panels, the raised rows and the recessed areas. */
const TEXT_BACKDROP_SHADES = [950, 900, 800] as const;
/** The shades drawn as text, the muted ones included; 500 and darker are for lines and fills only. */
export const TEXT_SHADES = [400, 300, 200, 100] as const;

/** The status tones before a theme's rule: the hue each keeps, one set for dark themes and one for light. */
export const STATUS_TONES = {
  dark: { ok: '#34d399', warn: '#fbbf24', danger: '#f87171', info: '#38bdf8' },
  light: { ok: '#047857', warn: '#b45309', danger: '#b01c1c', info: '#0369a1' },
} as const;
export type StatusTone = keyof (typeof STATUS_TONES)['dark'];
/** The strongest wash of a status tone that text of that tone sits on (a badge, a note, an error box):
    a stronger one would push the tone of a dark theme with light raised rows (Nord) nearly to white. */
export const STATUS_WASH = 0.12;
/** How far the pointer moves the accent of a filled control. */
const HOVER_MIX = 0.22;

/**
 * `colour` moved towards `towards` (white or black, or the strongest text) in small steps until it reads at
 * MIN_TEXT_CONTRAST on every one of `backdrops`, and with `wash` also on its own wash of that strength
 * laid over each; `towards` itself when no step reaches it.
 */
export function readableOn(colour: string, backdrops: readonly string[], towards: string, wash = 0): string {
  const reads = (candidate: string, backdrop: string) =>
    contrastRatio(candidate, backdrop) >= MIN_TEXT_CONTRAST &&
    (wash === 0 || contrastRatio(candidate, mixColour(backdrop, candidate, wash)) >= MIN_TEXT_CONTRAST);
  for (let step = 0; step <= 20; step++) {
    const candidate = step === 0 ? rgbToHex(parseColour(colour)) : mixColour(colour, towards, step / 20);
    if (backdrops.every((b) => reads(candidate, b))) return candidate;
  }
  return towards;
}

/** A colour of the user's (a tag's, say) drawn as text: lightened on dark backdrops, darkened on light ones. */
export function readableText(colour: string, backdrops: readonly string[]): string {
  if (backdrops.length === 0) return colour;
  const dark = backdrops.reduce((sum, b) => sum + colourBrightness(b), 0) / backdrops.length < 0.5;
  return readableOn(colour, backdrops, dark ? '#ffffff' : '#000000');
}

/**
 * The label on a filled accent: white or the theme's darkest tone, whichever reads better on it; when
 * neither reaches MIN_TEXT_CONTRAST the dark tone goes towards black, which then does (white or black
 * always reaches 4.58:1 on any fill).
 */
export function labelOnFill(fill: string, darkTone: string): string {
  const white = contrastRatio('#ffffff', fill);
  const dark = contrastRatio(darkTone, fill);
  if (Math.max(white, dark) >= MIN_TEXT_CONTRAST) return white >= dark ? '#ffffff' : rgbToHex(parseColour(darkTone));
  return white > contrastRatio('#000000', fill) ? '#ffffff' : readableOn(darkTone, [fill], '#000000');
}

/** The filled accent under the pointer: darker under a white label, lighter under a dark one, so it never reads worse. */
export function hoverFill(fill: string, label: string): string {
  return mixColour(fill, label === '#ffffff' ? '#000000' : '#ffffff', HOVER_MIX);
}

type ReadableColours = ThemeColours & {
  brandText: string;
  onBrand: string;
  brandHover: string;
  status: Record<StatusTone, string>;
  backdrops: string[];
};

/**
 * The colours a theme writes after the text rule: every text shade, the accent as text and the status
 * tones pass on every backdrop (the tones on their own wash too), and the accent's label on the accent.
 * `shades` says whether the text shades are held to the rule too: not for a custom theme, whose editor
 * warns about weak text and whose own colours stay as chosen.
 */
function withReadableText(colours: ThemeColours, dark: boolean, shades = true): ReadableColours {
  const inset = mixColour(colours[950], '#000000', dark ? 0.1 : 0.07);
  const backdrops = [...TEXT_BACKDROP_SHADES.map((shade) => colours[shade]), inset];
  const adjusted = { ...colours };
  // From the strongest text down, so each muted tone is measured against what the theme will really show.
  if (shades) for (const shade of TEXT_SHADES) adjusted[shade] = readableOn(colours[shade], backdrops, colours[100]);
  const extreme = dark ? '#ffffff' : '#000000';
  const base = STATUS_TONES[dark ? 'dark' : 'light'];
  const status = Object.fromEntries(
    (Object.keys(base) as StatusTone[]).map((tone) => [tone, readableOn(base[tone], backdrops, extreme, STATUS_WASH)]),
  ) as Record<StatusTone, string>;
  const darkTone = luminance(colours[950]) <= luminance(colours[100]) ? colours[950] : colours[100];
  const onBrand = labelOnFill(colours.brand, darkTone);
  return {
    ...adjusted,
    brandText: readableOn(colours.brand, backdrops, extreme),
    onBrand,
    brandHover: hoverFill(colours.brand, onBrand),
    status,
    backdrops,
  };
}

/** The backdrops of the applied theme, for texts drawn in a colour of the user's. */
const backdropStore = writable<string[]>(withReadableText(themePresets[0].colours, true).backdrops);
export const textBackdrops: Readable<string[]> = { subscribe: backdropStore.subscribe };

/** The three-number form of a token: "#020617" is "2 6 23", so rules can add an opacity. */
export function tokenValue(colour: string): string {
  const { r, g, b } = parseColour(colour);
  return `${r} ${g} ${b}`;
}

/** What a theme writes to the root: the token values and whether it is dark. */
export function resolveTheme(
  id: string,
  anchors?: CustomAnchors | null,
): { dark: boolean; tokens: Record<string, string>; backdrops: string[]; onBrandDark: boolean } {
  let colours: ThemeColours;
  let dark: boolean;
  const found = themePresets.find((p) => p.id === id);
  if (id === CUSTOM_THEME_ID && anchors) {
    colours = deriveCustomColours(anchors);
    dark = colourBrightness(anchors.background) < 0.5;
  } else if (found) {
    colours = found.colours;
    dark = found.dark;
  } else {
    colours = themePresets[0].colours;
    dark = true;
  }
  const readable = withReadableText(colours, dark, !(id === CUSTOM_THEME_ID && anchors));
  const tokens: Record<string, string> = {};
  for (const shade of SHADES) tokens[`--c-slate-${shade}`] = tokenValue(readable[shade]);
  tokens['--c-brand'] = tokenValue(colours.brand);
  tokens['--c-brand-hover'] = tokenValue(readable.brandHover);
  tokens['--c-brand-text'] = tokenValue(readable.brandText);
  tokens['--c-on-brand'] = tokenValue(readable.onBrand);
  for (const [tone, colour] of Object.entries(readable.status)) tokens[`--c-${tone}`] = tokenValue(colour);
  tokens['--c-inset'] = tokenValue(mixColour(colours[950], '#000000', dark ? 0.1 : 0.07));
  return { dark, tokens, backdrops: readable.backdrops, onBrandDark: readable.onBrand !== '#ffffff' };
}

/**
 * Writes the tokens inline on the root (above the sheet's defaults), `data-theme`, `color-scheme` and
 * `data-on-brand` (a drawing that cannot take a token, the check box's tick, picks its colour by it).
 */
export function applyTheme(id: string, anchors?: CustomAnchors | null, root: HTMLElement = document.documentElement): boolean {
  const { dark, tokens, backdrops, onBrandDark } = resolveTheme(id, anchors);
  for (const [name, value] of Object.entries(tokens)) root.style.setProperty(name, value);
  backdropStore.set(backdrops);
  root.setAttribute('data-on-brand', onBrandDark ? 'dark' : 'light');
  const scheme = dark ? 'dark' : 'light';
  root.setAttribute('data-theme', scheme);
  root.style.setProperty('color-scheme', scheme);
  return dark;
}
