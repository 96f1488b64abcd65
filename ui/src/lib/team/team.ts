// The team panel's rules: member labels, the workspace notification settings, invites and visibility lists.
import type { Id, MemberView, WorkspaceView } from '../api/types';
import { memberEntry } from '../stores/session';

export type NotifyMode = 'off' | 'owner' | 'all' | 'specific';
export const NOTIFY_MODES: readonly NotifyMode[] = ['off', 'owner', 'all', 'specific'];
export const DEFAULT_TOAST_SECONDS = 6;
export const MIN_TOAST_SECONDS = 1;
export const MAX_TOAST_SECONDS = 60;

/** The roles an owner gives: to a member in the list and to whoever joins by a new invite. */
export type GivenRole = 'member' | 'observer';

/** Runs a panel action once at a time per key; the key's buttons are disabled while `busy[key]` holds. */
export type RunAction = (key: string, action: () => Promise<unknown>) => Promise<void>;
export type BusyKeys = Record<string, boolean>;

/** The JSON object kept as the workspace's `settings.notifications`; only this panel writes it. */
export interface NotificationSettings {
  mode: NotifyMode;
  targets: Id[];
  toast_seconds: number;
}

export interface Invite {
  id: Id;
  code: string;
  role: string;
  used_by?: string | null;
  used_by_name?: string | null;
  /** The account that used it was removed from the team since (the code admits nobody now). */
  used_by_removed?: boolean;
}

/**
 * Per observer, the members whose entries they may see; null while the server holds no list for them,
 * which shows the observer every member's entries.
 */
export type VisibilityMap = Record<Id, Id[] | null>;

export const INVITE_LINK_PREFIX = 'tallyhour://join?code=';

/** The first non-empty of display name, full name, login, e-mail and user id. */
export function memberLabel(member: MemberView): string {
  return memberEntry(member).label;
}

/** The members the panel lists: former members are left out. */
export function activeMembers(list: readonly MemberView[] | null | undefined): MemberView[] {
  return (list ?? []).filter((member) => member.status !== 'removed');
}

export function observersOf(members: readonly MemberView[]): MemberView[] {
  return members.filter((member) => member.role === 'observer');
}

/** The settings as stored, with every absent or unreadable member at its default. */
export function readNotifications(workspace: Pick<WorkspaceView, 'settings'> | null | undefined): NotificationSettings {
  const raw = workspace?.settings?.notifications;
  const stored = raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const mode = NOTIFY_MODES.includes(stored.mode as NotifyMode) ? (stored.mode as NotifyMode) : 'off';
  const targets = Array.isArray(stored.targets) ? stored.targets.filter((id): id is Id => typeof id === 'string') : [];
  const seconds = stored.toast_seconds;
  const toast_seconds = typeof seconds === 'number' && Number.isFinite(seconds) ? seconds : DEFAULT_TOAST_SECONDS;
  return { mode, targets, toast_seconds };
}

/** A whole number of seconds within the editor's range; anything unreadable is the default. */
export function clampToastSeconds(value: unknown): number {
  const number = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(number)) return DEFAULT_TOAST_SECONDS;
  return Math.min(MAX_TOAST_SECONDS, Math.max(MIN_TOAST_SECONDS, Math.round(number)));
}

/** The object saved with the workspace: the ticked ids (possibly none) in the members' order. */
export function notificationsPayload(
  mode: NotifyMode,
  targets: ReadonlySet<Id>,
  toastSeconds: unknown,
  members: readonly MemberView[] = [],
): NotificationSettings {
  const order = members.map((member) => member.user_id);
  const ticked = [...targets].sort((a, b) => {
    const ia = order.indexOf(a);
    const ib = order.indexOf(b);
    return (ia < 0 ? order.length : ia) - (ib < 0 ? order.length : ib);
  });
  return { mode, targets: ticked, toast_seconds: clampToastSeconds(toastSeconds) };
}

/** The invites of a `list_invites` answer; items without an id or a code are left out. */
export function invitesOf(answer: unknown): Invite[] {
  const list = answer && typeof answer === 'object' ? (answer as { invites?: unknown }).invites : undefined;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (item): item is Invite =>
      !!item && typeof item === 'object' && typeof (item as Invite).id === 'string' && typeof (item as Invite).code === 'string',
  );
}

/** Who joined with the code: the name where the server gives one, else the account id; null when unused. */
export function inviteUsedBy(invite: Pick<Invite, 'used_by' | 'used_by_name'>): string | null {
  if (invite.used_by_name) return invite.used_by_name;
  if (invite.used_by) return invite.used_by;
  return null;
}

export function inviteLink(code: string): string {
  return INVITE_LINK_PREFIX + code;
}

/** Whether the observer sees the subject's entries: every member while no list is stored. */
export function isVisible(map: VisibilityMap, observer: Id, subject: Id): boolean {
  const list = map[observer];
  return list == null || list.includes(subject);
}

/**
 * The observer's list with the subject added or taken out; the other lists stay as they are. Without a
 * stored list the observer sees `everyone`, so the change starts from them.
 */
export function toggleSubject(map: VisibilityMap, observer: Id, subject: Id, visible: boolean, everyone: readonly Id[]): VisibilityMap {
  const current = map[observer] ?? [...everyone];
  const next = visible
    ? current.includes(subject)
      ? current
      : [...current, subject]
    : current.filter((id) => id !== subject);
  return { ...map, [observer]: next };
}

/**
 * The list sent for the observer. The server reads an empty list as no list at all, which shows the
 * observer everyone; the observer's own id (whose entries they always see) keeps it a list of its own.
 */
export function visibilityPayload(observer: Id, subjects: readonly Id[]): Id[] {
  return [observer, ...subjects.filter((id) => id !== observer)];
}

/** After a role change: a new observer gets a box with the server's rule until a list is stored (an existing list is kept). */
export function afterRoleChange(map: VisibilityMap, userId: Id, role: string): VisibilityMap {
  if (role !== 'observer' || Object.hasOwn(map, userId)) return map;
  return { ...map, [userId]: null };
}

/** The visible subjects of a `get_visibility` answer, the observer's own id left out; null when the server holds no list. */
export function subjectsOf(answer: unknown, observer?: Id): Id[] | null {
  const list = answer && typeof answer === 'object' ? (answer as { subjects?: unknown }).subjects : undefined;
  if (!Array.isArray(list) || list.length === 0) return null;
  return list.filter((id): id is Id => typeof id === 'string' && id !== observer);
}

/** Archived team workspaces for the owner's list at the bottom of the panel. */
export function archivedTeamWorkspaces(list: readonly WorkspaceView[]): WorkspaceView[] {
  return list.filter((ws) => !!ws.archived_at && !ws.is_personal);
}
