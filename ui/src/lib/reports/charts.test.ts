// Chart geometry: the value format, the label cut, nice steps and ticks, bars, line points and slices.
import { describe, expect, it } from 'vitest';
import { barLayout, barTooltip, cutLabel, formatValue, labelEvery, barValuesShown, lineLayout, lineValuesShown, niceStep, pieArcs, pieSlices, ticks } from './charts';

describe('shared rules', () => {
  it.each([
    [3, '3'],
    [2.5, '2.5'],
    [3.25, '3.25'],
    [3.256, '3.26'],
    [2.999, '3'],
    [0.1 + 0.2, '0.3'],
  ])('formats %s as %s', (value, text) => expect(formatValue(value)).toBe(text));

  it.each([
    ['Short', 16, 'Short'],
    ['exactly sixteen!', 16, 'exactly sixteen!'],
    ['seventeen chars!!', 16, 'seventeen chars…'],
    ['Проект Альфа-Бета', 10, 'Проект Ал…'],
  ])('cuts %s to %i', (text, n, cut) => expect(cutLabel(text, n)).toBe(cut));

  it.each([
    [0, 1e-9],
    [0.3, 0.5],
    [1, 1],
    [1.2, 2],
    [2, 2],
    [3, 5],
    [7.3 / 4, 2],
    [6, 10],
    [25, 50],
    [1500, 2000],
  ])('nice step of %s is %s', (x, step) => expect(niceStep(x)).toBeCloseTo(step, 12));

  it.each([
    [7.3, [0, 2, 4, 6, 8]],
    [0, [0, 0.5, 1]],
    [1e-9, [0, 1e-9, 2e-9]],
    [10, [0, 5, 10]],
    [100, [0, 50, 100]],
    [9, [0, 5, 10]],
    [0.3, [0, 0.1, 0.2, 0.3]],
  ])('ticks of %s', (max, expected) => {
    const got = ticks(max);
    expect(got.length).toBe(expected.length);
    got.forEach((v, i) => expect(v).toBeCloseTo(expected[i], 9));
  });
});

describe('bar chart', () => {
  it('places two series in the plot 582 × 174 from (46, 20)', () => {
    const { bars, slot, top } = barLayout(['a', 'b'], [
      { name: 'x', values: [10, 4], color: '#111' },
      { name: 'y', values: [2], color: '#222' },
    ]);
    expect(top).toBe(10);
    expect(slot).toBe(291);
    const barWidth = (291 * 0.7) / 2;
    expect(bars[0]).toMatchObject({ x: 46 + 291 * 0.15, width: barWidth - 1, height: 174, y: 20 });
    expect(bars[1].height).toBeCloseTo(174 * 0.2, 9);
    expect(bars[2].height).toBeCloseTo(174 * 0.4, 9);
    expect(bars[1].x).toBeCloseTo(46 + 291 * 0.15 + barWidth, 9);
    expect(bars[2].x).toBeCloseTo(46 + 291 * 1.15, 9);
    // A missing value counts as 0: no height, on the base line.
    expect(bars[3]).toMatchObject({ value: 0, height: 0, y: 194 });
  });

  it('draws no height for all-zero values and at least one unit of width', () => {
    const categories = Array.from({ length: 2000 }, (_, i) => String(i));
    const { bars, ticks: t } = barLayout(categories, [{ name: 's', values: [], color: '#000' }]);
    expect(bars.every((b) => b.height === 0 && b.width === 1)).toBe(true);
    expect(t.map((v) => formatValue(v))).toEqual(['0', '0', '0']);
  });

  it.each([
    [1, 1, 1, true],
    [8, 1, 1, true],
    [9, 1, 2, true],
    [30, 1, 4, true],
    [31, 1, 4, false],
    [5, 2, 1, false],
  ])('%i categories of %i series: every %i-th label, values shown %s', (categories, series, k, shown) => {
    expect(labelEvery(categories)).toBe(k);
    expect(barValuesShown(categories, series)).toBe(shown);
  });

  it('names the series in the tooltip only when there are several', () => {
    expect(barTooltip('2026-01', 'Acme', false, 2.5, ' h')).toBe('2026-01: 2.5 h');
    expect(barTooltip('2026-01', 'Acme', true, 2, ' h')).toBe('2026-01 · Acme: 2 h');
  });
});

describe('line chart', () => {
  it('centres points in their slots over the plot 582 × 146', () => {
    const { xy, area, line } = lineLayout([
      { label: 'a', value: 0 },
      { label: 'b', value: 10 },
    ]);
    expect(xy).toEqual([
      { x: 46 + 145.5, y: 166 },
      { x: 46 + 436.5, y: 20 },
    ]);
    expect(line).toBe('M191.5 166 L482.5 20');
    expect(area).toBe('M191.5 166 L191.5 166 L482.5 20 L482.5 166 Z');
  });

  it('has no shape without points and shows values up to 14 points', () => {
    expect(lineLayout([]).area).toBe('');
    expect(lineValuesShown(14)).toBe(true);
    expect(lineValuesShown(15)).toBe(false);
  });
});

describe('pie chart', () => {
  it('keeps maxSlices largest and sums the rest into Other', () => {
    const input = Array.from({ length: 12 }, (_, i) => ({ label: `s${i}`, value: i + 1 }));
    const slices = pieSlices(input, 8, 'Other');
    expect(slices.length).toBe(9);
    expect(slices[0]).toEqual({ label: 's11', value: 12, color: '#3b82f6' });
    expect(slices[8]).toEqual({ label: 'Other', value: 1 + 2 + 3 + 4, color: '#64748b' });
  });

  it('drops zero and negative slices and keeps given colours', () => {
    const slices = pieSlices([{ label: 'a', value: 0 }, { label: 'b', value: -1 }, { label: 'c', value: 2, color: '#abcdef' }], 8, 'Other');
    expect(slices).toEqual([{ label: 'c', value: 2, color: '#abcdef' }]);
  });

  it('draws a single slice as an almost full ring with the large-arc flag', () => {
    const [arc] = pieArcs([{ label: 'a', value: 5, color: '#000' }]);
    expect(arc.percent).toBe(100);
    expect(arc.path.startsWith('M100 8 A92 92 0 1 1 ')).toBe(true);
    expect(arc.path).toContain('A54 54 0 1 0 100 46 Z');
  });

  it('splits a half and two quarters clockwise from twelve', () => {
    const arcs = pieArcs([
      { label: 'a', value: 2, color: '' },
      { label: 'b', value: 1, color: '' },
      { label: 'c', value: 1, color: '' },
    ]);
    expect(arcs.map((a) => a.percent)).toEqual([50, 25, 25]);
    expect(arcs[0].path).toBe('M100 8 A92 92 0 0 1 100 192 L100 154 A54 54 0 0 0 100 46 Z');
    expect(arcs[1].path.startsWith('M100 192 A92 92 0 0 1 8 100 ')).toBe(true);
    expect(pieArcs([])).toEqual([]);
  });
});
