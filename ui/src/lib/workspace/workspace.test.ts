// Workspace names, the team profile check and presence texts.
import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n';
import { creatorLabel, presenceOf, profileReadyForTeams, roleKey, workspaceName } from './workspace';

afterEach(() => setLanguage('ru'));

describe('display', () => {
  it('names a nameless personal workspace "My tasks" and maps roles', () => {
    setLanguage('en');
    expect(workspaceName({ name: ' ', is_personal: true })).toBe('My tasks');
    expect(workspaceName({ name: '', is_personal: false })).toBe('');
    expect(['owner', 'observer', 'member', 'other'].map(roleKey)).toEqual(['ws.role_owner', 'ws.role_observer', 'ws.role_member', 'ws.role_member']);
  });

  it('asks for a name and an address with a full stop after the at sign', () => {
    const cases = [
      { user: { full_name: 'Ann', email: 'a@b.c' }, ok: true },
      { user: { full_name: ' ', email: 'a@b.c' }, ok: false },
      { user: { full_name: 'Ann', email: 'a.b@c' }, ok: false },
      { user: { full_name: 'Ann', email: '@b.c' }, ok: false },
    ];
    for (const c of cases) expect(profileReadyForTeams(c.user), JSON.stringify(c.user)).toBe(c.ok);
  });
});

describe('presence', () => {
  const now = Date.parse('2025-03-30T12:00:00Z');
  const ago = (s: number) => new Date(now - s * 1000).toISOString();
  it('follows the sync interval and writes relative times', () => {
    setLanguage('en');
    const cases = [
      { seen: ago(150), interval: 60, online: true, label: 'online 2 minutes ago' },
      { seen: ago(100), interval: 15, online: false, label: 'last seen 1 minute ago' },
      { seen: ago(30), interval: undefined, online: true, label: 'online just now' },
      { seen: ago(26 * 3600), interval: 15, online: false, label: 'last seen yesterday' },
      { seen: 'soon', interval: 15, online: false, label: '' },
    ];
    for (const c of cases) expect(presenceOf(c.seen, now, c.interval), c.seen).toEqual({ online: c.online, label: c.label });
    expect(presenceOf('', now, 15)).toBe(null);
  });
});

describe('creator label', () => {
  const me = { id: '4d2413b1-aaaa', login: 'ann', full_name: 'Ann Example' };
  const cases = [
    { name: 'a member by label', id: 'm1', members: { m1: { label: 'Bob' } }, me, want: 'Bob' },
    { name: 'oneself in a personal workspace', id: me.id, members: {}, me, want: 'Ann Example' },
    { name: 'oneself without a name', id: me.id, members: {}, me: { ...me, full_name: ' ' }, want: 'ann' },
    { name: 'someone unknown', id: '9f00aa11-bbbb', members: {}, me, want: '9f00aa11' },
  ];
  for (const c of cases) it(c.name, () => expect(creatorLabel(c.id, c.members, c.me)).toBe(c.want));
});
