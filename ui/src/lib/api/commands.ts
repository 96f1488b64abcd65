// CommandApi: one camelCase method per back-end command; the only path from the page to the back end.
import { translate } from '../i18n';
import { findBridge, isDesktop, type ShellBridge } from './bridge';
import { ProgressChannel } from './channel';
import { beginLongTask, type TaskProgress } from '../stores/longTasks';
import type {
  BackupOthersChanges,
  BulkDeleteProgress,
  Client,
  DashboardExport,
  EntriesExport,
  EntryRange,
  Config,
  DbHealth,
  DeviceSettings,
  ForeignData,
  Id,
  ImportProgress,
  ImportResult,
  LocalUser,
  LoginResult,
  MemberView,
  PeriodQuery,
  ProfileFields,
  ReportQuery,
  EntryView,
  EntryViewQuery,
  PricedEntry,
  QueueItemView,
  ServerCheck,
  TrackingIgnored,
  TrackingRule,
  Project,
  RepairReport,
  SyncStatus,
  Tag,
  TaskNotification,
  TimeEntry,
  UsageScores,
  UserSettings,
  WorkspaceView,
} from './types';

export type Args = Record<string, unknown>;
export type Invoke = (cmd: string, args?: Args) => Promise<unknown>;

/** The answer of `export_report` and `export_dashboard`: the rows written, with the cells cut to the spreadsheet limit when there were any. */
export type ExportAnswer = number | { rows: number; cells_cut: number };

export function exportedRows(answer: ExportAnswer): number {
  return typeof answer === 'number' ? answer : answer.rows;
}

export function exportedCellsCut(answer: ExportAnswer): number {
  return typeof answer === 'number' ? 0 : answer.cells_cut;
}

/** Import mapping targets besides a member id. */
export const MAP_ME = '__me__';
export const MAP_SKIP = '__skip__';

export function desktopOnlyError(cmd: string): Error {
  return new Error(translate('error.desktop_only', { cmd }));
}

let shellInvoke: ShellBridge['invoke'] | null = null;

/** Outside the desktop shell every call fails at once with the readable desktop-only text. */
export function invokeCommand(cmd: string, args: Args = {}): Promise<unknown> {
  if (!isDesktop) return Promise.reject(desktopOnlyError(cmd));
  if (!shellInvoke) {
    const bridge = findBridge();
    if (!bridge) return Promise.reject(desktopOnlyError(cmd));
    shellInvoke = bridge.invoke.bind(bridge);
  }
  return shellInvoke(cmd, args);
}

/** Trimmed text, or null for absent and blank values. */
export function optionalText(value: unknown): string | null {
  if (value === undefined || value === null) return null;
  const text = String(value).trim();
  return text === '' ? null : text;
}

const orNull = <T>(value: T | undefined | null): T | null => (value === undefined ? null : value);

// The arguments of both entry lists, in their key order.
const rangeArgs = (range: EntryRange) => ({
  userId: range?.userId,
  from: orNull(range?.from),
  to: orNull(range?.to),
  preset: orNull(range?.preset),
});

export interface ProjectFields {
  name: string;
  color?: string | null;
  clientId?: Id | null;
  billableDefault?: boolean | null;
  hourlyRate?: number | null;
  budget?: number | null;
  currency?: string | null;
}

export interface StartTimerFields {
  userId: Id;
  task: string;
  description?: string | null;
  projectId?: Id | null;
  /** The client billed (a customer), not the device. */
  clientRefId?: Id | null;
  tagIds?: Id[] | null;
  billable?: boolean | null;
  billableRate?: number | null;
  billingMode?: string | null;
  currency?: string | null;
  continuedFromId?: Id | null;
}

export interface ImportRequest {
  userId: Id;
  path: string;
  /** CSV user key -> member id, MAP_ME or MAP_SKIP. */
  mapping: Record<string, string>;
  onProgress?: (message: ImportProgress) => void;
}

/** How a restore treats the device's own settings and the work done since the backup; each false when left out. */
export interface RestoreOptions {
  /** Sync with the server the archive names, not this device's. */
  useArchiveServer?: boolean;
  /** Keep the restored state: what the server holds since the backup is undone, not brought back. */
  keepRestored?: boolean;
  /** With keepRestored, undo other members' later entries too, not only the user's own. */
  keepOthers?: boolean;
}

export interface BulkDeleteRequest extends PeriodQuery {
  /** Other members' entries of the period too, not only the user's own. */
  includeOthers?: boolean;
  onProgress?: (message: BulkDeleteProgress) => void;
}

export interface WorkspaceUpdate {
  workspaceId: Id;
  name: string;
  color?: string | null;
  notifications?: unknown;
}

export interface MemberUpdate {
  workspaceId: Id;
  userId: Id;
  role: string;
  color?: string | null;
  displayName?: string | null;
}

// The argument objects below spell out every key in the order the back end has always received them.
const periodArgs = (q: PeriodQuery | undefined) => ({
  userId: q?.userId,
  preset: q?.preset,
  startDate: orNull(q?.startDate),
  endDate: orNull(q?.endDate),
});

const filterArgs = (q: ReportQuery | undefined) => ({
  clientIds: orNull(q?.clientIds),
  projectIds: orNull(q?.projectIds),
  tagIds: orNull(q?.tagIds),
  memberIds: orNull(q?.memberIds),
});

export function createCommandApi(invoke: Invoke, inDesktop: () => boolean = () => isDesktop) {
  const call = <T = unknown>(cmd: string, args: Args = {}) => invoke(cmd, args) as Promise<T>;

  /** The two commands with progress check the shell themselves before they make their channel. */
  function callWithProgress<T, P extends { processed: number; total: number }>(
    cmd: string,
    args: Args,
    step: string,
    onProgress?: (message: P) => void,
  ): Promise<T> {
    if (!inDesktop()) return Promise.reject(desktopOnlyError(cmd));
    const task = beginLongTask(cmd);
    const channel = new ProgressChannel<P>((message) => {
      task.update({ step, done: message.processed, total: message.total });
      onProgress?.(message);
    });
    return call<T>(cmd, { ...args, onProgress: channel }).finally(() => task.end());
  }

  /** The other long commands: their steps go to the long-task list while they run. */
  function callLong<T>(cmd: string, args: Args = {}): Promise<T> {
    if (!inDesktop()) return call<T>(cmd, args);
    const task = beginLongTask(cmd);
    const channel = new ProgressChannel<TaskProgress>((message) => task.update(message));
    return call<T>(cmd, { ...args, onProgress: channel }).finally(() => task.end());
  }

  return {
    // Accounts and sign-in
    loginOnline: (login: string, password: string) => call<LoginResult>('login_online', { login, password }),
    loginPin: (userId: Id, pin: string) => call<LoginResult>('login_pin', { userId, pin }),
    loginAutoEnter: () => call<LoginResult | null>('login_auto_enter'),
    setAutoLogin: (userId: Id, enabled: boolean) => call<null>('set_auto_login', { userId, enabled }),
    authStatus: (userId: Id) =>
      call<{ has_password: boolean; has_pin: boolean; user_count: number }>('auth_status', { userId }),
    listDeviceUsers: () => call<LocalUser[]>('list_device_users'),
    pinUsers: () => call<LocalUser[]>('pin_users'),
    setPassword: (userId: Id, currentPassword: string | null, newPassword: string) =>
      call<null>('set_password', { userId, currentPassword, newPassword }),
    removePassword: (userId: Id, currentPassword: string) => call<null>('remove_password', { userId, currentPassword }),
    setPin: (userId: Id, pin: string, currentPassword: string | null) =>
      call<null>('set_pin', { userId, pin, currentPassword }),
    removePin: (userId: Id, currentPassword: string | null, pin: string | null) =>
      call<null>('remove_pin', { userId, currentPassword, pin }),
    signOut: (userId: Id) => call<null>('sign_out', { userId }),
    firstUserPending: () => call<boolean>('first_user_pending'),
    userStats: (userId: Id) =>
      call<{ created_at: string | null; last_login_at: string | null; entry_count: number }>('user_stats', { userId }),
    adminUsersOverview: (actorId: Id) => call<unknown[]>('admin_users_overview', { actorId }),
    adminUpdateLogin: (actorId: Id, targetId: Id, newLogin: string) =>
      call<null>('admin_update_login', { actorId, targetId, newLogin }),
    adminSetPassword: (actorId: Id, targetId: Id, newPassword: string) =>
      call<null>('admin_set_password', { actorId, targetId, newPassword }),
    adminSetPin: (actorId: Id, targetId: Id, pin: string) => call<null>('admin_set_pin', { actorId, targetId, pin }),
    adminRemovePin: (actorId: Id, targetId: Id) => call<null>('admin_remove_pin', { actorId, targetId }),
    adminDeleteUser: (actorId: Id, targetId: Id) => call<null>('admin_delete_user', { actorId, targetId }),
    updateProfile: (profile: ProfileFields) =>
      call<unknown>('update_profile', {
        userId: profile?.userId,
        login: profile?.login,
        fullName: profile?.fullName,
        email: profile?.email,
        timezone: profile?.timezone,
      }),

    // References
    listProjects: (userId: Id, includeArchived?: boolean | null) =>
      call<Project[]>('list_projects', { userId, includeArchived: includeArchived ?? false }),
    listClients: (userId: Id, includeArchived?: boolean | null) =>
      call<Client[]>('list_clients', { userId, includeArchived: includeArchived ?? false }),
    listTags: (userId: Id, includeArchived?: boolean | null) =>
      call<Tag[]>('list_tags', { userId, includeArchived: includeArchived ?? false }),
    createProject: (userId: Id, fields: ProjectFields) =>
      call<Project>('create_project', {
        userId,
        name: fields?.name,
        color: optionalText(fields?.color),
        clientId: optionalText(fields?.clientId),
        billableDefault: fields?.billableDefault ?? false,
        hourlyRate: fields?.hourlyRate ?? null,
        budget: fields?.budget ?? null,
        currency: optionalText(fields?.currency),
      }),
    createClient: (userId: Id, name: string, color?: string | null) =>
      call<Client>('create_client', { userId, name, color: optionalText(color) }),
    createTag: (userId: Id, name: string, color?: string | null) =>
      call<Tag>('create_tag', { userId, name, color: optionalText(color) }),
    updateProject: (userId: Id, project: Project) => call<unknown>('update_project', { userId, project }),
    updateClient: (userId: Id, client: Client) => call<unknown>('update_client', { userId, client }),
    updateTag: (userId: Id, tag: Tag) => call<unknown>('update_tag', { userId, tag }),
    deleteProject: (userId: Id, id: Id) => call<unknown>('delete_project', { userId, id }),
    deleteClient: (userId: Id, id: Id) => call<unknown>('delete_client', { userId, id }),
    deleteTag: (userId: Id, id: Id) => call<unknown>('delete_tag', { userId, id }),
    bumpUsage: (userId: Id, entityType: string, entityId: Id) =>
      call<null>('bump_usage', { userId, entityType, entityId }),
    referenceUsage: (userId: Id) => call<UsageScores>('reference_usage', { userId }),

    // Time entries
    listTimeEntries: (range: EntryRange) =>
      call<TimeEntry[]>('list_time_entries', rangeArgs(range)),
    listTimeEntriesPriced: (range: EntryRange) =>
      call<PricedEntry[]>('list_time_entries_priced', rangeArgs(range)),
    listEntryView: (query: EntryViewQuery) =>
      call<EntryView>('list_entry_view', {
        from: null,
        to: null,
        ...query,
        focusEntryId: query?.focusEntryId ?? null,
        openStacks: query?.openStacks ?? [],
      }),
    listRecentTasks: (userId: Id, limit?: number | null) =>
      call<string[]>('list_recent_tasks', { userId, limit: limit ?? 100 }),
    lastTaskMeta: (userId: Id, task: string) =>
      call<{ client_ref_id: Id | null; project_id: Id | null; tag_ids: Id[] } | null>('last_task_meta', {
        userId,
        task,
      }),
    getRunningTimer: (userId: Id) => call<TimeEntry | null>('get_running_timer', { userId }),
    runningEntries: (userId: Id) => call<TimeEntry[]>('running_entries', { userId }),
    /** Answers the started entry as stored; the back end stops what ran first, in the same write. */
    startTimer: (fields: StartTimerFields) =>
      call<TimeEntry>('start_timer', {
        userId: fields?.userId,
        task: fields?.task,
        description: orNull(fields?.description),
        projectId: orNull(fields?.projectId),
        clientRefId: orNull(fields?.clientRefId),
        tagIds: fields?.tagIds ?? [],
        billable: fields?.billable ?? false,
        billableRate: orNull(fields?.billableRate),
        billingMode: orNull(fields?.billingMode),
        currency: orNull(fields?.currency),
        continuedFromId: orNull(fields?.continuedFromId),
        answer: 'entry',
      }),
    // Every running entry of the user's, now; or the one named (another member's too, where the user may change
    // it), at `at` when that is earlier. The store stamps the end and splits it at midnight.
    stopTimer: (userId: Id, which: { entryId?: Id | null; at?: string | null } = {}) =>
      call<{ entry_id: Id; split_into: Id[]; note?: string }>('stop_timer', {
        userId,
        entryId: which.entryId ?? null,
        at: which.at ?? null,
      }),
    updateTimeEntry: (entry: TimeEntry) => call<unknown>('update_time_entry', { entry }),
    deleteTimeEntry: (userId: Id, entryId: Id) => call<null>('delete_time_entry', { userId, entryId }),
    setEntryArchived: (userId: Id, entryId: Id, archived: boolean) =>
      call<null>('set_entry_archived', { userId, entryId, archived }),
    requestEntryFix: (userId: Id, entryId: Id, text: string) =>
      call<null>('request_entry_fix', { userId, entryId, text }),
    cancelEntryFix: (userId: Id, entryId: Id) => call<null>('cancel_entry_fix', { userId, entryId }),
    refusedRequestText: (userId: Id, entryId: Id) => call<string | null>('refused_request_text', { userId, entryId }),
    discardRefusedRequest: (userId: Id, entryId: Id) => call<null>('discard_refused_request', { userId, entryId }),
    resolveEntryFix: (userId: Id, entryId: Id, accept: boolean) =>
      call<null>('resolve_entry_fix', { userId, entryId, accept }),
    reassignEntryOwner: (userId: Id, entryId: Id, newOwnerId: Id) =>
      call<unknown>('reassign_entry_owner', { userId, entryId, newOwnerId }),
    listEntryTags: (entryId: Id) => call<Id[]>('list_entry_tags', { entryId }),
    setEntryTags: (entryId: Id, tagIds: Id[]) => call<null>('set_entry_tags', { entryId, tagIds }),

    // Settings and device configuration
    getSettings: (userId: Id) => call<UserSettings>('get_settings', { userId }),
    saveSettings: (userId: Id, settings: UserSettings) => call<null>('save_settings', { userId, settings }),
    saveUiState: (userId: Id, uiState: string) => call<null>('save_ui_state', { userId, uiState }),
    readConfig: () => call<Config>('read_config'),
    saveDeviceTheme: (theme: string) => call<null>('save_device_theme', { theme }),
    saveDeviceLanguage: (language: string) => call<null>('save_device_language', { language }),
    setLocale: (language: string) => call<null>('set_locale', { language }),
    saveDeviceSettings: (settings: DeviceSettings) =>
      call<null>('save_device_settings', { ...(settings as unknown as Args) }),
    saveServerUrl: (url: string) => call<null>('save_server_url', { url }),
    checkServerConnection: (url?: string | null) => call<ServerCheck>('check_server_connection', { url: orNull(url) }),
    serverUrlWarning: (url: string) => call<string | null>('server_url_warning', { url }),
    saveSyncSettings: (intervalSec: number, calm: boolean) => call<null>('save_sync_settings', { intervalSec, calm }),
    saveExportPreset: (preset: string) => call<null>('save_export_preset', { preset }),
    saveReportPreset: (preset: string) => call<null>('save_report_preset', { preset }),
    saveExportColumns: (columns: string[]) => call<null>('save_export_columns', { columns }),
    maybeSupportPrompt: () => call<boolean>('maybe_support_prompt'),
    cleanupKeychainOrphans: () => call<number>('cleanup_keychain_orphans'),

    // Start-up state and data folder
    fallbackWarning: () => call<string | null>('fallback_warning'),
    storageWarning: () => call<string | null>('storage_warning'),
    dbHealth: () => call<DbHealth>('db_health'),
    startupProblem: () => call<string | null>('startup_problem'),
    dataDir: () => call<string>('data_dir'),
    startupDiagnostics: () => call<Record<string, unknown>>('startup_diagnostics'),
    foreignData: () => call<ForeignData | null>('foreign_data'),
    importForeignData: () => callLong<unknown>('import_foreign_data'),
    repairDatabase: () => callLong<RepairReport>('repair_database'),
    backupDatabase: (path: string) => callLong<{ path: string; size: number }>('backup_database', { path }),
    restoreDatabase: (path: string, options: RestoreOptions = {}) =>
      callLong<unknown>('restore_database', {
        path,
        useArchiveServer: options.useArchiveServer ?? false,
        keepRestored: options.keepRestored ?? false,
        keepOthers: options.keepOthers ?? false,
      }),
    inspectBackup: (path: string) =>
      call<{ archived: string; current: string; others?: BackupOthersChanges[] }>('inspect_backup', { path }),
    optimizeDatabase: () => callLong<Record<string, number>>('optimize_database'),
    readLicense: () => call<string>('read_license'),
    appVersion: () => call<string>('app_version'),
    usableFontFamilies: (families: string[]) => call<string[]>('usable_font_families', { families }),
    readFileBytes: (path: string) => call<number[]>('read_file_bytes', { path }),
    openPath: (path: string) => call<null>('open_path', { path }),
    focusMainWindow: () => call<null>('focus_main_window'),
    toggleMainWindow: () => call<null>('toggle_main_window'),
    takeJoinLinks: () => call<string[]>('take_join_links'),

    // Reports, exports and imports
    reportRows: (query: ReportQuery) => call<unknown[]>('report_rows', { ...periodArgs(query), ...filterArgs(query) }),
    reportData: (query: ReportQuery) =>
      call<unknown>('report_data', { ...periodArgs(query), ...filterArgs(query), grouping: query?.grouping }),
    exportDashboard: (request: DashboardExport) =>
      callLong<ExportAnswer>('export_dashboard', {
        userId: request?.userId,
        format: request?.format,
        path: request?.path,
        preset: request?.preset,
        startDate: orNull(request?.startDate),
        endDate: orNull(request?.endDate),
        ...filterArgs(request),
        grouping: request?.grouping,
        metric: request?.metric,
        sections: orNull(request?.sections),
      }),
    exportPeriodSuffix: (period: PeriodQuery) => call<string>('export_period_suffix', periodArgs(period)),
    exportReport: (request: EntriesExport) =>
      callLong<ExportAnswer>('export_report', {
        userId: request?.userId,
        format: request?.format,
        preset: request?.preset,
        path: request?.path,
        startDate: orNull(request?.startDate),
        endDate: orNull(request?.endDate),
        columns: orNull(request?.columns),
        ...filterArgs(request),
      }),
    importCsvUsers: (path: string) =>
      call<{ key: string; user: string; email: string; count: number }[]>('import_csv_users', { path }),
    importTogglCsv: (request: ImportRequest) =>
      callWithProgress<ImportResult, ImportProgress>(
        'import_toggl_csv',
        { userId: request?.userId, path: request?.path, mapping: request?.mapping },
        'importing',
        request?.onProgress,
      ),
    /** The period's entries the user may delete; with `ofOthers`, only those other members made. */
    countEntriesForPeriod: (period: PeriodQuery & { ofOthers?: boolean }) =>
      call<number>('count_entries_for_period', {
        ...periodArgs(period),
        ...(period?.ofOthers ? { ofOthers: true } : {}),
      }),
    /** Deletes the user's own entries of the period; other members' ones too only with `includeOthers`. */
    bulkDeletePeriod: (request: BulkDeleteRequest) =>
      callWithProgress<number, BulkDeleteProgress>(
        'bulk_delete_period',
        { ...periodArgs(request), ...(request?.includeOthers ? { includeOthers: true } : {}) },
        'deleting',
        request?.onProgress,
      ),

    // Sync
    syncStatus: () => call<SyncStatus>('sync_status'),
    syncNow: () => call<null>('sync_now'),
    syncQueueInfo: (userId: Id) => call<QueueItemView[]>('sync_queue_info', { userId }),
    discardWorkspaceQueue: (workspaceId: Id) => call<unknown>('discard_workspace_queue', { workspaceId }),
    discardQueueItem: (queueId: number) => call<unknown>('discard_queue_item', { queueId }),
    resyncAll: (userId: Id) => call<unknown>('resync_all', { userId }),
    takeNotifications: () => call<TaskNotification[]>('take_notifications'),

    // Autotracking and desktop specifics
    listTrackingRules: (userId: Id) => call<TrackingRule[]>('list_tracking_rules', { userId }),
    upsertTrackingRule: (userId: Id, rule: TrackingRule) => call<unknown>('upsert_tracking_rule', { userId, rule }),
    deleteTrackingRule: (userId: Id, id: Id) => call<unknown>('delete_tracking_rule', { userId, id }),
    listTrackingIgnored: (userId: Id) => call<TrackingIgnored[]>('list_tracking_ignored', { userId }),
    upsertTrackingIgnored: (userId: Id, item: { id: string; kind: string; value: string }) =>
      call<unknown>('upsert_tracking_ignored', { userId, item }),
    deleteTrackingIgnored: (userId: Id, id: Id) => call<unknown>('delete_tracking_ignored', { userId, id }),
    matchActiveRule: (userId: Id) => call<unknown>('match_active_rule', { userId }),
    activeWindowKey: () => call<string | null>('active_window_key'),
    idleSeconds: () => call<number>('idle_seconds'),
    playSystemSound: () => call<null>('play_system_sound'),
    colorPickAvailable: () => call<boolean>('color_pick_available'),
    startColorPick: () => call<null>('start_color_pick'),
    cancelColorPick: () => call<null>('cancel_color_pick'),
    magnifier: (x: number, y: number) => call<number[] | string>('magnifier', { cx: x, cy: y }),

    // Workspaces and team
    refreshWorkspaces: () => call<WorkspaceView[]>('refresh_workspaces'),
    listWorkspaces: () => call<WorkspaceView[]>('list_workspaces'),
    activeWorkspace: () => call<Id | null>('active_workspace'),
    setActiveWorkspace: (workspaceId: Id) => call<null>('set_active_workspace', { workspaceId }),
    createWorkspace: (name: string, color?: string | null) =>
      call<{ workspace: { id: Id; name: string } }>('create_workspace', { name, color: optionalText(color) }),
    updateWorkspace: (update: WorkspaceUpdate) =>
      call<unknown>('update_workspace', {
        workspaceId: update?.workspaceId,
        name: update?.name,
        color: optionalText(update?.color),
        notifications: update?.notifications ?? null,
      }),
    saveWorkspaceMeta: (workspaceId: Id, name: string, color?: string | null) =>
      call<unknown>('save_workspace_meta', { workspaceId, name, color: optionalText(color) }),
    setWorkspaceArchived: (workspaceId: Id, archived: boolean) =>
      call<unknown>('set_workspace_archived', { workspaceId, archived }),
    deleteWorkspace: (workspaceId: Id) => call<unknown>('delete_workspace', { workspaceId }),
    joinWorkspace: (code: string) => call<{ workspace_id: Id }>('join_workspace', { code }),
    listWorkspaceMembers: (workspaceId: Id) => call<MemberView[]>('list_workspace_members', { workspaceId }),
    updateMember: (update: MemberUpdate) =>
      call<unknown>('update_member', {
        workspaceId: update?.workspaceId,
        userId: update?.userId,
        role: update?.role,
        color: optionalText(update?.color),
        displayName: optionalText(update?.displayName),
      }),
    removeMember: (workspaceId: Id, userId: Id) => call<unknown>('remove_member', { workspaceId, userId }),
    createInvite: (workspaceId: Id, role: string) => call<unknown>('create_invite', { workspaceId, role }),
    listInvites: (workspaceId: Id) => call<{ invites?: unknown[] }>('list_invites', { workspaceId }),
    revokeInvite: (workspaceId: Id, inviteId: Id) => call<unknown>('revoke_invite', { workspaceId, inviteId }),
    getVisibility: (workspaceId: Id, observer: Id) =>
      call<{ subjects?: Id[] }>('get_visibility', { workspaceId, observer }),
    setVisibility: (workspaceId: Id, observer: Id, subjects: Id[]) =>
      call<unknown>('set_visibility', { workspaceId, observer, subjects }),
  };
}

export type CommandApiType = ReturnType<typeof createCommandApi>;

export const CommandApi: CommandApiType = createCommandApi(invokeCommand);
