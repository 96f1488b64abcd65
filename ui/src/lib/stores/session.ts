// Session operations: sign-in loading, sign-out, device configuration, workspaces, references and dialogs.
import { get } from 'svelte/store';
import { isDesktop } from '../api/bridge';
import { CommandApi } from '../api/commands';
import { afterFirstPaint } from '../app/firstScreen';
import { toastFailure } from '../notify/toasts';
import { filterWithin, joinAllFilter } from '../sidebar/sidebar';
import { entryViewQuery, listKey } from '../entries/entryView';
import type {
  Client,
  Config,
  Id,
  LocalUser,
  MemberView,
  EntryView,
  Project,
  SyncStatus,
  Tag,
  UsageScores,
  UserSettings,
} from '../api/types';
import { compareText, normalizeLanguage, setLanguage, type Language } from '../i18n';
import { applyTheme, CUSTOM_ANCHOR_NAMES, defaultCustomTheme, FALLBACK_THEME_ID, type CustomAnchors } from '../theme/theme';
import {
  activeWorkspace,
  clients,
  currentUser,
  dataVersion,
  deviceConfig,
  emptyUsage,
  filterClientIds,
  filterProjectIds,
  filterSorts,
  filterMemberIds,
  filterTagIds,
  openEntryRequest,
  projects,
  recentTasks,
  settings,
  settingsOpen,
  settingsTab,
  showArchived,
  supportPromptOpen,
  syncStatus,
  tags,
  usageCounts,
  view,
  workspaceMembers,
  workspaces,
  type MemberEntry,
} from './state';
import { applyUiState, stopUiStateSaving } from './uiState';
import { mainWindow, watchWindow } from './windowGeometry';

export const RECENT_TASKS_LIMIT = 100;

// The user whose session was loaded last and not yet taken by a timer view's first load.
let freshSessionUser: Id | null = null;

/**
 * Whether the session of `userId` was just loaded (every sign-in loads it before the timer view
 * shows), so the timer view need not load it again on mounting. Answers true at most once per load.
 */
export function takeFreshSession(userId: Id): boolean {
  const fresh = freshSessionUser === userId;
  freshSessionUser = null;
  return fresh;
}

/**
 * The entries a sign-in asked for while the rest of the session loaded, for the timer view that
 * shows next; `status` is the sync status the request was sent against (a merge seen after it must
 * still reload the view).
 */
export type EntriesPrefetch = {
  userId: Id;
  list: string;
  status: SyncStatus | null;
  answer: Promise<EntryView>;
  /** The answer once it has come, for a view that can show it in its first drawing. */
  value?: EntryView;
};
let entriesPrefetch: EntriesPrefetch | null = null;

function prefetchEntries(userId: Id): void {
  const query = entryViewQuery(userId, 0);
  const answer = CommandApi.listEntryView(query);
  const record: EntriesPrefetch = { userId, list: listKey(query), status: get(syncStatus), answer };
  // Whoever takes it sees a failure; until then it must not count as unhandled.
  answer.then((value) => (record.value = value), () => {});
  entriesPrefetch = record;
}

/** How long a sign-in waits for its first page of entries before the timer view shows without it. */
export const PREFETCH_WAIT_MS = 150;

/**
 * Resolves once the first page a sign-in asked for has answered (or failed), or after `waitMs`:
 * a timer view built with its entries in hand lays the screen out once instead of twice.
 */
export function entriesPrefetchSettled(waitMs = PREFETCH_WAIT_MS): Promise<void> {
  const pending = entriesPrefetch;
  if (!pending || pending.value) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, waitMs);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    pending.answer.then(done, done);
  });
}

/** The first page a sign-in of `userId` asked for of the list `list` (see listKey), at most once; null when there is none. */
export function takeEntriesPrefetch(userId: Id, list: string): EntriesPrefetch | null {
  const taken = entriesPrefetch;
  entriesPrefetch = null;
  return taken && taken.userId === userId && taken.list === list ? taken : null;
}

// The language the back end was last asked to answer in during this page's life; null when unknown.
let backendLanguage: Language | null = null;

/** Asks the back end to answer in `language`, unless it was asked that last already. */
export function tellBackendLanguage(language: Language): void {
  if (backendLanguage === language) return;
  backendLanguage = language;
  CommandApi.setLocale(language).catch(() => {
    if (backendLanguage === language) backendLanguage = null;
  });
}

/** Storing the device language also changes the back end's: the next request is sent whatever it is. */
export function forgetBackendLanguage(): void {
  backendLanguage = null;
}

/** Applies a language to the interface and asks the back end to answer in it too. */
export function applyLanguage(language: unknown): void {
  const lang = normalizeLanguage(language);
  setLanguage(lang);
  tellBackendLanguage(lang);
}

/** The anchors of a custom theme, or null for any other theme and for a text that does not parse. */
export function parseCustomTheme(userSettings: Pick<UserSettings, 'theme' | 'custom_theme'> | null): CustomAnchors | null {
  if (!userSettings || userSettings.theme !== 'custom' || !userSettings.custom_theme) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(userSettings.custom_theme);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
  // The interface always writes all six; a hand-made text missing one keeps the default there.
  const anchors = { ...defaultCustomTheme } as CustomAnchors;
  for (const name of CUSTOM_ANCHOR_NAMES) {
    const value = (parsed as Record<string, unknown>)[name];
    if (typeof value === 'string') anchors[name] = value;
  }
  return anchors;
}

export function applySettingsTheme(userSettings: UserSettings | null): boolean {
  const dark = applyTheme(userSettings?.theme || FALLBACK_THEME_ID, parseCustomTheme(userSettings));
  followWindowTheme(dark);
  return dark;
}

/** The window's own parts (decorations, native drop-downs) take the page theme's light or dark. */
export function followWindowTheme(dark: boolean): void {
  const win = mainWindow();
  if (isDesktop && win) {
    // The window opened in the device's theme, so this usually changes nothing. When the user's own
    // theme differs, GTK reloads its theme and the web view restyles the whole page: at start-up that
    // waits until the first screen is painted instead of holding it up.
    void afterFirstPaint()
      .then(() => win.setTheme(dark ? 'dark' : 'light'))
      .catch(() => {});
  }
}

export async function loadSession(userId: Id, withUiState = false): Promise<void> {
  const userSettings = await CommandApi.getSettings(userId);
  // The view state (the archive switch and the period among it) is set at once; the window follows.
  const restored = withUiState ? applyUiState(userSettings) : Promise.resolve();
  const archived = get(showArchived);
  // A first sign-in reads the workspaces with the lists (it never fails: a failure keeps the old ones).
  const workspacesRead = get(workspaces).length === 0 ? loadLocalWorkspaces() : Promise.resolve();
  const lists = Promise.all([
    CommandApi.listProjects(userId, archived),
    CommandApi.listClients(userId, archived),
    CommandApi.listTags(userId, archived),
    CommandApi.referenceUsage(userId).catch((): UsageScores => emptyUsage()),
  ]);
  // The timer view's entries are asked once the quick lists are answered: the store takes one read at
  // a time, in no set order, and the view (which waits for the lists) is built while it reads them.
  // Its filters are pruned first, as the session is below, so the view takes this answer.
  if (withUiState) {
    void lists.then(
      ([projectList, clientList, tagList]) => {
        pruneFilters(projectList, clientList, tagList);
        prefetchEntries(userId);
      },
      () => prefetchEntries(userId),
    );
  }
  const [[projectList, clientList, tagList, usage]] = await Promise.all([lists, restored]);
  // A reload after a change (an import, say) keeps "all" filters whole; the lists of another
  // workspace or a sign-in only prune them, below.
  const workspaceId = get(activeWorkspace)?.id ?? null;
  if (!withUiState && listsWorkspace === workspaceId) growAllFilters(projectList, clientList, tagList);
  listsWorkspace = workspaceId;
  projects.set(projectList);
  clients.set(clientList);
  tags.set(tagList);
  usageCounts.set(usage ?? emptyUsage());
  settings.set(userSettings);
  applySettingsTheme(userSettings);
  applyLanguage(userSettings?.language);
  void watchWindow();
  // The filters hold only ids of the lists shown (another workspace's ids would hide its entries).
  pruneFilters(projectList, clientList, tagList, !withUiState);
  await workspacesRead;
  // Only the task field's suggestions use the recent tasks, and their query is among the slowest of a
  // large store: asked last, so the queries the first screen waits for go before it, and not waited for.
  void refreshRecentTasks(userId);
  freshSessionUser = userId;
}

export function setCurrentUser(user: LocalUser | null): void {
  currentUser.set(user);
  view.set(user ? 'timer' : 'login');
}

// Counts the recent-task loads and sign-outs: only the latest load's answer is kept.
let recentTasksLoad = 0;

export async function refreshRecentTasks(userId: Id): Promise<void> {
  const load = ++recentTasksLoad;
  try {
    const recent = await CommandApi.listRecentTasks(userId, RECENT_TASKS_LIMIT);
    if (load === recentTasksLoad) recentTasks.set(recent);
  } catch {
    // A refresh keeps the old list.
  }
}

export function bumpDataVersion(): void {
  dataVersion.update((n) => n + 1);
}

export function signOutSession(): void {
  freshSessionUser = null;
  entriesPrefetch = null;
  localWorkspacesFresh = false;
  const user = get(currentUser);
  if (user) CommandApi.signOut(user.id).catch(toastFailure);
  currentUser.set(null);
  projects.set([]);
  clients.set([]);
  tags.set([]);
  recentTasksLoad += 1;
  recentTasks.set([]);
  workspaces.set([]);
  settings.set(null);
  activeWorkspace.set(null);
  usageCounts.set(emptyUsage());
  workspaceMembers.set({});
  applyLanguage(get(deviceConfig)?.language);
  view.set('login');
  stopUiStateSaving();
}

export async function loadDeviceConfig(): Promise<Config | null> {
  if (!isDesktop) {
    deviceConfig.set(null);
    return null;
  }
  try {
    const config = await CommandApi.readConfig();
    deviceConfig.set(config);
    applyLanguage(config?.language);
    return config;
  } catch {
    return null;
  }
}

// Workspaces

export function memberEntry(member: MemberView): MemberEntry {
  const label =
    [member.display_name, member.full_name, member.login, member.email, member.user_id].find(
      (text) => typeof text === 'string' && text !== '',
    ) ?? '';
  return {
    label,
    color: member.color ?? null,
    role: member.role,
    removed: member.status === 'removed',
    lastSeenAt: member.last_seen_at ?? null,
  };
}

export async function loadWorkspaceMembers(workspaceId: Id | null | undefined): Promise<void> {
  if (!isDesktop || !workspaceId) return;
  try {
    const members = await CommandApi.listWorkspaceMembers(workspaceId);
    workspaceMembers.set(Object.fromEntries(members.map((m) => [m.user_id, memberEntry(m)])));
  } catch {
    // The old member map stays.
  }
}

// Ids already asked about: someone the member list still does not name is not asked for again and again.
const askedMemberIds = new Set<Id>();

/**
 * Reloads the active team's members when `ids` (creators of listed entries, authors in the feed) name
 * someone the member map does not know yet: a member who joined shows by name, not as an id, and is
 * counted in the member filters without a reload of the window.
 */
export function learnMembers(ids: Iterable<Id | null | undefined>): Promise<void> {
  const chosen = get(activeWorkspace);
  if (!chosen || chosen.is_personal) return Promise.resolve();
  const known = get(workspaceMembers);
  const me = get(currentUser)?.id;
  let unknown = false;
  for (const id of ids) {
    if (!id || id === me || known[id] || askedMemberIds.has(id)) continue;
    askedMemberIds.add(id);
    unknown = true;
  }
  return unknown ? loadWorkspaceMembers(chosen.id) : Promise.resolve();
}

/** Picks the stored active workspace from the list; `activeAnswer` is that choice when asked for already. */
async function chooseActiveWorkspace(withMembers: boolean, activeAnswer?: Promise<Id | null>): Promise<void> {
  const list = get(workspaces);
  // No stored choice read: the first workspace is taken.
  const activeId = await (activeAnswer ?? CommandApi.activeWorkspace().catch(() => null));
  const chosen = list.find((ws) => ws.id === activeId) ?? list[0] ?? null;
  activeWorkspace.set(chosen);
  if (withMembers && chosen && !chosen.is_personal) await loadWorkspaceMembers(chosen.id);
  if (withMembers || chosen?.is_personal) pruneMemberFilter();
}

// Set when a sign-in has just read the local list and the active workspace, until the next refresh.
let localWorkspacesFresh = false;

/** The server's list, else the local cache; with neither nothing changes. */
export async function refreshWorkspaceList(): Promise<void> {
  if (!isDesktop) return;
  const localFresh = localWorkspacesFresh;
  localWorkspacesFresh = false;
  let list;
  try {
    list = await CommandApi.refreshWorkspaces();
  } catch {
    // The local list a sign-in has just read is what the fallback would read again; only the members are new.
    if (localFresh) {
      const chosen = get(activeWorkspace);
      if (chosen && !chosen.is_personal) await loadWorkspaceMembers(chosen.id);
      return;
    }
    try {
      list = await CommandApi.listWorkspaces();
    } catch {
      return;
    }
  }
  workspaces.set(list);
  await chooseActiveWorkspace(true);
}

export async function loadLocalWorkspaces(): Promise<void> {
  if (!isDesktop) return;
  // The list and the stored choice are asked for together.
  const activeAnswer = CommandApi.activeWorkspace().catch(() => null);
  try {
    workspaces.set(await CommandApi.listWorkspaces());
  } catch {
    return;
  }
  await chooseActiveWorkspace(false, activeAnswer);
  localWorkspacesFresh = true;
}

export async function switchWorkspace(workspaceId: Id): Promise<void> {
  const target = get(workspaces).find((ws) => ws.id === workspaceId);
  if (!target || get(activeWorkspace)?.id === workspaceId) return;
  // Set before awaiting, so a second switch to the same workspace meanwhile is ignored.
  activeWorkspace.set(target);
  localWorkspacesFresh = false;
  await CommandApi.setActiveWorkspace(workspaceId).catch(toastFailure);
  const user = get(currentUser);
  if (!user) return;
  try {
    await loadSession(user.id);
  } catch {
    // The lists keep their old values; the screens reload on the version bump below.
  }
  await loadWorkspaceMembers(workspaceId);
  pruneMemberFilter();
  bumpDataVersion();
}

export type MemberChoice = { id: Id; label: string; color: string | null; lastSeenAt: string | null };

/** Members that can be filtered by: no observers, nobody removed, sorted by label. */
export function memberChoices(members: Record<Id, MemberEntry>): MemberChoice[] {
  return Object.entries(members)
    .filter(([, m]) => m.role !== 'observer' && !m.removed)
    .map(([id, m]) => ({ id, label: m.label, color: m.color, lastSeenAt: m.lastSeenAt }))
    .sort((a, b) => compareText(a.label, b.label));
}

// References

export function sortReferences<T extends { id: Id; name: string }>(
  list: readonly T[],
  mode: string | undefined,
  usage: Record<Id, number> = {},
): T[] {
  const byName = (a: T, b: T) => compareText(a.name, b.name);
  const copy = [...list];
  if (mode === 'usage') return copy.sort((a, b) => (usage[b.id] ?? 0) - (usage[a.id] ?? 0) || byName(a, b));
  return copy.sort(byName);
}

export function toggleSort(listKey: string): void {
  filterSorts.update((sorts) => ({ ...sorts, [listKey]: (sorts[listKey] ?? 'name') === 'name' ? 'usage' : 'name' }));
}

/** Drops filter ids that no longer name a record, "__none__" included; members are left alone. */
export function pruneFilters(projectList: Project[], clientList: Client[], tagList: Tag[], keepNone = false): void {
  const prune = (store: typeof filterClientIds, records: { id: Id }[]) => {
    const current = get(store);
    const kept = filterWithin(current, records.map((r) => r.id), !keepNone);
    if (kept.length !== current.length) store.set(kept);
  };
  prune(filterClientIds, clientList);
  prune(filterProjectIds, projectList);
  prune(filterTagIds, tagList);
}

// The workspace whose lists the reference stores hold.
let listsWorkspace: Id | null = null;

/** Filters that held every record take the records the new lists bring (an import's project, say). */
function growAllFilters(projectList: Project[], clientList: Client[], tagList: Tag[]): void {
  const grow = (store: typeof filterClientIds, before: { id: Id }[], after: { id: Id }[]) => {
    const current = get(store);
    const next = joinAllFilter(current, before.map((r) => r.id), after.map((r) => r.id));
    if (next.length !== current.length) store.set(next);
  };
  grow(filterClientIds, get(clients), clientList);
  grow(filterProjectIds, get(projects), projectList);
  grow(filterTagIds, get(tags), tagList);
}

/** The member filter holds only members of the workspace shown; a personal workspace has none to choose. */
export function pruneMemberFilter(): void {
  const chosen = get(activeWorkspace);
  const current = get(filterMemberIds);
  if (current.length === 0) return;
  const kept = !chosen || chosen.is_personal ? [] : filterWithin(current, Object.keys(get(workspaceMembers)), false);
  if (kept.length !== current.length) filterMemberIds.set(kept);
}

// Dialogs

export function openSettings(tab = 'profile'): void {
  settingsTab.set(tab);
  settingsOpen.set(true);
}

export function openSupportPrompt(): void {
  supportPromptOpen.set(true);
  openSettings('info');
}

export function requestOpenEntry(entryId: Id): void {
  openEntryRequest.set(entryId);
}
