// @vitest-environment jsdom
// A report table of thousands of rows: drawn a page at a time, sorted over all of them.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setLanguage } from '../../lib/i18n';
import ReportTable from './ReportTable.svelte';

let instance: Record<string, unknown> | null = null;
beforeAll(() => setLanguage('en'));
afterEach(() => {
  if (instance) unmount(instance);
  instance = null;
  document.body.innerHTML = '';
});

describe('report table', () => {
  it('draws 200 rows, then 200 more at each "show more", sorting over every row', () => {
    const target = document.createElement('div');
    document.body.appendChild(target);
    const rows = Array.from({ length: 450 }, (_, i) => ({ label: `p${i}`, seconds: i }));
    instance = mount(ReportTable, {
      target,
      props: { title: 'Periods', columns: [{ key: 'label', label: 'Period' }, { key: 'seconds', label: 'Time', numeric: true }], rows },
    });
    flushSync();
    const shown = () => target.querySelectorAll('tbody tr').length;
    const more = () => target.querySelector<HTMLButtonElement>('[data-th-more]');
    expect(shown()).toBe(200);
    expect(more()?.textContent).toBe('Show 200 more of 450');
    more()!.click();
    flushSync();
    expect(shown()).toBe(400);
    expect(more()?.textContent).toBe('Show 50 more of 450');
    more()!.click();
    flushSync();
    expect(shown()).toBe(450);
    expect(more()).toBeNull();

    // Sorting by time, largest first, puts the last row of all on top.
    target.querySelector<HTMLButtonElement>('[data-th-sort="seconds"]')!.click();
    flushSync();
    expect(target.querySelector('tbody tr td')?.textContent?.trim()).toBe('p449');
  });
});
