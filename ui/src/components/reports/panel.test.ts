// @vitest-environment jsdom
// The reports panel over a recording bridge: the stored preset read once before anything is asked,
// a slow earlier answer dropped for a newer one, a custom period asks nothing until both dates are set,
// and the preset written after a change but not for the export sections alone.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, uninstallBackend, type TestBackend } from '../../lib/testing/backend';

let backend: TestBackend;
let svelte: typeof import('svelte');
let instance: Record<string, unknown> | null = null;

const ann = { id: 'u1', login: 'ann', email: '', full_name: 'Ann', timezone: 'UTC', is_admin: true, created_at: null };
const data = (seconds: number) => ({
  currency: 'EUR',
  totals: { seconds, payment: seconds / 100, entries: seconds / 3600, billable_seconds: seconds / 2 },
  by_period: [{ label: '2026-01', seconds, payment: 0, entries: 1 }],
  by_client: [{ label: 'Acme', seconds, payment: 0, entries: 1, share: 1, color: null }],
  by_project: [], by_tag: [], by_user: [], by_task: [],
  workload: [{ label: '2026-01-05', seconds, payment: 0, entries: 1 }],
  matrix_rows: [], matrix_series: [], matrix_values: [],
});
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function showPanel(stored: string, answer: (args: Record<string, unknown>, call: number) => Promise<unknown>) {
  let reportCalls = 0;
  backend = installBackend({
    read_config: () => ({ report_preset: stored }),
    save_report_preset: () => null,
    report_data: (args) => (args.grouping === 'day' && args.preset === 'this_year' ? data(0) : answer(args, ++reportCalls)),
    report_rows: () => [],
  });
  svelte = await import('svelte');
  (await import('../../lib/i18n')).setLanguage('en');
  (await import('../../lib/stores/state')).currentUser.set(ann);
  const ReportsPanel = (await import('./ReportsPanel.svelte')).default;
  const target = document.createElement('div');
  document.body.appendChild(target);
  instance = svelte.mount(ReportsPanel, { target, props: {} });
}

const card = () => document.querySelector('[data-th-card="total"]')?.textContent;
const reportArgs = () => backend.calls.filter((c) => c.cmd === 'report_data' && !(c.args.grouping === 'day' && c.args.preset === 'this_year')).map((c) => c.args);
const saves = () => backend.calls.filter((c) => c.cmd === 'save_report_preset').map((c) => JSON.parse(String(c.args.preset)));
function choose(selector: string, value: string) {
  const field = document.querySelector<HTMLElement>(selector)!;
  if (field instanceof HTMLInputElement) {
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  } else {
    // The page's list box: opened by its button, the choice clicked.
    field.click();
    svelte.flushSync();
    document.querySelector<HTMLElement>(`[role="option"][data-value="${value}"]`)!.click();
  }
  svelte.flushSync();
}

beforeAll(async () => {
  await import('./ReportsPanel.svelte');
}, 60_000);
beforeEach(() => vi.resetModules());
afterEach(() => {
  if (instance) svelte.unmount(instance);
  instance = null;
  document.body.innerHTML = '';
  uninstallBackend();
});

describe('reports panel', () => {
  it('asks with the stored period once the preset is read, and shows the answer', async () => {
    await showPanel('{"preset":"last_month","grouping":"week","pieThreshold":150}', async () => data(7200));
    await vi.waitFor(() => expect(card()).toBe('02:00:00'));
    expect(backend.names()[0]).toBe('read_config');
    expect(reportArgs()).toEqual([expect.objectContaining({ preset: 'last_month', grouping: 'week', startDate: null, endDate: null })]);
    expect(document.querySelector('[data-th-top-line]')?.textContent).toContain('50%');
  });

  it('drops a slower earlier answer for the newer one', async () => {
    await showPanel('', async (args, call) => {
      if (call === 2) await wait(600);
      return data(args.preset === 'this_month' ? 3600 : args.preset === 'last_year' ? 36000 : 60);
    });
    await vi.waitFor(() => expect(card()).toBe('00:01:00'));
    choose('[data-th-period]', 'this_month');
    await wait(350);
    choose('[data-th-period]', 'last_year');
    await vi.waitFor(() => expect(card()).toBe('10:00:00'));
    // The held answer for this month arrives after the newer one and changes nothing.
    await wait(700);
    svelte.flushSync();
    expect(card()).toBe('10:00:00');
    expect(reportArgs().map((a) => a.preset)).toEqual(['all', 'this_month', 'last_year']);
    expect(document.querySelector('.th-rp-loading')).toBeNull();
  });

  it('asks nothing for a custom period until both dates are set, keeping the last report', async () => {
    await showPanel('', async () => data(3600));
    await vi.waitFor(() => expect(card()).toBe('01:00:00'));
    choose('[data-th-period]', 'custom');
    choose('[data-th-from]', '2026-01-01');
    await wait(400);
    expect(reportArgs().length).toBe(1);
    expect(card()).toBe('01:00:00');
    choose('[data-th-to]', '2026-01-31');
    await vi.waitFor(() => expect(reportArgs().length).toBe(2));
    expect(reportArgs()[1]).toMatchObject({ preset: 'custom', startDate: '2026-01-01', endDate: '2026-01-31' });
  });

  it('shows a failure in the red box and drops the report', async () => {
    await showPanel('', async (_, call) => {
      if (call === 2) throw 'Invalid date: 2026-13-01';
      return data(3600);
    });
    await vi.waitFor(() => expect(card()).toBe('01:00:00'));
    choose('[data-th-grouping]', 'month');
    await vi.waitFor(() => expect(document.querySelector('[data-th-report-error]')?.textContent).toBe('Invalid date: 2026-13-01'));
    expect(card()).toBeUndefined();
  });

  it('writes the preset 500 ms after a change, but not for the sections alone', async () => {
    await showPanel('{"metric":"payment"}', async () => data(3600));
    await vi.waitFor(() => expect(card()).toBe('01:00:00'));
    await wait(600);
    expect(saves()).toEqual([]);
    choose('[data-th-grouping]', 'year');
    await vi.waitFor(() => expect(saves().length).toBe(1), { timeout: 2000 });
    expect(saves()[0]).toMatchObject({ grouping: 'year', metric: 'payment', pieThreshold: 99, sections: [] });
    (document.querySelector('[data-th-export="pdf"]') as HTMLButtonElement).click();
    svelte.flushSync();
    (document.querySelector('[data-th-section="kpi"]') as HTMLInputElement).click();
    svelte.flushSync();
    await wait(700);
    expect(saves().length).toBe(1);
  });

  it('shows payments one line per currency, in the card and in the profit tables, never one sum', async () => {
    const rub = { currency: 'RUB', amount: 2975229.66 };
    const usd = { currency: 'USD', amount: 114674.73 };
    const eur = { currency: 'EUR', amount: 9999.89 };
    await showPanel('{"reportTab":"profit"}', async () => ({
      ...data(3600),
      currency: 'EUR',
      totals: { seconds: 3600, payment: 3099904.28, payments: [eur, rub, usd], entries: 3, billable_seconds: 3600 },
      by_client: [
        { label: 'ООО «Ромашка»', seconds: 2400, payment: 2975229.66, payments: [rub], entries: 2, share: 0.67, color: null },
        { label: 'Globex', seconds: 1200, payment: 124674.62, payments: [eur, usd], entries: 1, share: 0.33, color: null },
      ],
    }));
    await vi.waitFor(() => expect(card()).toBe('01:00:00'));
    const lines = (root: ParentNode | null | undefined) => [...(root?.querySelectorAll('span') ?? [])].map((s) => s.textContent);
    expect(lines(document.querySelector('[data-th-card="payment"]'))).toEqual(['9999.89 EUR', '2975229.66 RUB', '114674.73 USD']);
    const cells = [...document.querySelectorAll('[data-th-table] tbody tr')].map((tr) => lines(tr.children[2]));
    expect(cells.slice(0, 2)).toEqual([['2975229.66 RUB'], ['9999.89 EUR', '114674.73 USD']]);
    expect(document.body.textContent).not.toContain('3099904.28');
  });

  it('keeps the one amount of a one-currency report as before', async () => {
    await showPanel('', async () => ({ ...data(3600), totals: { seconds: 3600, payment: 36, payments: [{ currency: 'EUR', amount: 36 }], entries: 1, billable_seconds: 0 } }));
    await vi.waitFor(() => expect(card()).toBe('01:00:00'));
    expect(document.querySelector('[data-th-card="payment"]')?.textContent?.trim()).toBe('36.00 EUR');
    expect(document.querySelector('[data-th-viewer-rate]')).toBeNull();
  });

  it('says beside the total when other members\' entries are priced at the viewer\'s own default rate', async () => {
    const totals = { seconds: 3600, payment: 36, payments: [{ currency: 'RUB', amount: 36 }], entries: 3, billable_seconds: 3600 };
    await showPanel('', async () => ({ ...data(3600), totals: { ...totals, viewer_rate_entries: 2 } }));
    await vi.waitFor(() => expect(card()).toBe('01:00:00'));
    expect(document.querySelector('[data-th-card="payment"] [data-th-viewer-rate]')?.textContent).toBe(
      '2 entries of other members are priced at your default rate: others may see another total',
    );
  });
});
