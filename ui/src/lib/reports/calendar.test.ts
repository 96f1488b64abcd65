// The calendar's rules: which view a period gets, the colour scale, the day's lanes and the grids.
import { describe, expect, it } from 'vitest';
import {
  calendarRange, cellColor, cellTextColor, chooseMode, dayKey, dayLanes, heatPalette, monthColumns, monthWeeks, parseLocalDate,
  parseRgb, weekCellCount, weekdayNames, weeksPerRow, yearTotals, yearWeekRows, EMPTY_CELL, type Segment,
} from './calendar';

const d = (text: string) => parseLocalDate(text)!;
const at = (text: string) => new Date(text).toISOString();
const seg = (start: string, end: string, task = 't'): Segment => ({ start: at(start), end: at(end), client: 'c', project: 'p', task });

describe('choosing the view', () => {
  it.each([
    ['today', null, null, 'day'],
    ['last_week', null, null, 'week'],
    ['this_month', null, null, 'month'],
    ['last_year', null, null, 'year'],
    ['all', null, null, 'day'],
    ['all', '2026-01-03', '2026-02-20', 'year'],
    ['custom', '2026-03-05', '2026-03-05', 'day'],
    ['custom', '2026-03-01', '2026-03-10', 'week'],
    ['custom', '2026-03-01', '2026-03-11', 'month'],
    ['custom', '2026-01-01', '2026-02-14', 'month'],
    ['custom', '2026-01-01', '2026-02-15', 'year'],
    ['custom', '2025-01-01', '2026-02-04', 'year'],
    ['custom', '2025-01-01', '2026-02-05', 'years'],
    // Across the spring clock change the days still count whole.
    ['custom', '2026-03-20', '2026-03-30', 'month'],
  ])('%s from %s to %s gives %s', (preset, from, to, mode) => {
    const days = preset === 'all' && from ? [{ date: d(from), value: 1 }, { date: d(to!), value: 2 }] : [];
    const range = preset === 'all' ? calendarRange(days, null, null) : calendarRange([], from ? d(from) : null, to ? d(to) : null);
    expect(chooseMode(preset, range)).toBe(mode);
  });

  it('counts ten week cells at most and seven without a range', () => {
    expect(weekCellCount({ start: d('2026-03-01'), end: d('2026-03-10') })).toBe(10);
    expect(weekCellCount({ start: d('2026-03-01'), end: d('2026-03-20') })).toBe(10);
    expect(weekCellCount(null)).toBe(7);
  });
});

describe('colour scale', () => {
  const palette = heatPalette([0, 0, 0], [200, 100, 40]);

  it('interpolates five colours and reads tokens in three notations', () => {
    expect(palette).toEqual([[0, 0, 0], [50, 25, 10], [100, 50, 20], [150, 75, 30], [200, 100, 40]]);
    expect(heatPalette(null, null)[4]).toEqual([37, 99, 235]);
    expect(parseRgb(' 15 23 42 ')).toEqual([15, 23, 42]);
    expect(parseRgb('15, 23, 42')).toEqual([15, 23, 42]);
    expect(parseRgb('#0f172a')).toEqual([15, 23, 42]);
    expect(parseRgb('#fff')).toEqual([255, 255, 255]);
    expect(parseRgb('red')).toBeNull();
    expect(parseRgb('')).toBeNull();
  });

  it.each([
    [0, EMPTY_CELL],
    [-1, EMPTY_CELL],
    [8, 'rgb(200, 100, 40)'],
    [4, 'rgb(100, 50, 20)'],
    [0.5, 'rgb(0, 0, 0)'],
    [20, 'rgb(200, 100, 40)'],
  ])('value %s of maximum 8 is %s', (value, colour) => expect(cellColor(value, 8, palette)).toBe(colour));

  it('writes dark text on bright cells only', () => {
    expect(cellTextColor(8, 8, heatPalette([0, 0, 0], [250, 250, 250]))).toBe('#0f172a');
    expect(cellTextColor(8, 8, palette)).toBe('#ffffff');
    expect(cellTextColor(0, 8, palette)).toBe('rgb(var(--c-slate-600))');
  });
});

describe('day lanes', () => {
  const day = d('2026-03-10');

  it.each([
    ['a gap under a minute opens a lane', [seg('2026-03-10T09:00', '2026-03-10T10:00'), seg('2026-03-10T10:00:30', '2026-03-10T11:00')], [0, 1]],
    ['a minute later shares the lane', [seg('2026-03-10T09:00', '2026-03-10T10:00'), seg('2026-03-10T10:01', '2026-03-10T11:00')], [0, 0]],
    ['overlaps take the first free lane', [seg('2026-03-10T09:00', '2026-03-10T12:00'), seg('2026-03-10T10:00', '2026-03-10T11:00'), seg('2026-03-10T11:30', '2026-03-10T13:00')], [0, 1, 1]],
  ])('%s', (_, segments, lanes) => {
    expect(dayLanes(segments, day).bars.map((b) => b.lane)).toEqual(lanes);
  });

  it('clips to the day and remembers the clipped side', () => {
    const { bars, lanes } = dayLanes(
      [seg('2026-03-10T23:00', '2026-03-11T01:00'), seg('2026-03-09T22:00', '2026-03-11T02:00'), seg('2026-03-11T00:00', '2026-03-11T02:00')],
      day,
    );
    expect(lanes).toBe(2);
    const late = bars.find((b) => b.segment.start === at('2026-03-10T23:00'))!;
    expect(late).toMatchObject({ clipStart: false, clipEnd: true, end: new Date(2026, 2, 11).getTime() });
    const through = bars.find((b) => b.clipStart)!;
    expect(through).toMatchObject({ clipStart: true, clipEnd: true, start: new Date(2026, 2, 10).getTime() });
  });

  it('raises a zero-length segment to a minute and keeps one lane when empty', () => {
    const [bar] = dayLanes([seg('2026-03-10T09:00', '2026-03-10T09:00')], day).bars;
    expect(bar.end - bar.start).toBe(60_000);
    expect(dayLanes([], day)).toEqual({ bars: [], lanes: 1 });
  });
});

describe('grids', () => {
  it('starts the month header with Sunday for a Sunday week', () => {
    expect(weekdayNames('en-US', 'sunday')[0]).toBe('Sun');
    expect(weekdayNames('en-US', 'monday')).toEqual(['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']);
    expect(weekdayNames('ru-RU', 'monday')[0]).toBe('Пн');
  });

  it('lays a month out in weeks by the week start', () => {
    // March 2026 begins on a Sunday.
    const monday = monthWeeks(d('2026-03-01'), 'monday');
    expect(monday.length).toBe(6);
    expect(monday[0].slice(0, 6)).toEqual([null, null, null, null, null, null]);
    expect(dayKey(monday[0][6]!)).toBe('2026-03-01');
    const sunday = monthWeeks(d('2026-03-01'), 'sunday');
    expect(sunday.length).toBe(5);
    expect(dayKey(sunday[0][0]!)).toBe('2026-03-01');
    expect(sunday[4].map((x) => x && x.getDate())).toEqual([29, 30, 31, null, null, null, null]);
  });

  it('cuts the weeks of a year into rows', () => {
    const rows = yearWeekRows({ start: d('2026-01-01'), end: d('2026-12-31') }, 'monday', 8);
    expect(rows.length).toBe(7);
    expect(rows.flat().length).toBe(53);
    expect(dayKey(rows[0][0])).toBe('2025-12-29');
  });

  it.each([
    [null, 8, 3],
    [300, 8, 2],
    [500, 8, 3],
    [1000, 8, 4],
    [2400, 12, 4],
    [9000, 26, 4],
  ])('at width %s: %i weeks a row, %i month columns', (width, k, columns) => {
    expect(weeksPerRow(width)).toBe(k);
    expect(monthColumns(width)).toBe(columns);
  });

  it('sums months per year for the years view', () => {
    const values = new Map([['2025-02-03', 2], ['2025-02-10', 1.5], ['2026-11-30', 4]]);
    const { years, max } = yearTotals({ start: d('2025-01-01'), end: d('2026-12-31') }, values);
    expect(years.map((y) => y.year)).toEqual([2025, 2026]);
    expect(years[0].months[1]).toBe(3.5);
    expect(years[1].months[10]).toBe(4);
    expect(max).toBe(4);
  });
});
