// Payments in the panel's figures: one line or one series per currency, never a sum across currencies.
import { describe, expect, it } from 'vitest';
import { paymentLines, periodLabel, periodSeries, timeUnit, type ReportData } from './data';

const rub = { currency: 'RUB', amount: 2975229.66 };
const usd = { currency: 'USD', amount: 114674.73 };

const report = (payments: { currency: string; amount: number }[]): ReportData => ({
  currency: 'USD',
  totals: { seconds: 7200, payment: 3089904.39, payments, entries: 2, billable_seconds: 7200 },
  by_period: [
    { label: '2024-01', seconds: 3600, payment: 2975229.66, payments: [rub], entries: 1 },
    { label: '2024-02', seconds: 3600, payment: 114674.73, payments: [usd], entries: 1 },
  ],
  by_client: [], by_project: [], by_tag: [], by_user: [], by_task: [], workload: [],
  matrix_rows: [], matrix_series: [], matrix_values: [],
});

describe('payments per currency', () => {
  it('gives one line per currency, or the one amount when the report has no per-currency figures', () => {
    const cases = [
      { name: 'two currencies', payments: [rub, usd], payment: 3089904.39, currency: 'USD', lines: ['2975229.66 RUB', '114674.73 USD'] },
      { name: 'a payment without a currency', payments: [{ currency: '', amount: 12.5 }], payment: 12.5, currency: '', lines: ['12.50'] },
      { name: 'no figures per currency', payments: undefined, payment: 12.5, currency: 'EUR', lines: ['12.50 EUR'] },
      { name: 'nothing paid', payments: [], payment: 0, currency: 'RUB', lines: ['0.00 RUB'] },
      { name: 'yen in whole yen', payments: [{ currency: 'JPY', amount: 145916.67 }, rub], payment: 0, currency: 'RUB', lines: ['145917 JPY', '2975229.66 RUB'] },
    ];
    for (const c of cases) expect(paymentLines(c.payments, c.payment, c.currency), c.name).toEqual(c.lines);
  });

  it('charts payments of several currencies as one series each, and anything else as one series', () => {
    const color = (i: number) => `c${i}`;
    expect(periodSeries(report([rub, usd]), 'payment', 'Payment', 'brand', color)).toEqual([
      { name: 'RUB', color: 'c0', values: [2975229.66, 0] },
      { name: 'USD', color: 'c1', values: [0, 114674.73] },
    ]);
    expect(periodSeries(report([rub, usd]), 'time', 'Time (h)', 'brand', color)).toEqual([{ name: 'Time (h)', color: 'brand', values: [1, 1] }]);
    expect(periodSeries(report([rub]), 'payment', 'Payment', 'brand', color)).toEqual([{ name: 'Payment', color: 'brand', values: [2975229.66, 114674.73] }]);
  });
});

describe('period labels in the user\'s date format', () => {
  const cases: { label: string; format: string | null; drop?: 'year'; shown: string }[] = [
    { label: '2025-03-10', format: 'DD.MM.YYYY', shown: '10.03.2025' },
    { label: '2025-03-10', format: 'MM/DD/YYYY', shown: '03/10/2025' },
    { label: '2025-03-10', format: null, shown: '2025-03-10' },
    { label: '2025-03', format: 'DD.MM.YYYY', shown: '03.2025' },
    { label: '2025-03', format: 'MM/DD/YYYY', shown: '03/2025' },
    { label: '2025-03', format: 'YYYY-MM-DD', shown: '2025-03' },
    { label: '2025', format: 'DD.MM.YYYY', shown: '2025' },
    { label: '2025-03-10', format: 'DD.MM.YYYY', drop: 'year', shown: '10.03' },
    { label: '2025-03-10', format: 'YYYY-MM-DD', drop: 'year', shown: '03-10' },
    { label: 'Other', format: 'DD.MM.YYYY', shown: 'Other' },
  ];
  it.each(cases)('$label in $format', ({ label, format, drop, shown }) => expect(periodLabel(label, format, drop)).toBe(shown));
});

describe('the unit of a time axis', () => {
  const cases = [
    { hours: 5 / 3600, factor: 3600, key: 'reports.unit_seconds' },
    { hours: 59 / 3600, factor: 3600, key: 'reports.unit_seconds' },
    { hours: 1 / 60, factor: 60, key: 'reports.unit_minutes' },
    { hours: 0.75, factor: 60, key: 'reports.unit_minutes' },
    { hours: 1, factor: 1, key: 'reports.unit_hours' },
    { hours: 40, factor: 1, key: 'reports.unit_hours' },
  ];
  it.each(cases)('$hours h reads in $key', ({ hours, factor, key }) => expect(timeUnit(hours)).toEqual({ factor, key }));
});
