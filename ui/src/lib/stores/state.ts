// The shared stores every screen reads: session, workspaces, device configuration and the view state.
import { derived, writable } from 'svelte/store';
import type {
  Client,
  Config,
  Id,
  LocalUser,
  Project,
  SyncStatus,
  Tag,
  UsageScores,
  UserSettings,
  WindowGeometry,
  WorkspaceView,
} from '../api/types';

/** The pseudo id that filter lists hold to select entries without a client, project, tag or author. */
export const NONE_ID = '__none__';

export const emptyUsage = (): UsageScores => ({ clients: {}, projects: {}, tags: {} });

// Session
export const currentUser = writable<LocalUser | null>(null);
export const view = writable<'login' | 'timer'>('login');
export const settings = writable<UserSettings | null>(null);
export const projects = writable<Project[]>([]);
export const clients = writable<Client[]>([]);
export const tags = writable<Tag[]>([]);
export const recentTasks = writable<string[]>([]);
export const usageCounts = writable<UsageScores>(emptyUsage());
/** Raised whenever the screens must reload their data. */
export const dataVersion = writable(0);
export const settingsOpen = writable(false);
export const exportOpen = writable(false);
export const settingsTab = writable('profile');
export const supportPromptOpen = writable(false);
export const openEntryRequest = writable<Id | null>(null);

// Workspaces
export type MemberEntry = { label: string; color: string | null; role: string; removed: boolean; lastSeenAt: string | null };

export const workspaces = writable<WorkspaceView[]>([]);
export const activeWorkspace = writable<WorkspaceView | null>(null);
export const isObserver = derived(activeWorkspace, (ws) => ws?.role === 'observer');
export const activeRole = derived(activeWorkspace, (ws) => ws?.role ?? 'owner');
export const workspaceMembers = writable<Record<Id, MemberEntry>>({});

// Device configuration
export const deviceConfig = writable<Config | null>(null);

/** The last sync status that differed from the one before it; null until the first answer. */
export const syncStatus = writable<SyncStatus | null>(null);

// View state, saved per user as the `ui_state` text
export type FiltersCollapsed = { clients: boolean; projects: boolean; tags: boolean; members: boolean };
export type SortMode = 'name' | 'usage';

export const PERIOD_FILTERS = ['today', 'yesterday', 'week', 'last_week', 'month', 'last_month', 'year', 'last_year', 'all'];
export const GROUPINGS = ['day', 'week', 'month', 'year'];
export const MENU_CLOSE_DELAYS = [500, 1000, 1500, 2000, 3000, 5000];
export const SIDEBAR_MIN_WIDTH = 200;
export const SIDEBAR_MAX_WIDTH = 480;

export const periodFilter = writable('week');
export const grouping = writable('day');
export const filtersCollapsed = writable<FiltersCollapsed>({ clients: false, projects: false, tags: false, members: false });
export const showArchived = writable(false);
export const showArchivedTasks = writable(false);
export const rowTooltips = writable(true);
export const showTopbarWorkspace = writable(true);
export const menuCloseDelayMs = writable(3000);
export const filterClientIds = writable<Id[]>([]);
export const filterProjectIds = writable<Id[]>([]);
export const filterTagIds = writable<Id[]>([]);
export const filterMemberIds = writable<Id[]>([]);
export const sidebarCollapsed = writable(false);
export const sidebarWidth = writable(288);
export const filterSorts = writable<Record<string, SortMode>>({});
export const windowGeometry = writable<WindowGeometry | null>(null);
export const windowMaximized = writable(false);
// The one question whether an account still in UTC takes the computer's zone was asked (answered either way).
export const zoneQuestionAsked = writable(false);

/** The 18 stores whose changes are saved; their order is not the text's key order. */
export const persistedStores = [
  periodFilter,
  grouping,
  filtersCollapsed,
  showArchived,
  showArchivedTasks,
  rowTooltips,
  showTopbarWorkspace,
  menuCloseDelayMs,
  filterClientIds,
  filterProjectIds,
  filterTagIds,
  filterMemberIds,
  sidebarCollapsed,
  sidebarWidth,
  filterSorts,
  windowGeometry,
  windowMaximized,
  zoneQuestionAsked,
] as const;
