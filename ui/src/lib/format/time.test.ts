// Time, duration and number formatting, run in Europe/Berlin so both daylight-saving changes are covered.
import { describe, expect, it } from 'vitest';
import {
  clockTime,
  clockTimeOfInstant,
  dateText,
  formatDuration,
  instantFromLocalInput,
  parseDuration,
  parseNumber,
  toLocalInputValue,
} from './time';

it('runs in a zone with daylight saving', () => {
  expect(new Date('2025-01-15T12:00:00Z').getTimezoneOffset()).toBe(-60);
  expect(new Date('2025-07-15T12:00:00Z').getTimezoneOffset()).toBe(-120);
});

describe('formatDuration', () => {
  const cases: [number, string][] = [
    [0, '00:00:00'],
    [999, '00:00:00'],
    [5_000, '00:00:05'],
    [3_599_999, '00:59:59'],
    [3_600_000, '01:00:00'],
    [360_000_000, '100:00:00'],
    [-1, '00:00:00'],
    [-3_600_000, '00:00:00'],
    [Number.NaN, '00:00:00'],
  ];
  for (const [ms, want] of cases) it(`${ms} ms`, () => expect(formatDuration(ms)).toBe(want));
});

describe('parseDuration', () => {
  const cases: [string, number | null][] = [
    ['45', 45 * 60_000],
    ['1:30', 90 * 60_000],
    ['0:0:90', 90_000],
    [' 2 : 05 : 07 ', (2 * 3600 + 5 * 60 + 7) * 1000],
    ['1.5', 90_000],
    ['0:0:0', 0],
    // invalid
    ['', null],
    ['   ', null],
    ['1:2:3:4', null],
    ['1::3', null],
    ['1:', null],
    ['-5', null],
    ['1:-5', null],
    ['abc', null],
    ['1e3', null],
    ['Infinity', null],
  ];
  for (const [text, want] of cases) it(JSON.stringify(text), () => expect(parseDuration(text)).toBe(want));
});

describe('toLocalInputValue', () => {
  const cases: [string | null, string][] = [
    ['2025-01-15T11:05:09Z', '2025-01-15T12:05:09'],
    ['2025-03-30T00:59:59Z', '2025-03-30T01:59:59'], // last second of winter time
    ['2025-03-30T01:00:00Z', '2025-03-30T03:00:00'], // clocks jump forward
    ['2025-10-26T00:30:00Z', '2025-10-26T02:30:00'], // first 02:30
    ['2025-10-26T01:30:00Z', '2025-10-26T02:30:00'], // the repeated hour
    ['2024-12-31T23:30:00Z', '2025-01-01T00:30:00'], // past midnight and the year
    ['2025-01-15T12:00:00+03:00', '2025-01-15T10:00:00'],
    [null, ''],
    ['', ''],
    ['not a date', ''],
  ];
  for (const [instant, want] of cases) it(String(instant), () => expect(toLocalInputValue(instant)).toBe(want));
});

describe('instantFromLocalInput', () => {
  const cases: [string, string | null][] = [
    ['2025-01-15T12:05:09', '2025-01-15T11:05:09.000Z'],
    ['2025-07-15T12:05', '2025-07-15T10:05:00.000Z'],
    ['2025-01-01T00:30:00', '2024-12-31T23:30:00.000Z'],
    ['2025-03-30T03:00:00', '2025-03-30T01:00:00.000Z'],
    ['2025-07-15T12:05:09.5', '2025-07-15T10:05:09.500Z'],
    // invalid
    ['', null],
    ['2025-02-30T10:00:00', null],
    ['2025-13-01T10:00:00', null],
    ['2025-01-01 10:00:00', null],
    ['2025-01-01T24:00:00', null],
    ['yesterday', null],
  ];
  for (const [text, want] of cases) it(JSON.stringify(text), () => expect(instantFromLocalInput(text)).toBe(want));

  it('round-trips with toLocalInputValue outside the changes', () => {
    const instant = '2025-06-01T21:59:59.000Z';
    expect(instantFromLocalInput(toLocalInputValue(instant))).toBe(instant);
  });
});

describe('clockTime', () => {
  const cases: { hm: [number, number]; format: string | null; want: string }[] = [
    { hm: [0, 5], format: '12h', want: '12:05 AM' },
    { hm: [12, 0], format: '12h', want: '12:00 PM' },
    { hm: [11, 59], format: '12h', want: '11:59 AM' },
    { hm: [13, 7], format: '12h', want: '1:07 PM' },
    { hm: [23, 59], format: '12h', want: '11:59 PM' },
    { hm: [0, 5], format: '24h', want: '00:05' },
    { hm: [13, 7], format: '24h', want: '13:07' },
    { hm: [9, 30], format: null, want: '09:30' },
  ];
  for (const c of cases) {
    it(`${c.hm.join(':')} ${c.format}`, () => expect(clockTime(new Date(2025, 2, 7, ...c.hm), c.format)).toBe(c.want));
  }

  it('reads an instant in local time, and nothing for an invalid one', () => {
    expect(clockTimeOfInstant('2025-07-15T10:05:00Z', '24h')).toBe('12:05');
    expect(clockTimeOfInstant('2025-01-15T23:30:00Z', '12h')).toBe('12:30 AM');
    expect(clockTimeOfInstant('garbage', '24h')).toBe('');
    expect(clockTimeOfInstant(null, '24h')).toBe('');
  });
});

describe('dateText', () => {
  const day = new Date(2025, 2, 7);
  const cases: [string | null, string][] = [
    ['DD.MM.YYYY', '07.03.2025'],
    ['YYYY-MM-DD', '2025-03-07'],
    ['MM/DD/YYYY', '03/07/2025'],
    [null, '2025-03-07'],
    ['', '2025-03-07'],
    ['DD DD', '07 DD'],
  ];
  for (const [format, want] of cases) it(String(format), () => expect(dateText(day, format)).toBe(want));
});

describe('parseNumber', () => {
  const cases: [string | number | null | undefined, number | null][] = [
    ['1 234,50', 1234.5],
    ['1\u00a0234,50', 1234.5],
    ['12,5', 12.5],
    ['12.5', 12.5],
    [' -3 ', -3],
    ['1e3', 1000],
    [42, 42],
    ['.5', 0.5],
    // invalid
    ['1,234,5', null],
    ['', null],
    ['   ', null],
    [null, null],
    [undefined, null],
    ['12abc', null],
    ['Infinity', null],
    ['0x10', null],
    ['1e999', null],
  ];
  for (const [value, want] of cases) it(JSON.stringify(value) ?? 'undefined', () => expect(parseNumber(value)).toBe(want));
});
