// The start-up diagnostics record as the dialog reads it, its size text and the plain-text report for support.

export interface StartupDiagnostics {
  app_version: string;
  mode: string;
  data_dir: string;
  config_path: string;
  config_exists: boolean;
  db_path: string;
  db_exists: boolean;
  db_size_bytes: number;
  schema_version: number;
  corrupt: boolean;
  corrupt_detail: string | null;
  startup_error: string | null;
  storage_warning: string | null;
  server_configured: boolean;
  server_url: string;
  device_id: string;
  user_count: number;
  pending_ops: number;
  backups_dir: string;
  backups: string[];
}

const KIB = 1024;
const MIB = 1024 * 1024;

/** The database size with the same units in every language: "—" for none, else Б, КБ or МБ. */
export function formatDbSize(bytes: number | null | undefined): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return '—';
  if (bytes < KIB) return `${bytes} Б`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} КБ`;
  return `${(bytes / MIB).toFixed(2)} МБ`;
}

export const existsMark = (exists: boolean): string => (exists ? '✓' : '✗');

/**
 * The address without a user name or password: a report goes to other people, and an address typed
 * as https://user:secret@host must not carry the secret with it. Text that is no URL stays as it is.
 */
export function withoutCredentials(url: string): string {
  const match = /^([a-z][a-z0-9+.-]*:\/\/)([^/?#@]*@)(.*)$/is.exec(url);
  return match ? match[1] + match[3] : url;
}

export function hasWarnings(d: Pick<StartupDiagnostics, 'startup_error' | 'corrupt' | 'storage_warning'>): boolean {
  return !!d.startup_error || d.corrupt || !!d.storage_warning;
}

const orDash = (text: string | null | undefined) => (text ? text : '—');

/** The lines copied for support, joined by line feeds; booleans as true or false. */
export function diagnosticsReport(d: StartupDiagnostics): string {
  const corrupt = `corrupt: ${d.corrupt}` + (d.corrupt_detail ? ` (${d.corrupt_detail})` : '');
  return [
    `Tallyhour ${d.app_version}`,
    `mode: ${d.mode}`,
    `data_dir: ${d.data_dir}`,
    `config: ${d.config_path} (exists=${d.config_exists})`,
    `db: ${d.db_path} (exists=${d.db_exists}, size=${d.db_size_bytes})`,
    `schema_version: ${d.schema_version}`,
    corrupt,
    `startup_error: ${orDash(d.startup_error)}`,
    `storage_warning: ${orDash(d.storage_warning)}`,
    `server_configured: ${d.server_configured}`,
    `server_url: ${orDash(withoutCredentials(d.server_url ?? ''))}`,
    `device_id: ${d.device_id}`,
    `users: ${d.user_count}`,
    `pending_ops: ${d.pending_ops}`,
    `backups_dir: ${d.backups_dir}`,
  ].join('\n');
}
