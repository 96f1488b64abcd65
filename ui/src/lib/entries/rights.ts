// Rights of the signed-in user on a row of the entry list; the role is "owner" when there is no workspace.
import type { Id, TimeEntry, WorkspaceView } from '../api/types';

export function canEdit(entry: TimeEntry, role: string, userId: Id | null | undefined): boolean {
  if (role === 'owner') return true;
  if (role === 'observer') return false;
  return !entry.created_by || entry.created_by === userId;
}

export function canAskFix(entry: TimeEntry, role: string, userId: Id | null | undefined): boolean {
  return (role === 'member' || role === 'observer') && !!entry.created_by && entry.created_by !== userId;
}

export function canSettleFix(entry: TimeEntry, role: string): boolean {
  return role === 'owner' && entry.fix_requested;
}

export function canWithdrawFix(entry: TimeEntry, userId: Id | null | undefined): boolean {
  return entry.fix_requested && !!userId && entry.fix_requested_by === userId;
}

export function canReassign(entry: TimeEntry, role: string, workspace: WorkspaceView | null | undefined): boolean {
  return role === 'owner' && !!workspace && !workspace.archived_at && !workspace.is_personal && !!entry.created_by;
}

/** The user's running entry: the known running id, or running and created by the user (or by nobody). */
export function isOwnRunning(entry: TimeEntry, runningId: Id | null | undefined, userId: Id | null | undefined): boolean {
  if (runningId && entry.id === runningId) return true;
  return entry.is_running && (!entry.created_by || entry.created_by === userId);
}

export function isRunningElsewhere(entry: TimeEntry, runningId: Id | null | undefined, userId: Id | null | undefined): boolean {
  return entry.is_running && entry.id !== runningId && !!entry.created_by && entry.created_by !== userId;
}
