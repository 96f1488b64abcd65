// Workspace display rules, the team profile check and the members' presence.
import type { LocalUser, WorkspaceView } from '../api/types';
import { localeTag, translate, type Key, type Language } from '../i18n';

export function workspaceName(ws: Pick<WorkspaceView, 'name' | 'is_personal'> | null | undefined): string {
  if (!ws) return '';
  return ws.is_personal && (ws.name ?? '').trim() === '' ? translate('ws.mine') : ws.name;
}

export function roleKey(role: string | null | undefined): Key {
  if (role === 'owner') return 'ws.role_owner';
  if (role === 'observer') return 'ws.role_observer';
  return 'ws.role_member';
}

/** Teams need a name and an address shaped like x@y.z. */
export function profileReadyForTeams(user: Pick<LocalUser, 'full_name' | 'email'> | null | undefined): boolean {
  if (!user) return false;
  return (user.full_name ?? '').trim() !== '' && /^.+@.+\..+$/s.test(user.email ?? '');
}

/**
 * The name shown for the creator of an entry: the member's label, else the signed-in user's own name
 * (a personal workspace has no member list), else the start of the id for someone unknown.
 */
export function creatorLabel(
  id: string,
  members: Readonly<Record<string, { label: string } | undefined>>,
  me: Pick<LocalUser, 'id' | 'login' | 'full_name'> | null | undefined,
): string {
  const label = members[id]?.label;
  if (label) return label;
  if (me && me.id === id) return (me.full_name ?? '').trim() || me.login;
  return id.slice(0, 8);
}

export const PRESENCE_REFRESH_MS = 30_000;
const JUST_NOW_S = 60;
const UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ['year', 31_536_000],
  ['month', 2_592_000],
  ['week', 604_800],
  ['day', 86_400],
  ['hour', 3_600],
  ['minute', 60],
];

export function onlineWindowMs(syncIntervalSec: unknown): number {
  const interval = typeof syncIntervalSec === 'number' && syncIntervalSec > 0 ? syncIntervalSec : 15;
  return Math.max(90_000, 3 * interval * 1000);
}

export type Presence = { online: boolean; label: string };

/** Null renders nothing (no time); an unparsable time gives a grey dot without a label. */
/** The user's own row: the program showing it is connected, whatever the last stored stamp says. */
export function ownPresence(): Presence {
  return { online: true, label: translate('team.online') };
}

export function presenceOf(
  lastSeenAt: string | null | undefined,
  now: number,
  syncIntervalSec: unknown,
  lang?: Language,
): Presence | null {
  if (!lastSeenAt) return null;
  const seen = new Date(lastSeenAt).getTime();
  if (!Number.isFinite(seen)) return { online: false, label: '' };
  const ageMs = Math.max(0, now - seen);
  const online = ageMs <= onlineWindowMs(syncIntervalSec);
  const ageS = ageMs / 1000;
  let time: string;
  if (ageS < JUST_NOW_S) time = translate('team.just_now');
  else {
    const [unit, length] = UNITS.find(([, size]) => size <= ageS)!;
    const amount = Math.floor(ageS / length);
    time = new Intl.RelativeTimeFormat(localeTag(lang), { numeric: 'auto' }).format(-amount, unit);
  }
  return { online, label: translate(online ? 'team.online_ago' : 'team.last_seen_ago', { time }) };
}
