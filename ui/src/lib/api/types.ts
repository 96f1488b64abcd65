// The JSON records the back end's commands answer, as the interface reads them.

export type Id = string;
export type Instant = string;

export interface LocalUser {
  id: Id;
  login: string;
  email: string;
  full_name: string;
  timezone: string;
  is_admin: boolean;
  created_at: Instant | null;
}

export interface Client {
  id: Id;
  name: string;
  color: string | null;
  archived: boolean;
}

export type Tag = Client;

export interface Project {
  id: Id;
  name: string;
  color: string | null;
  client_id: Id | null;
  billable_default: boolean;
  hourly_rate: number | null;
  budget: number | null;
  currency: string | null;
  archived: boolean;
}

export type BillingMode = 'hourly' | 'task' | 'project';

export interface TimeEntry {
  id: Id;
  user_id: Id;
  workspace_id: Id | null;
  created_by: Id | null;
  project_id: Id | null;
  task: string;
  description: string | null;
  start_time: Instant;
  end_time: Instant | null;
  is_billable: boolean;
  is_running: boolean;
  archived: boolean;
  billable_rate: number | null;
  billing_mode: BillingMode | null;
  currency: string | null;
  split_from_id: Id | null;
  continued_from_id: Id | null;
  client_id: Id | null;
  client_ref_id: Id | null;
  version: number;
  updated_at: string;
  fix_requested: boolean;
  fix_request_text: string | null;
  fix_requested_by: Id | null;
  tags: Id[];
}

export interface PricedEntry extends TimeEntry {
  payment: number | null;
}

/** One stack of the paged entry list: like entries of one period, summed over all of them. */
export interface ViewStack {
  archived: boolean;
  /** How many entries the stack holds; `entries` carries at most the newest hundred of them. */
  count: number;
  /** Latest end (a running entry contributes its start), epoch ms. */
  end: number | null;
  /** The newest entry, or the newest hundred for a stack asked for open. */
  entries: PricedEntry[];
  group: string;
  /** The stack's key: its period's key, then what its entries share. */
  key: string;
  latest: number | null;
  payment: number;
  performers: Id[];
  /** Its entries with an open change request, those not carried included. */
  fix_requests?: number;
  /** Entries not archived that still run, counted in `total_ms` up to `as_of`. */
  running: number;
  start: number | null;
  total_ms: number;
}

export interface ViewGroup {
  key: string;
  running: number;
  stacks: number;
  total_ms: number;
}

/** The entry list as the store counts, groups and pages it (`list_entry_view`). */
export interface EntryView {
  as_of: number;
  count: number;
  focus: number | null;
  groups: ViewGroup[];
  offset: number;
  /** The period's entries before the filters. */
  period_count: number;
  running: number;
  stacks: ViewStack[];
  total_ms: number;
  total_stacks: number;
}

export interface EntryViewQuery {
  userId: Id;
  preset: string;
  clientIds: Id[];
  projectIds: Id[];
  tagIds: Id[];
  memberIds: Id[];
  archived: boolean;
  grouping: string;
  timeZone: string;
  offset: number;
  limit: number;
  focusEntryId?: Id | null;
  /** Keys of the stacks shown open, which carry their entries. */
  openStacks?: string[];
}

/** A period of the user's entries: a preset, with its dates for "custom" (absent or null otherwise). */
export interface PeriodQuery {
  userId: Id;
  preset: string;
  startDate?: string | null;
  endDate?: string | null;
}

/**
 * One report question: the period and the four filters (absent or null: no filter; "__none__" in a list
 * means "without"). The reports panel, its calendar, the dashboard export and the entries export all
 * ask with it; `grouping` is read by the commands that group (the report and the dashboard).
 */
export interface ReportQuery extends PeriodQuery {
  clientIds?: Id[] | null;
  projectIds?: Id[] | null;
  tagIds?: Id[] | null;
  memberIds?: Id[] | null;
  grouping?: string;
}

/** The dashboard as a file of `format` ("xlsx" or "pdf") at `path`; no sections means all of them. */
export interface DashboardExport extends ReportQuery {
  format: string;
  path: string;
  metric?: string;
  sections?: string[] | null;
}

/** The period's entries as a file of `format` at `path`; no columns means the format's own. */
export interface EntriesExport extends ReportQuery {
  format: string;
  path: string;
  columns?: string[] | null;
}

/** Entries between two instants, or of a preset; each absent bound is open. */
export interface EntryRange {
  userId: Id;
  from?: string | null;
  to?: string | null;
  preset?: string | null;
}

export interface ProfileFields {
  userId: Id;
  login: string;
  fullName: string;
  email: string;
  timezone: string;
}

export interface UserSettings {
  user_id: Id;
  week_start: 'monday' | 'sunday' | string;
  time_format: '24h' | '12h' | string;
  date_format: string;
  default_project_id: Id | null;
  default_tag_ids: Id[];
  idle_detection_enabled: boolean;
  idle_threshold_min: number;
  idle_action: 'ask' | 'stop' | 'keep' | string;
  autotracking_enabled: boolean;
  autotracking_action: 'ask' | 'start' | string;
  billing_mode: BillingMode | string;
  default_hourly_rate: number | null;
  currency: string;
  filter_list_limit: number;
  theme: string;
  custom_theme: string | null;
  language: 'ru' | 'en' | string;
  ui_state: string | null;
  updated_at: string | null;
}

export interface Config {
  language: string;
  theme: string;
  auto_login_user_id: Id | null;
  server_url: string;
  sync_interval_sec: number;
  sync_calm_mode: boolean;
  hotkey_enabled: boolean;
  hotkey_combo: string;
  toggle_hotkey_enabled: boolean;
  toggle_hotkey_combo: string;
  notifications_enabled: boolean;
  notify_long_timer_min: number;
  notify_idle_resume: boolean;
  idle_poll_interval_sec: number;
  tracking_poll_interval_sec: number;
  tracking_sound_enabled: boolean;
  tracking_sound_source: string;
  tracking_sound_file: string;
  tracking_notify_enabled: boolean;
  tracking_notify_source: string;
  tracking_notify_text: string;
  tracking_bring_to_front: boolean;
  export_columns: string[];
  export_preset: string;
  report_preset: string;
  [key: string]: unknown;
}

/** The 16 values of `save_device_settings`, under the command's own keys. */
export interface DeviceSettings {
  hotkeyEnabled: boolean;
  hotkeyCombo: string;
  toggleHotkeyEnabled: boolean;
  toggleHotkeyCombo: string;
  notificationsEnabled: boolean;
  notifyLongTimerMin: number;
  notifyIdleResume: boolean;
  idlePollIntervalSec: number;
  trackingPollIntervalSec: number;
  trackingSoundEnabled: boolean;
  trackingSoundSource: string;
  trackingSoundFile: string;
  trackingNotifyEnabled: boolean;
  trackingNotifySource: string;
  trackingNotifyText: string;
  trackingBringToFront: boolean;
}

export interface SyncStatus {
  online: boolean;
  syncing: boolean;
  pending: number;
  progress_done: number;
  progress_total: number;
  last_push: string | null;
  last_pull: string | null;
  last_error: string | null;
  last_applied: number;
  last_rejected: number;
  pull_merged: number;
  needs_login: boolean;
  workspaces_rev: number;
  cycles: number;
  workspaces_removed: string[];
  db_corrupt: boolean;
  /** Pulls that merged rows since start; only grows. */
  pull_merged_rev: number;
  /** With workspaces_removed: the user's own unsent entries of a removed team that moved to the personal workspace. */
  workspaces_kept?: KeptWork[];
  /** Of workspaces_removed: the teams that removed the user (the others were deleted). */
  workspaces_removed_from?: string[];
  /** Set while this computer's clock differs from the server's by more than a minute, in the user's language. */
  clock_note?: string | null;
}

export interface KeptWork {
  entries: number;
  workspace: string;
}

/** Of an archive to restore: a team the user owns where others' entries changed after the backup. */
export interface BackupOthersChanges {
  entries: number;
  workspace: string;
}

export interface TaskNotification {
  id: Id;
  workspace_id: Id | null;
  actor_user_id: Id | null;
  kind: string;
  text: string;
  data?: {
    task?: string;
    project_id?: Id | null;
    client_ref_id?: Id | null;
    tag_ids?: Id[];
    start_time?: Instant | null;
    [key: string]: unknown;
  } | null;
  /** The entry it is about, as the sync server names it. */
  entry_id?: Id | null;
  /** The actor's name as the server knows it, for an actor not among the members. */
  actor_name?: string | null;
}

export type Role = 'owner' | 'member' | 'observer';

export interface WorkspaceView {
  id: Id;
  name: string;
  is_personal: boolean;
  is_default: boolean;
  role: Role | string;
  color: string | null;
  archived_at: Instant | null;
  settings: { notifications?: { toast_seconds?: number; [key: string]: unknown }; [key: string]: unknown } | null;
  updated_at: Instant | null;
}

export interface MemberView {
  user_id: Id;
  login: string;
  email: string;
  full_name: string;
  role: Role | string;
  color: string | null;
  display_name: string | null;
  status: string;
  last_seen_at: Instant | null;
}

export interface UsageScores {
  clients: Record<Id, number>;
  projects: Record<Id, number>;
  tags: Record<Id, number>;
}

export interface LoginResult {
  user: LocalUser;
  has_refresh_token: boolean;
  offline: boolean;
}

export interface DbHealth {
  corrupt: boolean;
  detail: string | null;
  path: string;
  backups_dir: string;
}

export interface RepairReport {
  repaired: boolean;
  method: string;
  from_backup: string | null;
  detail: string;
}

export interface ForeignData {
  source: 'portable' | 'fallback' | string;
  dir: string;
  db_path: string;
  users: number;
  entries: number;
  has_config: boolean;
  modified_at: string | null;
  // Its database is held by another program: the counts could not be read.
  in_use?: boolean;
}

export interface BulkDeleteProgress {
  processed: number;
  total: number;
}

/** The answer of `import_toggl_csv`; the fields after `tags_created` come only when there is something to tell. */
export interface ImportResult {
  imported: number;
  skipped: number;
  mapped: number;
  clients_created: number;
  projects_created: number;
  tags_created: number;
  skip_reasons?: { reason: string; rows: number; lines: number[] }[];
  texts_cleaned?: number;
  long_entries?: number;
  duration_mismatches?: number;
  /** Rows imported by their End because their Duration cell did not read. */
  unreadable_durations?: { rows: number; lines: number[] };
  /** Entries in an hour the clocks showed twice that the file left open, read as its first pass. */
  repeated_hour_first_pass?: number;
}

export interface ImportProgress {
  processed: number;
  total: number;
  imported: number;
  skipped: number;
}

export type WindowGeometry = { x: number; y: number; w: number; h: number };

// Records of the Settings dialog's commands.

export interface AuthStatus {
  has_password: boolean;
  has_pin: boolean;
  user_count: number;
}

export interface UserStats {
  created_at: Instant | null;
  last_login_at: Instant | null;
  entry_count: number;
}

export interface ServerCheck {
  status: string;
  url: string;
  http_status: number | null;
  detail: string;
  elapsed_ms: number;
}

export interface QueueItemView {
  id: number;
  entity_type: string;
  action: string;
  retry_count: number;
  last_error: string | null;
  workspace_id: Id | null;
}

export interface TrackingRule {
  id: Id;
  app_pattern: string;
  default_project_id: Id | null;
  default_tag_ids: Id[];
  default_description: string | null;
  enabled: boolean;
}

export interface TrackingIgnored {
  id: Id;
  kind: 'pattern' | 'exe' | string;
  value: string;
}

export interface UserOverview {
  id: Id;
  login: string;
  full_name: string;
  email: string;
  is_admin: boolean;
  created_at: Instant | null;
  last_login_at: Instant | null;
  entry_count: number;
  has_password: boolean;
  has_pin: boolean;
}
