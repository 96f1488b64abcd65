// Invitation links opened outside the window: each code waits here until the signed-in user answers.
//
// Any web page can open a tallyhour:// link, so nothing is sent to the server
// before the user said Join; Cancel drops the code without a word to anyone.
import { derived, get, writable } from 'svelte/store';
import { errorText, isDesktop } from '../api/bridge';
import { CommandApi } from '../api/commands';
import { translate } from '../i18n';
import { pushToast } from '../notify/toasts';
import { listenEvent } from '../shell/shell';
import { refreshWorkspaceList, switchWorkspace } from '../stores/session';
import { currentUser } from '../stores/state';

/** The back end's event: links wait to be taken (no payload). */
export const JOIN_LINK_EVENT = 'join-link';

export function createJoinLinkPrompt() {
  const waiting = writable<string[]>([]);
  const busy = writable(false);
  /** The code the dialog asks about: the oldest waiting one, once a user is signed in. */
  const asked = derived([waiting, currentUser], ([$waiting, $user]) => ($user && $waiting.length > 0 ? $waiting[0] : null));

  function add(codes: unknown) {
    if (!Array.isArray(codes)) return;
    waiting.update((list) => {
      const next = [...list];
      for (const code of codes) if (typeof code === 'string' && code !== '' && !next.includes(code)) next.push(code);
      return next;
    });
  }

  async function takePending() {
    try {
      add(await CommandApi.takeJoinLinks());
    } catch {
      // Outside the desktop shell there are no links to take.
    }
  }

  const dropFirst = () => waiting.update((list) => list.slice(1));

  /** Listens for the back end's event and takes what arrived before the page did. */
  function start(): () => void {
    if (!isDesktop) return () => {};
    let stopped = false;
    let off: (() => void) | null = null;
    listenEvent(JOIN_LINK_EVENT, () => void takePending()).then(
      (stop) => (stopped ? stop() : (off = stop)),
      // Without the event a link opened later is taken at the next start.
      () => {},
    );
    void takePending();
    return () => {
      stopped = true;
      off?.();
    };
  }

  /** Joins with the asked code, as the switcher's own join does; a failure keeps the question open. */
  async function join() {
    const code = get(asked);
    if (code === null || get(busy)) return;
    busy.set(true);
    try {
      const answer = await CommandApi.joinWorkspace(code);
      dropFirst();
      await refreshWorkspaceList();
      if (answer?.workspace_id) await switchWorkspace(answer.workspace_id);
      pushToast(translate('ws.joined'), 'ok');
    } catch (failure) {
      pushToast(errorText(failure), 'error');
    } finally {
      busy.set(false);
    }
  }

  function cancel() {
    if (get(asked) === null || get(busy)) return;
    dropFirst();
  }

  return { asked, busy, waiting, start, join, cancel, takePending };
}
