// The acting tabs' rules: the proposed user mapping, the backup name, sizes and progress.
import { describe, expect, it } from 'vitest';
import type { MemberView } from '../api/types';
import { accountCsvName, backupFileName, isFormerMember, localDateTime, mappableMembers, megabytes, progressPercent, proposeMapping } from './data';

const member = (user_id: string, fields: Partial<MemberView> = {}): MemberView => ({
  user_id,
  login: '',
  email: '',
  full_name: '',
  role: 'member',
  color: null,
  display_name: null,
  status: 'active',
  last_seen_at: null,
  ...fields,
});

describe('proposeMapping', () => {
  const members = [
    member('m-ann', { full_name: 'Ann Smith', email: 'ann@example.org', login: 'ann' }),
    member('m-bob', { full_name: 'Bob', email: 'BOB@example.org ', login: 'bobby' }),
    member('m-gone', { full_name: 'Carl', status: 'removed' }),
    member('m-obs', { login: 'dora', role: 'observer' }),
  ];
  const cases: { name: string; user: string; email: string; want: string }[] = [
    { name: 'full name in another letter case', user: '  ANN smith ', email: '', want: 'm-ann' },
    { name: 'e-mail when the name matches nobody', user: 'Robert', email: 'bob@example.org', want: 'm-bob' },
    { name: 'name among logins last', user: 'Bobby', email: '', want: 'm-bob' },
    { name: 'an observer by login', user: 'dora', email: '', want: 'm-obs' },
    { name: 'a removed member never', user: 'Carl', email: '', want: '__skip__' },
    { name: 'nothing matches: skipped, never the importer', user: 'Eve', email: 'eve@example.org', want: '__skip__' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const key = (c.email || c.user).trim().toLowerCase();
      expect(proposeMapping([{ key, user: c.user, email: c.email, count: 1 }], members)).toEqual({ [key]: c.want });
    });
  }

  it('a later member with the same value replaces an earlier one', () => {
    const twins = [member('first', { full_name: 'Sam' }), member('second', { full_name: 'sam' })];
    expect(proposeMapping([{ key: 'sam', user: 'Sam', email: '', count: 2 }], twins)).toEqual({ sam: 'second' });
  });

  it('lists every member not removed, observers included, by the first label they have', () => {
    expect(mappableMembers(members).map((m) => m.label)).toEqual(['Ann Smith', 'Bob', 'dora']);
  });

  it('marks a CSV user who is a former member, by name or e-mail, and nobody else', () => {
    const team = [...members, member('m-boris', { full_name: 'Boris Ivanov', email: 'boris@example.org', status: 'removed' })];
    const cases: { name: string; user: string; email: string; former: boolean }[] = [
      { name: 'the name and e-mail of the former member', user: 'Boris Ivanov', email: 'boris@example.org', former: true },
      { name: 'the e-mail alone', user: '', email: 'BORIS@example.org', former: true },
      { name: 'a member', user: 'Ann Smith', email: 'ann@example.org', former: false },
      { name: 'nobody known', user: 'Eve', email: 'eve@example.org', former: false },
    ];
    for (const c of cases) expect(isFormerMember({ key: c.user, user: c.user, email: c.email, count: 1 }, team), c.name).toBe(c.former);
  });
});

describe('data tab texts', () => {
  it('names a backup after the local date and time', () => {
    expect(backupFileName(new Date(2026, 2, 5, 9, 7, 3))).toBe('Tallyhour-Backup_2026-03-05_09-07-03.zip');
  });
  it('reports sizes in MB with two decimals', () => {
    expect(megabytes(3_670_016)).toBe('3.50');
    expect(megabytes(0)).toBe('0.00');
  });
  it('keeps progress between 0 and 100', () => {
    expect(progressPercent(0, 0)).toBe(0);
    expect(progressPercent(1, 3)).toBe(33);
    expect(progressPercent(5, 4)).toBe(100);
  });
  it('names an account file after its login', () => {
    expect(accountCsvName('ann')).toBe('ann-tallyhour.csv');
    expect(accountCsvName(' ')).toBe('user-tallyhour.csv');
  });
});

describe('account dates', () => {
  it('read as the profile shows them, in the interface language, not the web view default', () => {
    const cases = [
      { lang: 'ru' as const, text: '24.12.2026, 19:14:58' },
      { lang: 'en' as const, text: '12/24/2026, 7:14:58 PM' },
    ];
    for (const c of cases) expect(localDateTime('2026-12-24T18:14:58+00:00', c.lang), c.lang).toBe(c.text);
    expect(localDateTime(null, 'ru')).toBe('—');
  });
});
