// @vitest-environment jsdom
// The activity calendar as drawn: the view a period gets, the day's lanes and points, the month header.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setLanguage } from '../../lib/i18n';
import { parseLocalDate } from '../../lib/reports/calendar';
import ActivityCalendar from './ActivityCalendar.svelte';

let instance: Record<string, unknown> | null = null;
const d = (text: string) => parseLocalDate(text)!;

function show(props: Record<string, unknown>) {
  const target = document.createElement('div');
  document.body.appendChild(target);
  instance = mount(ActivityCalendar, { target, props: props as never });
  flushSync();
  return target;
}

beforeAll(() => setLanguage('en'));
afterEach(() => {
  if (instance) unmount(instance);
  instance = null;
  document.body.innerHTML = '';
});

describe('activity calendar', () => {
  it('shows 49 days of "all" as a year of months with the legend maximum', () => {
    const root = show({ days: [{ date: d('2026-01-03'), value: 2 }, { date: d('2026-02-20'), value: 6.5 }], preset: 'all' });
    expect(root.querySelector('[data-th-calendar]')?.getAttribute('data-th-calendar')).toBe('year');
    expect([...root.querySelectorAll('.th-cal-month-title')].map((n) => n.textContent)).toEqual(['Jan', 'Feb']);
    expect(root.querySelector('[data-th-calendar-footer]')?.textContent).toBe('Year · 01/03/2026 — 02/20/2026');
    expect(root.querySelector('.th-cal-legend')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('0 6.5 h');
    // The busiest day takes the brightest colour.
    expect((root.querySelector('[data-th-day="2026-02-20"]') as HTMLElement).style.background).toBe('rgb(37, 99, 235)');
  });

  it('says there is no data outside the day view when there are no days', () => {
    const root = show({ days: [], preset: 'this_month' });
    expect(root.querySelector('.th-cal-empty')?.textContent).toBe('No data for this period.');
  });

  it('draws the day in lanes with a point on the clipped side', () => {
    const at = (t: string) => new Date(t).toISOString();
    const root = show({
      days: [{ date: d('2026-03-10'), value: 3 }],
      preset: 'custom',
      rangeStart: d('2026-03-10'),
      rangeEnd: d('2026-03-10'),
      segments: [
        { start: at('2026-03-10T09:00'), end: at('2026-03-10T10:00'), client: 'A', project: 'P', task: 'one' },
        { start: at('2026-03-10T10:00:30'), end: at('2026-03-10T11:00'), client: 'B', project: 'P', task: 'two' },
        { start: at('2026-03-10T23:00'), end: at('2026-03-11T01:00'), client: 'A', project: 'P', task: 'late' },
      ],
      clientColors: { A: '#ff0000' },
    });
    const bars = [...root.querySelectorAll<HTMLElement>('.th-cal-bar')];
    expect(bars.map((b) => b.dataset.thLane)).toEqual(['0', '1', '0']);
    expect(bars[0].style.background).toBe('rgb(255, 0, 0)');
    expect(bars[2].classList.contains('th-cal-cut-right')).toBe(true);
    expect(bars[2].style.left).toBe(`${(23 / 24) * 100}%`);
    expect(root.querySelector<HTMLElement>('.th-cal-day')?.style.height).toBe('52px');
    expect(root.querySelectorAll('.th-cal-hour-label').length).toBe(9);
  });

  it('begins the month header with Sunday for a Sunday week and marks days outside the range', () => {
    const root = show({
      days: [{ date: d('2026-03-05'), value: 1 }],
      preset: 'custom',
      rangeStart: d('2026-03-03'),
      rangeEnd: d('2026-03-20'),
      weekStart: 'sunday',
    });
    expect(root.querySelector('.th-cal-wd')?.textContent).toBe('Sun');
    expect((root.querySelector('[data-th-day="2026-03-01"]') as HTMLElement).style.opacity).toBe('0.4');
    expect((root.querySelector('[data-th-day="2026-03-05"]') as HTMLElement).style.opacity).toBe('1');
  });
});
