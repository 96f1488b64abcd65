// The aggregated report as the back end answers it, and the figures the panel derives from it.
import { amountText } from '../entries/money';
import { dateText, formatDuration } from '../format/time';
import type { CalendarDay, Segment } from './calendar';
import { parseLocalDate } from './calendar';

/** One currency's part of a total: the back end never adds two currencies together. */
export type CurrencyAmount = { currency: string; amount: number };
export type ReportGroup = { label: string; seconds: number; payment: number | null; payments?: CurrencyAmount[]; entries: number };
export type ReportSlice = ReportGroup & { share: number; color: string | null };
export type ReportData = {
  currency: string;
  totals: {
    seconds: number;
    payment: number | null;
    payments?: CurrencyAmount[];
    entries: number;
    billable_seconds: number;
    /** Other people's entries priced at the viewer's own default rate: the total is this viewer's. */
    viewer_rate_entries?: number;
  };
  by_period: ReportGroup[];
  by_client: ReportSlice[];
  by_project: ReportSlice[];
  by_tag: ReportSlice[];
  by_user: ReportSlice[];
  by_task: ReportSlice[];
  workload: ReportGroup[];
  matrix_rows: string[];
  matrix_series: string[];
  matrix_values: number[][];
};
export type ReportRowView = { start: string; end: string; client: string; project: string; task: string };

export const hoursOf = (seconds: number) => (Number(seconds) || 0) / 3600;
export const hms = (seconds: number) => formatDuration((Number(seconds) || 0) * 1000);
/** An amount in its currency's own decimals (two when the currency is not known). */
export const money = (value: number | null | undefined, currency?: string | null) => amountText(Number(value) || 0, currency);

/**
 * A total of payments as lines, one per currency ("12.50 RUB"), in the back end's order. A report
 * without per-currency figures shows its one amount with the report's currency.
 */
export function paymentLines(payments: readonly CurrencyAmount[] | undefined, payment: number | null, currency: string): string[] {
  if (payments && payments.length > 0) return payments.map((p) => `${money(p.amount, p.currency)} ${p.currency}`.trimEnd());
  return [`${money(payment, currency)} ${currency}`.trimEnd()];
}

/** Whether the report's payments are in more than one currency (then every amount names its own). */
export const severalCurrencies = (data: ReportData) => (data.totals.payments?.length ?? 0) > 1;

/** A table's payment cell: the amount alone in a one-currency report, else one line per currency. */
export function paymentCell(row: ReportGroup, several: boolean): string[] {
  if (!several) return [money(row.payment, row.payments?.[0]?.currency)];
  return row.payments && row.payments.length > 0 ? paymentLines(row.payments, row.payment, '') : [money(0)];
}

export type Cards = { total: string; payment: string[]; entries: number; average: string; topClient: string; topProject: string; billable: string };

export function reportCards(data: ReportData): Cards {
  const { seconds, payment, payments, entries, billable_seconds } = data.totals;
  const days = data.workload.length;
  return {
    total: hms(seconds),
    payment: paymentLines(payments, payment, data.currency),
    entries,
    average: hms(days ? Math.round(seconds / days) : 0),
    topClient: data.by_client[0]?.label ?? '—',
    topProject: data.by_project[0]?.label ?? '—',
    billable: `${seconds ? ((billable_seconds * 100) / seconds).toFixed(0) : '0'}%`,
  };
}

/** The metric value of a row: hours for "time", its payment for "payment". */
export const metricValue = (row: ReportGroup, metric: string) => (metric === 'payment' ? Number(row.payment) || 0 : hoursOf(row.seconds));

/**
 * The period chart's series: the metric's one series, or for payments in several currencies one
 * series per currency, so bars of two currencies are never one sum.
 */
export function periodSeries(data: ReportData, metric: string, name: string, brand: string, color: (i: number) => string) {
  if (metric === 'payment' && severalCurrencies(data)) {
    return (data.totals.payments ?? []).map(({ currency }, j) => ({
      name: currency,
      color: color(j),
      values: data.by_period.map((g) => g.payments?.find((p) => p.currency === currency)?.amount ?? 0),
    }));
  }
  return [{ name, color: brand, values: data.by_period.map((g) => metricValue(g, metric)) }];
}

/** The matrix as bar series: one per column, the column's hours per period (0 when missing). */
export function matrixSeries(data: ReportData, color: (i: number) => string) {
  return data.matrix_series.map((name, j) => ({ name, color: color(j), values: data.matrix_rows.map((_, i) => Number(data.matrix_values[i]?.[j]) || 0) }));
}

export const trendPoints = (data: ReportData, dateFormat?: string | null) =>
  data.workload.map((w) => ({ label: periodLabel(w.label, dateFormat, 'year'), value: hoursOf(w.seconds) }));

/** The date pattern without one of its parts and the separator beside it ("DD.MM.YYYY" less the day is "MM.YYYY"). */
function patternWithout(pattern: string, part: 'DD' | 'YYYY'): string {
  return pattern.replace(new RegExp(`${part}[^A-Z]?|[^A-Z]?${part}`), '');
}

/**
 * A period label of the back end ("2025-03-10", "2025-03", "2025") in the user's date pattern;
 * `drop: 'year'` leaves the year out of a day, as the trend's axis does.
 */
export function periodLabel(label: string, dateFormat?: string | null, drop?: 'year'): string {
  const pattern = dateFormat || 'YYYY-MM-DD';
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(label);
  if (day) return dateText(new Date(+day[1], +day[2] - 1, +day[3]), drop === 'year' ? patternWithout(pattern, 'YYYY') : pattern);
  const month = /^(\d{4})-(\d{2})$/.exec(label);
  if (month) return dateText(new Date(+month[1], +month[2] - 1, 1), patternWithout(pattern, 'DD'));
  return label;
}

/** The unit a time axis reads best in for its largest value in hours: seconds below a minute, minutes below an hour. */
export function timeUnit(maxHours: number): { factor: number; key: 'reports.unit_seconds' | 'reports.unit_minutes' | 'reports.unit_hours' } {
  if (maxHours < 1 / 60) return { factor: 3600, key: 'reports.unit_seconds' };
  if (maxHours < 1) return { factor: 60, key: 'reports.unit_minutes' };
  return { factor: 1, key: 'reports.unit_hours' };
}

export const calendarDays = (data: ReportData | null): CalendarDay[] =>
  (data?.workload ?? []).flatMap((w) => {
    const date = parseLocalDate(w.label);
    return date ? [{ date, value: hoursOf(w.seconds) }] : [];
  });

export const segmentsOf = (rows: readonly ReportRowView[]): Segment[] =>
  rows.map((r) => ({ start: r.start, end: r.end, client: r.client, project: r.project, task: r.task }));
