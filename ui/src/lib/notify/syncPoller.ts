// Sync polling: the status every 4 s, workspace-list changes, removed workspaces and task notifications.
import { get } from 'svelte/store';
import { isDesktop } from '../api/bridge';
import { CommandApi } from '../api/commands';
import type { SyncStatus, TaskNotification } from '../api/types';
import { translate, translatePlural } from '../i18n';
import { bumpDataVersion, learnMembers, loadSession, loadWorkspaceMembers, refreshWorkspaceList } from '../stores/session';
import { PRESENCE_REFRESH_MS } from '../workspace/workspace';
import { activeWorkspace, clients, currentUser, projects, syncStatus, tags, workspaceMembers } from '../stores/state';
import { keepRequestDraft } from './requestDrafts';
import { pushTaskCard, pushToast, TOAST_LIFE_MS } from './toasts';

export const SYNC_POLL_PERIOD_MS = 4000;

export { syncStatus };

let lastStatusText = '';

async function onWorkspacesRevision(): Promise<void> {
  const before = get(activeWorkspace)?.id ?? null;
  await refreshWorkspaceList();
  const after = get(activeWorkspace)?.id ?? null;
  const user = get(currentUser);
  if (after === before || !user) return;
  try {
    await loadSession(user.id);
  } catch {
    // The lists keep their old values; the next change tries again.
  }
  bumpDataVersion();
}

function cardLifeMs(): number {
  const seconds = get(activeWorkspace)?.settings?.notifications?.toast_seconds;
  return typeof seconds === 'number' && Number.isFinite(seconds) ? seconds * 1000 : TOAST_LIFE_MS;
}

export function showNotifications(list: TaskNotification[] | null | undefined): void {
  if (!list || list.length === 0) return;
  void learnMembers(list.map((note) => note.actor_user_id));
  const life = cardLifeMs();
  const nameOf = (records: { id: string; name: string }[], id: unknown): string =>
    typeof id === 'string' && id !== '' ? (records.find((r) => r.id === id)?.name ?? '') : '';
  for (const note of list) {
    if (note.kind === 'fix_resolved') {
      pushToast(translate('fix.notify_resolved', { task: note.text }), 'ok');
    } else if (note.kind === 'fix_rejected') {
      pushToast(translate('fix.notify_rejected', { task: note.text }), 'error');
    } else if (note.kind === 'fix_request_refused') {
      // Told once; the text waits in the request dialog of the entry.
      keepRequestDraft(note.entry_id ?? '', typeof note.data?.text === 'string' ? note.data.text : '');
      const key = note.data?.another_open ? 'fix.notify_request_taken' : 'fix.notify_request_refused';
      pushToast(translate(key, { task: note.text }), 'error');
    } else {
      const data = note.data ?? {};
      const tagList = get(tags);
      pushTaskCard(
        {
          task: data.task || note.text,
          project: nameOf(get(projects), data.project_id),
          client: nameOf(get(clients), data.client_ref_id),
          tags: (data.tag_ids ?? []).flatMap((id) => tagList.filter((t) => t.id === id).map((t) => t.name)),
          start: data.start_time ?? null,
          actor: (note.actor_user_id && get(workspaceMembers)[note.actor_user_id]?.label) || note.actor_name || '',
          entryId: note.entry_id || null,
        },
        life,
      );
    }
  }
}

/** Runs one poll at once and then one per period; answers the function that stops it. */
export function startSyncPoller(periodMs: number = SYNC_POLL_PERIOD_MS): () => void {
  if (!isDesktop) return () => {};
  let baseline: number | null = null;
  let membersAt = Date.now();

  // A team's member list, with each member's last contact, is read again now and then while syncing:
  // the presence dots follow who is connected, and someone who joined is named.
  const refreshMembers = (status: SyncStatus) => {
    const chosen = get(activeWorkspace);
    if (!chosen || chosen.is_personal || !status?.cycles || Date.now() - membersAt < PRESENCE_REFRESH_MS) return;
    membersAt = Date.now();
    void loadWorkspaceMembers(chosen.id);
  };

  const onStatus = (status: SyncStatus) => {
    refreshMembers(status);
    const text = JSON.stringify(status);
    if (text === lastStatusText) return;
    lastStatusText = text;
    syncStatus.set(status);
    const revision = typeof status?.workspaces_rev === 'number' ? status.workspaces_rev : 0;
    if (baseline === null) {
      baseline = revision;
    } else if (revision > baseline) {
      baseline = revision;
      void onWorkspacesRevision();
      // The names stay in the status until the list changes again: shown once, with their revision.
      // A team that removed the user was not deleted: the toast names the real cause.
      const removedFrom = new Set(status?.workspaces_removed_from ?? []);
      for (const name of status?.workspaces_removed ?? []) {
        pushToast(translate(removedFrom.has(name) ? 'team.you_were_removed' : 'team.space_deleted_other', { name }), 'info');
      }
      for (const kept of status?.workspaces_kept ?? []) {
        pushToast(translatePlural(kept.entries, 'team.kept_entries', { name: kept.workspace }), 'info');
      }
    }
  };

  // Polls are not serialised: answers apply in the order they arrive.
  const poll = () => {
    // The indicator shows the last status read; the next poll asks again.
    CommandApi.syncStatus().then(onStatus, () => {});
    // Notifications not taken stay queued for the next poll.
    CommandApi.takeNotifications().then(showNotifications, () => {});
  };

  poll();
  const timer = setInterval(poll, periodMs);
  return () => clearInterval(timer);
}
