// The diagnostics size text and the copied report.
import { describe, expect, it } from 'vitest';
import { diagnosticsReport, formatDbSize, hasWarnings, withoutCredentials, type StartupDiagnostics } from './diagnostics';

const record = (fields: Partial<StartupDiagnostics> = {}): StartupDiagnostics => ({
  app_version: '0.11.28',
  mode: 'fallback',
  data_dir: '/home/ann/.tallyhour',
  config_path: '/home/ann/.tallyhour/config.json',
  config_exists: true,
  db_path: '/home/ann/.tallyhour/tallyhour.db',
  db_exists: true,
  db_size_bytes: 1536,
  schema_version: 12,
  corrupt: false,
  corrupt_detail: null,
  startup_error: null,
  storage_warning: null,
  server_configured: false,
  server_url: '',
  device_id: '0d4f6c9e-7a53-4d0c-9a51-2c1f5f1f3e10',
  user_count: 2,
  pending_ops: 0,
  backups_dir: '/home/ann/.tallyhour/backups',
  backups: [],
  ...fields,
});

describe('formatDbSize', () => {
  const cases: [number | null, string][] = [
    [null, '—'],
    [0, '—'],
    [1, '1 Б'],
    [1023, '1023 Б'],
    [1024, '1.0 КБ'],
    [1536, '1.5 КБ'],
    [1024 * 1024 - 1, '1024.0 КБ'],
    [1024 * 1024, '1.00 МБ'],
    [5 * 1024 * 1024 + 300 * 1024, '5.29 МБ'],
  ];
  for (const [bytes, text] of cases) it(`${bytes} bytes`, () => expect(formatDbSize(bytes)).toBe(text));
});

describe('diagnosticsReport', () => {
  it('writes the fifteen lines in order, booleans as words and dashes for nothing', () => {
    expect(diagnosticsReport(record()).split('\n')).toEqual([
      'Tallyhour 0.11.28',
      'mode: fallback',
      'data_dir: /home/ann/.tallyhour',
      'config: /home/ann/.tallyhour/config.json (exists=true)',
      'db: /home/ann/.tallyhour/tallyhour.db (exists=true, size=1536)',
      'schema_version: 12',
      'corrupt: false',
      'startup_error: —',
      'storage_warning: —',
      'server_configured: false',
      'server_url: —',
      'device_id: 0d4f6c9e-7a53-4d0c-9a51-2c1f5f1f3e10',
      'users: 2',
      'pending_ops: 0',
      'backups_dir: /home/ann/.tallyhour/backups',
    ]);
  });

  it('adds the damage detail, the start-up error and the storage warning', () => {
    const lines = diagnosticsReport(
      record({ corrupt: true, corrupt_detail: 'file is not a database', startup_error: 'boom', storage_warning: 'network' }),
    ).split('\n');
    expect(lines[6]).toBe('corrupt: true (file is not a database)');
    expect(lines[7]).toBe('startup_error: boom');
    expect(lines[8]).toBe('storage_warning: network');
  });

  it('never carries a password typed into the server address', () => {
    const text = diagnosticsReport(record({ server_configured: true, server_url: 'https://ann:s3cret@sync.lan:8080/api' }));
    expect(text).toContain('server_url: https://sync.lan:8080/api');
    expect(text).not.toContain('s3cret');
  });
});

describe('withoutCredentials', () => {
  const cases: [string, string][] = [
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080'],
    ['https://user:pw@host/x', 'https://host/x'],
    ['http://token@host', 'http://host'],
    ['http://host/path@x', 'http://host/path@x'],
    ['not a url', 'not a url'],
    ['', ''],
  ];
  for (const [url, shown] of cases) it(url || '(empty)', () => expect(withoutCredentials(url)).toBe(shown));
});

it('warns for an error, damage or an unreliable location only', () => {
  expect(hasWarnings(record())).toBe(false);
  expect(hasWarnings(record({ corrupt: true }))).toBe(true);
  expect(hasWarnings(record({ startup_error: 'x' }))).toBe(true);
  expect(hasWarnings(record({ storage_warning: 'network' }))).toBe(true);
});
