// The acting tabs of the Settings dialog: the import's proposed user mapping, the backup's suggested
// name, sizes in MB, progress percentages and the choices of the period deletion.
import { MAP_SKIP } from '../api/commands';
import type { MemberView } from '../api/types';
import { EXPORT_PERIODS } from '../export/exportDialog';
import { currentLanguage, localeTag, type Language } from '../i18n';

export type CsvUser = { key: string; user: string; email: string; count: number };
export type UserMapping = Record<string, string>;

const normalised = (text: string | null | undefined) => (text ?? '').trim().toLowerCase();

/** Each CSV user's key to the member matched by full name, then e-mail, then login; else to "skip": a person
 * who is no member must never be credited to the importer by a single click. */
export function proposeMapping(users: readonly CsvUser[], members: readonly MemberView[]): UserMapping {
  const byName = new Map<string, string>();
  const byEmail = new Map<string, string>();
  const byLogin = new Map<string, string>();
  for (const member of members) {
    if (member.status === 'removed') continue;
    // A later member with the same value replaces an earlier one.
    if (normalised(member.full_name)) byName.set(normalised(member.full_name), member.user_id);
    if (normalised(member.email)) byEmail.set(normalised(member.email), member.user_id);
    if (normalised(member.login)) byLogin.set(normalised(member.login), member.user_id);
  }
  const mapping: UserMapping = {};
  for (const user of users) {
    const name = normalised(user.user);
    const email = normalised(user.email);
    mapping[user.key] =
      (name && byName.get(name)) || (email && byEmail.get(email)) || (name && byLogin.get(name)) || MAP_SKIP;
  }
  return mapping;
}

/** Whether a CSV user is a former member of the team: matched as the mapping matches, but only among the
 * removed, so the dialog can mark the name (their rows cannot be credited to them any more). */
export function isFormerMember(user: CsvUser, members: readonly MemberView[]): boolean {
  const name = normalised(user.user);
  const email = normalised(user.email);
  const matches = (member: MemberView) =>
    (!!name && (normalised(member.full_name) === name || normalised(member.login) === name)) ||
    (!!email && normalised(member.email) === email);
  return !members.some((m) => m.status !== 'removed' && matches(m)) && members.some((m) => m.status === 'removed' && matches(m));
}

/** Members a CSV user may be mapped to: everyone not removed, observers included. */
export function mappableMembers(members: readonly MemberView[]): { id: string; label: string }[] {
  return members
    .filter((member) => member.status !== 'removed')
    .map((member) => ({
      id: member.user_id,
      label: [member.display_name, member.full_name, member.login, member.email, member.user_id].find((text) => !!text?.trim()) ?? '',
    }));
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "Tallyhour-Backup_2026-03-05_09-07-03.zip" for that local moment. */
export function backupFileName(now: Date): string {
  const date = [now.getFullYear(), pad2(now.getMonth() + 1), pad2(now.getDate())].join('-');
  const time = [pad2(now.getHours()), pad2(now.getMinutes()), pad2(now.getSeconds())].join('-');
  return `Tallyhour-Backup_${date}_${time}.zip`;
}

/** Bytes as MB with two decimals. */
export function megabytes(bytes: number): string {
  return (bytes / 1_048_576).toFixed(2);
}

/** min(100, round(100 × done / total)) while there is a total, else 0. */
export function progressPercent(done: number, total: number): number {
  return total > 0 ? Math.min(100, Math.round((100 * done) / total)) : 0;
}

/** The export's periods; the deletion calls its own span "From/To…". */
export const DELETE_PERIODS = EXPORT_PERIODS.map((period) =>
  period.value === 'custom' ? { value: period.value, key: 'period.custom_from_to' as const } : period,
);

/** The period a count was taken for: the deletion removes exactly that period, never the one chosen since. */
/** A counted period: `count` entries the user may delete, `others` of them made by other members. */
export type CountedPeriod = { preset: string; startDate: string | null; endDate: string | null; count: number; others: number };

/** What "Delete entries" takes: the user's own entries, and the other members' ones only when ticked. */
export function entriesToDelete(counted: Pick<CountedPeriod, 'count' | 'others'>, includeOthers: boolean): number {
  return includeOthers ? counted.count : counted.count - counted.others;
}

/** The suggested name of an account's CSV: its login, or "user" without one. */
export function accountCsvName(login: string | null | undefined): string {
  return `${login?.trim() || 'user'}-tallyhour.csv`;
}

/** An instant as the profile shows one: the interface language's date and time; "—" when absent or invalid. */
export function localDateTime(instant: string | null | undefined, lang: Language = currentLanguage()): string {
  const time = instant ? Date.parse(instant) : NaN;
  return Number.isFinite(time) ? new Date(time).toLocaleString(localeTag(lang)) : '—';
}
