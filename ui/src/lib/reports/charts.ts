// Geometry of the report charts: scales, ticks, bars, line points and ring slices as plain numbers.

export const PALETTE = [
  '#3b82f6', '#22c55e', '#f59e0b', '#ef4444', '#8b5cf6', '#06b6d4',
  '#ec4899', '#84cc16', '#f97316', '#14b8a6', '#6366f1', '#64748b',
] as const;
export const OTHER_COLOR = '#64748b';
const EPS = 1e-9;

export const paletteColor = (index: number): string => PALETTE[((index % PALETTE.length) + PALETTE.length) % PALETTE.length];

/** Integers unchanged; anything else to two decimals without trailing zeros. */
export function formatValue(value: number): string {
  if (!Number.isFinite(value)) return '0';
  if (Number.isInteger(value)) return String(value);
  const rounded = Math.round(value * 100) / 100;
  return String(Number(rounded.toFixed(2)));
}

export function cutLabel(text: string, n: number): string {
  const chars = [...text];
  return chars.length > n ? chars.slice(0, n - 1).join('') + '…' : text;
}

export function niceStep(x: number): number {
  const p = Math.pow(10, Math.floor(Math.log10(Math.max(x, EPS))));
  const f = x / p;
  if (f <= 1) return p;
  if (f <= 2) return p * 2;
  if (f <= 5) return p * 5;
  return p * 10;
}

export function ticks(max: number, count = 4): number[] {
  const m = max > 0 ? max : 1;
  const step = niceStep(m / count);
  const top = Math.ceil(m / step) * step;
  const out: number[] = [];
  for (let i = 0; i * step <= top + EPS; i++) out.push(i * step);
  return out;
}

/** The scale of a chart: its ticks and the value at the plot's top. */
export function scale(values: readonly number[]): { ticks: number[]; top: number } {
  let max = EPS;
  for (const v of values) if (Number.isFinite(v) && v > max) max = v;
  const list = ticks(max, 4);
  return { ticks: list, top: list.length ? list[list.length - 1] || 1 : 1 };
}

export type Box = { width: number; height: number; top: number; right: number; bottom: number; left: number };
export const BAR_BOX: Box = { width: 640, height: 260, top: 20, right: 12, bottom: 66, left: 46 };
export const LINE_BOX: Box = { width: 640, height: 200, top: 20, right: 12, bottom: 34, left: 46 };
export const plotWidth = (b: Box) => b.width - b.left - b.right;
export const plotHeight = (b: Box) => b.height - b.top - b.bottom;
export const yOf = (b: Box, top: number, v: number) => b.top + plotHeight(b) - (v / top) * plotHeight(b);

export type Series = { name: string; values: readonly number[]; color: string };
export type Bar = { x: number; y: number; width: number; height: number; value: number; color: string; category: number; series: number };

export function barLayout(categories: readonly string[], series: readonly Series[]): { bars: Bar[]; slot: number; top: number; ticks: number[] } {
  const b = BAR_BOX;
  const all = series.flatMap((s) => categories.map((_, i) => s.values[i] ?? 0));
  const { ticks: tickList, top } = scale(all);
  const slot = plotWidth(b) / Math.max(1, categories.length);
  const barWidth = (slot * 0.7) / Math.max(1, series.length);
  const base = yOf(b, top, 0);
  const bars: Bar[] = [];
  categories.forEach((_, i) => {
    series.forEach((s, j) => {
      const value = Number(s.values[i] ?? 0) || 0;
      const y = yOf(b, top, value);
      bars.push({
        x: b.left + slot * i + slot * 0.15 + barWidth * j,
        y: Math.min(y, base),
        width: Math.max(1, barWidth - 1),
        height: Math.max(0, base - y),
        value,
        color: s.color,
        category: i,
        series: j,
      });
    });
  });
  return { bars, slot, top, ticks: tickList };
}

/**
 * Above this many bars a chart draws each series as one path: a bar apiece (36,000 for nine years of days
 * and eleven clients) keeps the page busy for seconds, and at that count bars are narrower than a pixel.
 */
export const DENSE_BARS = 600;

/**
 * A dense chart's scale and each series' bars as one path of rectangles, in series order: the same
 * places as barLayout's bars, made without an object per bar (tens of thousands of them).
 */
export function denseBars(count: number, series: readonly Series[]): { paths: string[]; slot: number; top: number; ticks: number[] } {
  const b = BAR_BOX;
  let max = 0;
  for (const s of series) for (let i = 0; i < count; i++) max = Math.max(max, Number(s.values[i] ?? 0) || 0);
  const { ticks: tickList, top } = scale([max]);
  const slot = plotWidth(b) / Math.max(1, count);
  const barWidth = (slot * 0.7) / Math.max(1, series.length);
  const width = Math.max(1, barWidth - 1);
  const base = yOf(b, top, 0);
  const f = (n: number) => Math.round(n * 100) / 100;
  const paths = series.map((s, j) => {
    const parts: string[] = [];
    for (let i = 0; i < count; i++) {
      const y = yOf(b, top, Number(s.values[i] ?? 0) || 0);
      if (base - y <= 0) continue;
      parts.push(`M${f(b.left + slot * i + slot * 0.15 + barWidth * j)} ${f(y)}h${f(width)}v${f(base - y)}h${f(-width)}Z`);
    }
    return parts.join('');
  });
  return { paths, slot, top, ticks: tickList };
}

/** Above this many points a line chart draws no mark per point, only the line and one hint at the pointer. */
export const DENSE_POINTS = 400;

/** The category under a point of the plot (x in the box's units), or -1 beside the plot. */
export function categoryAt(x: number, count: number, b: Box = BAR_BOX): number {
  const i = Math.floor((x - b.left) / (plotWidth(b) / Math.max(1, count)));
  return i >= 0 && i < count ? i : -1;
}

/** Every k-th label is drawn, k chosen so that at most about eight show. */
export const labelEvery = (count: number) => Math.max(1, Math.ceil(count / 8));
export const barValuesShown = (categories: number, series: number) => series === 1 && categories <= 30;
export const lineValuesShown = (points: number) => points <= 14;

export function barTooltip(category: string, seriesName: string, manySeries: boolean, value: number, unit: string): string {
  return `${category}${manySeries ? ` · ${seriesName}` : ''}: ${formatValue(value)}${unit}`;
}

export type LinePoint = { label: string; value: number };

export function lineLayout(points: readonly LinePoint[]): { xy: { x: number; y: number }[]; top: number; ticks: number[]; area: string; line: string } {
  const b = LINE_BOX;
  const { ticks: tickList, top } = scale(points.map((p) => p.value));
  const slot = plotWidth(b) / Math.max(1, points.length);
  const xy = points.map((p, i) => ({ x: b.left + slot * (i + 0.5), y: yOf(b, top, Number(p.value) || 0) }));
  const base = b.top + plotHeight(b);
  const f = (n: number) => Number(n.toFixed(2));
  const line = xy.map((p, i) => `${i ? 'L' : 'M'}${f(p.x)} ${f(p.y)}`).join(' ');
  const area = xy.length ? `M${f(xy[0].x)} ${f(base)} ${xy.map((p) => `L${f(p.x)} ${f(p.y)}`).join(' ')} L${f(xy[xy.length - 1].x)} ${f(base)} Z` : '';
  return { xy, top, ticks: tickList, area, line };
}

export type PieInput = { label: string; value: number; color?: string | null };
export type PieSlice = { label: string; value: number; color: string };

/** Positive slices, largest first; beyond maxSlices the rest is summed into one "Other" slice. */
export function pieSlices(input: readonly PieInput[], maxSlices: number, otherLabel: string): PieSlice[] {
  const positive = input.filter((s) => Number(s.value) > 0).sort((a, b) => b.value - a.value);
  const kept = positive.slice(0, Math.max(0, maxSlices)).map((s, i) => ({ label: s.label, value: s.value, color: s.color || paletteColor(i) }));
  const rest = positive.slice(Math.max(0, maxSlices));
  if (rest.length) kept.push({ label: otherLabel, value: rest.reduce((sum, s) => sum + s.value, 0), color: OTHER_COLOR });
  return kept;
}

export const PIE = { cx: 100, cy: 100, outer: 92, inner: 54 } as const;

/** The ring sector of each slice, clockwise from twelve o'clock. */
export function pieArcs(slices: readonly PieSlice[]): { path: string; percent: number }[] {
  const total = slices.reduce((sum, s) => sum + s.value, 0);
  if (total <= 0) return [];
  const full = Math.PI * 2;
  const f = (n: number) => Number(n.toFixed(3));
  const at = (r: number, a: number) => `${f(PIE.cx + r * Math.sin(a))} ${f(PIE.cy - r * Math.cos(a))}`;
  let angle = 0;
  return slices.map((s) => {
    const sweep = Math.min((s.value / total) * full, full - 0.0001);
    const a0 = angle;
    const a1 = angle + sweep;
    angle = a1;
    const large = sweep > Math.PI ? 1 : 0;
    const path =
      `M${at(PIE.outer, a0)} A${PIE.outer} ${PIE.outer} 0 ${large} 1 ${at(PIE.outer, a1)} ` +
      `L${at(PIE.inner, a1)} A${PIE.inner} ${PIE.inner} 0 ${large} 0 ${at(PIE.inner, a0)} Z`;
    return { path, percent: Math.round((s.value / total) * 100) };
  });
}
