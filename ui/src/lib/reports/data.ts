// The aggregated report as the back end answers it, and the figures the panel derives from it.
import { formatDuration } from '../format/time';
import type { CalendarDay, Segment } from './calendar';
import { parseLocalDate } from './calendar';

export type ReportGroup = { label: string; seconds: number; payment: number | null; entries: number };
export type ReportSlice = ReportGroup & { share: number; color: string | null };
export type ReportData = {
  currency: string;
  totals: { seconds: number; payment: number | null; entries: number; billable_seconds: number };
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
export const money = (value: number | null | undefined) => (Number(value) || 0).toFixed(2);

export type Cards = { total: string; payment: string; entries: number; average: string; topClient: string; topProject: string; billable: string };

export function reportCards(data: ReportData): Cards {
  const { seconds, payment, entries, billable_seconds } = data.totals;
  const days = data.workload.length;
  return {
    total: hms(seconds),
    payment: `${money(payment)} ${data.currency}`.trimEnd(),
    entries,
    average: hms(days ? Math.round(seconds / days) : 0),
    topClient: data.by_client[0]?.label ?? '—',
    topProject: data.by_project[0]?.label ?? '—',
    billable: `${seconds ? ((billable_seconds * 100) / seconds).toFixed(0) : '0'}%`,
  };
}

/** The metric value of a row: hours for "time", its payment for "payment". */
export const metricValue = (row: ReportGroup, metric: string) => (metric === 'payment' ? Number(row.payment) || 0 : hoursOf(row.seconds));

/** The matrix as bar series: one per column, the column's hours per period (0 when missing). */
export function matrixSeries(data: ReportData, color: (i: number) => string) {
  return data.matrix_series.map((name, j) => ({ name, color: color(j), values: data.matrix_rows.map((_, i) => Number(data.matrix_values[i]?.[j]) || 0) }));
}

export const trendPoints = (data: ReportData) => data.workload.map((w) => ({ label: w.label.slice(5), value: hoursOf(w.seconds) }));

export const calendarDays = (data: ReportData | null): CalendarDay[] =>
  (data?.workload ?? []).flatMap((w) => {
    const date = parseLocalDate(w.label);
    return date ? [{ date, value: hoursOf(w.seconds) }] : [];
  });

export const segmentsOf = (rows: readonly ReportRowView[]): Segment[] =>
  rows.map((r) => ({ start: r.start, end: r.end, client: r.client, project: r.project, task: r.task }));
