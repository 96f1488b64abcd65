// @vitest-environment jsdom
// The diagnostics dialog over a recording bridge: what it shows for a healthy and a damaged start,
// and how a failed load keeps an earlier record.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, uninstallBackend, type TestBackend } from '../../lib/testing/backend';

let backend: TestBackend;
let svelte: typeof import('svelte');
let instance: Record<string, unknown> | null = null;

const healthy = {
  app_version: '0.11.28', mode: 'portable', data_dir: '/data', config_path: '/data/config.json', config_exists: false,
  db_path: '/data/tallyhour.db', db_exists: true, db_size_bytes: 1536, schema_version: 26, corrupt: false,
  corrupt_detail: null, startup_error: null, storage_warning: null, server_configured: false, server_url: '',
  device_id: 'dev-1', user_count: 1, pending_ops: 3, backups_dir: '/data/backups', backups: ['b2.db', 'b1.db'],
};

async function show(answers: unknown[]) {
  backend = installBackend({
    startup_diagnostics: () => {
      const next = answers.shift();
      if (next instanceof Error) throw next.message;
      return next;
    },
  });
  svelte = await import('svelte');
  (await import('../../lib/i18n')).setLanguage('en');
  const Dialog = (await import('./DiagnosticsDialog.svelte')).default;
  const target = document.createElement('div');
  document.body.appendChild(target);
  instance = svelte.mount(Dialog, { target, props: {} });
  await settle();
}

async function settle() {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  svelte.flushSync();
}

const dialog = () => document.querySelector('[data-th-diagnostics]')!;

// The first import compiles the component and its children, which a crowded machine can take
// seconds for; done once here, outside every test's own time limit.
beforeAll(async () => {
  await import('./DiagnosticsDialog.svelte');
}, 60_000);
beforeEach(() => vi.resetModules());
afterEach(() => {
  if (instance) svelte.unmount(instance);
  instance = null;
  document.body.innerHTML = '';
  uninstallBackend();
});

describe('diagnostics dialog', () => {
  it('shows a healthy record without a warning box', async () => {
    await show([healthy]);
    expect(dialog().querySelector('[role="alert"]')).toBe(null);
    const text = dialog().textContent ?? '';
    expect(text).toContain('Portable (next to the app)');
    expect(text).toContain('not set — local mode');
    expect(text).toContain('Database: ✓ · 1.5 КБ · schema v26');
    expect(text).toContain('config.json: ✗');
    expect(text).toContain('b2.db');
  });

  it('puts damage, a start-up error and the storage kind in one warning box', async () => {
    await show([{ ...healthy, corrupt: true, corrupt_detail: 'not a database', startup_error: 'boom', storage_warning: 'network', backups: [] }]);
    const box = dialog().querySelector('[role="alert"]')!;
    expect([...box.children].map((line) => line.textContent)).toEqual([
      'boom',
      'The local database is damaged: not a database',
      'Unreliable data location (network): WAL may misbehave.',
    ]);
    expect(dialog().textContent).toContain('No data');
  });

  it('shows only the error when the first load fails, and keeps the record when a refresh fails', async () => {
    await show([new Error('store locked'), healthy, new Error('still locked')]);
    expect(dialog().querySelector('[role="alert"]')?.textContent).toBe('store locked');
    expect(dialog().textContent).not.toContain('Version');
    const refresh = () => dialog().querySelector<HTMLButtonElement>('button[aria-label="Refresh"]')!.click();
    refresh();
    await settle();
    expect(dialog().textContent).toContain('Version');
    expect(dialog().querySelector('[role="alert"]')).toBe(null);
    refresh();
    await settle();
    expect(dialog().textContent).toContain('Version');
    expect(dialog().querySelector('.th-diag-error')?.textContent).toBe('still locked');
    expect(backend.names()).toEqual(['startup_diagnostics', 'startup_diagnostics', 'startup_diagnostics']);
  });

  it('says so when the data folder cannot be opened, and keeps the record', async () => {
    await show([healthy]);
    backend.handlers.open_path = () => Promise.reject('No program opens folders here');
    dialog().querySelector<HTMLButtonElement>('button[aria-label="Open folder"]')!.click();
    await settle();
    expect(backend.calls.find((call) => call.cmd === 'open_path')?.args).toEqual({ path: '/data' });
    expect(dialog().querySelector('.th-diag-error')?.textContent).toBe('No program opens folders here');
    expect(dialog().textContent).toContain('Version');
  });
});
