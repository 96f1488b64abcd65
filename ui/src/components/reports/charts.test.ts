// @vitest-environment jsdom
// The charts as drawn: value labels and category labels by count, the pie's legend and its empty ring.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setLanguage } from '../../lib/i18n';
import BarChart from './BarChart.svelte';
import LineChart from './LineChart.svelte';
import PieChart from './PieChart.svelte';

let instance: Record<string, unknown> | null = null;

function show(component: unknown, props: Record<string, unknown>) {
  const target = document.createElement('div');
  document.body.appendChild(target);
  instance = mount(component as typeof BarChart, { target, props: props as never });
  flushSync();
  return target;
}

beforeAll(() => setLanguage('en'));
afterEach(() => {
  if (instance) unmount(instance);
  instance = null;
  document.body.innerHTML = '';
});

const texts = (root: Element) => [...root.querySelectorAll('text')].map((n) => n.textContent);

describe('charts of thousands of categories', () => {
  // Nine years of days: a mark apiece would keep the page busy for seconds.
  const days = Array.from({ length: 3288 }, (_, i) => `d${i}`);

  it('draws each series of a dense bar chart as one path, with one hint for the category under the pointer', () => {
    const series = Array.from({ length: 11 }, (_, j) => ({ name: `c${j}`, values: days.map((_, i) => (i + j) % 5), color: '#3b82f6' }));
    const root = show(BarChart, { categories: days, series, unit: ' h' });
    expect(root.querySelectorAll('path').length).toBe(11);
    expect(root.querySelectorAll('rect').length).toBe(1); // the area the pointer is read over
    expect(texts(root).filter((x) => x?.startsWith('d')).length).toBe(8);
    const g = root.querySelector('[data-th-dense-bars]') as SVGGElement;
    expect(g).not.toBeNull();
  });

  it('keeps a bar apiece up to the limit', () => {
    const categories = days.slice(0, 50);
    const series = Array.from({ length: 12 }, (_, j) => ({ name: `c${j}`, values: categories.map(() => 1), color: '#3b82f6' }));
    const root = show(BarChart, { categories, series });
    expect(root.querySelectorAll('rect').length).toBe(600);
    expect(root.querySelector('[data-th-dense-bars]')).toBeNull();
  });

  it('draws a dense line without a mark per point', () => {
    const root = show(LineChart, { points: days.map((label, i) => ({ label, value: i % 7 })) });
    expect(root.querySelectorAll('circle').length).toBe(0);
    expect(root.querySelector('[data-th-dense-line]')).not.toBeNull();
    expect(texts(root).filter((x) => x?.startsWith('d')).length).toBe(Math.ceil(3288 / Math.ceil(3288 / 8)));
  });
});

describe('bar chart', () => {
  it.each([
    [30, 30, 4],
    [31, 0, 4],
  ])('%i categories of one series: %i value labels, every %i-th category labelled', (count, values, k) => {
    const categories = Array.from({ length: count }, (_, i) => `d${i}`);
    const root = show(BarChart, { categories, series: [{ name: 'h', values: categories.map(() => 1.3), color: '#3b82f6' }] });
    expect(root.querySelectorAll('rect').length).toBe(count);
    expect(texts(root).filter((x) => x === '1.3').length).toBe(values);
    expect(texts(root).filter((x) => x?.startsWith('d'))).toEqual(categories.filter((_, i) => i % k === 0));
    expect(root.querySelector('svg')?.getAttribute('aria-label')).toBe('Bar chart');
    expect(root.querySelector('.th-chart-legend')).toBeNull();
  });

  it('draws a legend for several series and nothing above zero bars', () => {
    const root = show(BarChart, {
      categories: ['a', 'b'],
      series: [
        { name: 'Acme', values: [0, 0], color: '#111111' },
        { name: 'Bolt', values: [0], color: '#222222' },
      ],
    });
    expect(root.querySelector('.th-chart-legend')?.textContent).toBe('AcmeBolt');
    expect([...root.querySelectorAll('rect')].every((r) => r.getAttribute('height') === '0')).toBe(true);
    expect(texts(root).slice(0, 3)).toEqual(['0', '0', '0']);
  });
});

describe('line chart', () => {
  it.each([
    [14, 14],
    [15, 0],
  ])('%i points show %i value labels', (count, shown) => {
    const points = Array.from({ length: count }, (_, i) => ({ label: `p${i}`, value: 2.25 }));
    const root = show(LineChart, { points });
    expect(root.querySelectorAll('circle').length).toBe(count);
    expect(texts(root).filter((x) => x === '2.25').length).toBe(shown);
  });
});

describe('pie chart', () => {
  it('shows a single slice as a full ring with a 100 % legend row', () => {
    const root = show(PieChart, { slices: [{ label: 'Acme', value: 3 }], unit: ' h' });
    expect(root.querySelectorAll('path').length).toBe(1);
    expect(root.querySelector('[data-th-legend="Acme"]')?.textContent?.replace(/\s+/g, '')).toBe('Acme3h100%');
    expect(texts(root)).toEqual(['3', 'hours']);
  });

  it('shows the grey ring and "No data" without positive slices', () => {
    const root = show(PieChart, { slices: [{ label: 'a', value: 0 }], centerLabel: 'EUR' });
    expect(root.querySelectorAll('path').length).toBe(0);
    expect(root.querySelector('circle')?.getAttribute('r')).toBe('73');
    expect(root.querySelector('.th-pie-legend')?.textContent).toBe('No data');
    expect(texts(root)).toEqual(['0', 'EUR']);
  });
});
