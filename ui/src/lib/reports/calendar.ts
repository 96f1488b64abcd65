// The activity calendar's rules: its range and view, the colour scale, the day's lanes and the grids.

export type CalendarDay = { date: Date; value: number };
export type Segment = { start: string | Date; end: string | Date; client: string; project: string; task: string };
export type CalendarMode = 'day' | 'week' | 'month' | 'year' | 'years';
export type Rgb = [number, number, number];

const DAY_MS = 86_400_000;
const MINUTE_MS = 60_000;
export const EMPTY_CELL = 'rgb(var(--c-slate-900) / 0.4)';
export const EMPTY_TEXT = 'rgb(var(--c-slate-600))';
export const FALLBACK_FROM: Rgb = [30, 41, 59];
export const FALLBACK_TO: Rgb = [37, 99, 235];

const pad2 = (n: number) => String(n).padStart(2, '0');

export const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
export const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
export const dayKey = (d: Date) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
/** Whole days between two local midnights, daylight-saving shifts included. */
export const daysBetween = (a: Date, b: Date) => Math.round((midnight(b).getTime() - midnight(a).getTime()) / DAY_MS);

/** "YYYY-MM-DD" read as a local calendar date; null for anything else. */
export function parseLocalDate(text: string | null | undefined): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text ?? '');
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getMonth() === Number(m[2]) - 1 ? d : null;
}

export type Range = { start: Date; end: Date } | null;

export function calendarRange(days: readonly CalendarDay[], rangeStart: Date | null, rangeEnd: Date | null): Range {
  const start = rangeStart ?? days[0]?.date ?? null;
  const end = rangeEnd ?? days[days.length - 1]?.date ?? null;
  if (!start && !end) return null;
  return { start: midnight(start ?? end!), end: midnight(end ?? start!) };
}

const PRESET_MODES: Record<string, CalendarMode> = {
  today: 'day',
  yesterday: 'day',
  this_week: 'week',
  last_week: 'week',
  this_month: 'month',
  last_month: 'month',
  this_year: 'year',
  last_year: 'year',
};

export function chooseMode(preset: string, range: Range): CalendarMode {
  const byPreset = PRESET_MODES[preset];
  if (byPreset) return byPreset;
  if (!range) return 'day';
  const n = daysBetween(range.start, range.end) + 1;
  if (n <= 1) return 'day';
  if (n <= 10) return 'week';
  if (n <= 45) return 'month';
  if (n <= 400) return 'year';
  return 'years';
}

/** A palette token as three channels: "r g b", "r, g, b", "#rgb" or "#rrggbb"; null when unreadable. */
export function parseRgb(text: string | null | undefined): Rgb | null {
  const value = (text ?? '').trim();
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value);
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join('') : hex[1];
    return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as Rgb;
  }
  const parts = value.split(/[\s,]+/).filter(Boolean);
  if (parts.length !== 3) return null;
  const nums = parts.map(Number);
  return nums.every((n) => Number.isFinite(n)) ? (nums as Rgb) : null;
}

export function heatPalette(from: Rgb | null, to: Rgb | null): Rgb[] {
  const a = from ?? FALLBACK_FROM;
  const b = to ?? FALLBACK_TO;
  return [0, 1, 2, 3, 4].map((i) => a.map((c, k) => Math.round(c + ((b[k] - c) * i) / 4)) as Rgb);
}

export const rgbText = (c: Rgb) => `rgb(${c[0]}, ${c[1]}, ${c[2]})`;

export function cellColor(value: number, maximum: number, palette: readonly Rgb[]): string {
  if (!(value > 0)) return EMPTY_CELL;
  return rgbText(palette[Math.round(Math.min(1, value / Math.max(maximum, 1e-9)) * 4)]);
}

export function cellTextColor(value: number, maximum: number, palette: readonly Rgb[]): string {
  if (!(value > 0)) return EMPTY_TEXT;
  const c = palette[Math.round(Math.min(1, value / Math.max(maximum, 1e-9)) * 4)];
  return (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255 > 0.6 ? '#0f172a' : '#ffffff';
}

export type Bar = { start: number; end: number; lane: number; clipStart: boolean; clipEnd: boolean; segment: Segment };

/** The day's segments clipped to it and put into lanes; a lane takes a bar a minute after its last end. */
export function dayLanes(segments: readonly Segment[], day: Date): { bars: Bar[]; lanes: number } {
  const dayStart = midnight(day).getTime();
  const dayEnd = addDays(midnight(day), 1).getTime();
  const clipped: Bar[] = [];
  for (const segment of segments) {
    const s = new Date(segment.start).getTime();
    let e = new Date(segment.end).getTime();
    if (!Number.isFinite(s) || !Number.isFinite(e)) continue;
    e = Math.max(e, s + MINUTE_MS);
    if (!(e > dayStart && s < dayEnd)) continue;
    clipped.push({ start: Math.max(s, dayStart), end: Math.min(e, dayEnd), lane: 0, clipStart: s < dayStart, clipEnd: e > dayEnd, segment });
  }
  clipped.sort((a, b) => a.start - b.start);
  const laneEnds: number[] = [];
  for (const bar of clipped) {
    let lane = laneEnds.findIndex((end) => end + MINUTE_MS <= bar.start);
    if (lane < 0) {
      lane = laneEnds.length;
      laneEnds.push(bar.end);
    } else laneEnds[lane] = bar.end;
    bar.lane = lane;
  }
  return { bars: clipped, lanes: Math.max(1, laneEnds.length) };
}

export const hourStep = (width: number | null) => (width !== null && width < 380 ? 6 : 3);
export const weeksPerRow = (width: number | null) => Math.min(26, Math.max(8, Math.round((width ?? 560) / 200)));
export const monthColumns = (width: number | null) => (width !== null && width < 420 ? 2 : width === null || width < 640 ? 3 : 4);

/** The first day of the week holding d; weeks start on Sunday only for "sunday". */
export function weekStartOf(d: Date, weekStart: string): Date {
  const first = weekStart === 'sunday' ? 0 : 1;
  return addDays(midnight(d), -((d.getDay() - first + 7) % 7));
}

export function weekCellCount(range: Range): number {
  return range ? Math.min(10, daysBetween(range.start, range.end) + 1) : 7;
}

/** The months from the range start's to the range end's, each as its first day. */
export function monthsOf(range: NonNullable<Range>): Date[] {
  const out: Date[] = [];
  for (let m = new Date(range.start.getFullYear(), range.start.getMonth(), 1); m <= range.end; m = new Date(m.getFullYear(), m.getMonth() + 1, 1)) {
    out.push(m);
  }
  return out;
}

/** Weeks of seven cells covering a month; days of other months are null. */
export function monthWeeks(month: Date, weekStart: string): (Date | null)[][] {
  const last = new Date(month.getFullYear(), month.getMonth() + 1, 0);
  const weeks: (Date | null)[][] = [];
  for (let w = weekStartOf(month, weekStart); w <= last; w = addDays(w, 7)) {
    weeks.push(Array.from({ length: 7 }, (_, i) => {
      const d = addDays(w, i);
      return d.getMonth() === month.getMonth() ? d : null;
    }));
  }
  return weeks;
}

/** The week starts from the week holding the range start up to its end, in rows of k. */
export function yearWeekRows(range: NonNullable<Range>, weekStart: string, k: number): Date[][] {
  const weeks: Date[] = [];
  for (let w = weekStartOf(range.start, weekStart); w <= range.end; w = addDays(w, 7)) weeks.push(w);
  const rows: Date[][] = [];
  for (let i = 0; i < weeks.length; i += k) rows.push(weeks.slice(i, i + k));
  return rows;
}

/** Month totals per year of the range, and the largest total. */
export function yearTotals(range: NonNullable<Range>, values: ReadonlyMap<string, number>): { years: { year: number; months: number[] }[]; max: number } {
  const years = [];
  for (let y = range.start.getFullYear(); y <= range.end.getFullYear(); y++) years.push({ year: y, months: new Array<number>(12).fill(0) });
  for (const [key, value] of values) {
    const d = parseLocalDate(key);
    if (!d) continue;
    const row = years.find((r) => r.year === d.getFullYear());
    if (row) row.months[d.getMonth()] += value;
  }
  let max = 1e-9;
  for (const row of years) for (const v of row.months) max = Math.max(max, v);
  return { years, max };
}

const capitalise = (s: string) => (s ? s[0].toLocaleUpperCase() + s.slice(1) : s);

/** Short weekday names, Monday first, or Sunday first for "sunday". */
export function weekdayNames(locale: string, weekStart: string): string[] {
  const fmt = new Intl.DateTimeFormat(locale, { weekday: 'short' });
  const names = Array.from({ length: 7 }, (_, i) => capitalise(fmt.format(new Date(2024, 0, 1 + i))));
  return weekStart === 'sunday' ? [names[6], ...names.slice(0, 6)] : names;
}

export function monthNames(locale: string, width: 'short' | 'long'): string[] {
  const fmt = new Intl.DateTimeFormat(locale, { month: width });
  return Array.from({ length: 12 }, (_, i) => capitalise(fmt.format(new Date(2024, i, 1))));
}
