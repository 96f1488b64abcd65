// The team panel's rules: labels, notification settings, invites and visibility lists.
import { describe, expect, it } from 'vitest';
import type { MemberView, WorkspaceView } from '../api/types';
import {
  activeMembers,
  afterRoleChange,
  archivedTeamWorkspaces,
  clampToastSeconds,
  inviteLink,
  invitesOf,
  inviteUsedBy,
  isVisible,
  memberLabel,
  notificationsPayload,
  readNotifications,
  subjectsOf,
  toggleSubject,
  visibilityPayload,
} from './team';

const member = (fields: Partial<MemberView>): MemberView => ({
  user_id: 'u1',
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

describe('memberLabel', () => {
  const cases: { name: string; fields: Partial<MemberView>; label: string }[] = [
    { name: 'display name first', fields: { display_name: 'Dee', full_name: 'Ann', login: 'ann', email: 'a@x.io' }, label: 'Dee' },
    { name: 'then the full name', fields: { display_name: '', full_name: 'Ann', login: 'ann' }, label: 'Ann' },
    { name: 'then the login', fields: { login: 'ann', email: 'a@x.io' }, label: 'ann' },
    { name: 'then the e-mail', fields: { email: 'a@x.io' }, label: 'a@x.io' },
    { name: 'else the user id', fields: { user_id: 'user-7' }, label: 'user-7' },
  ];
  for (const c of cases) it(c.name, () => expect(memberLabel(member(c.fields))).toBe(c.label));
});

it('lists no former members', () => {
  const list = [member({ user_id: 'a' }), member({ user_id: 'b', status: 'removed' })];
  expect(activeMembers(list).map((m) => m.user_id)).toEqual(['a']);
  expect(activeMembers(null)).toEqual([]);
});

describe('readNotifications', () => {
  const ws = (settings: unknown) => ({ settings }) as Pick<WorkspaceView, 'settings'>;
  const cases: { name: string; settings: unknown; mode: string; targets: string[]; seconds: number }[] = [
    { name: 'never set', settings: null, mode: 'off', targets: [], seconds: 6 },
    { name: 'empty settings', settings: {}, mode: 'off', targets: [], seconds: 6 },
    {
      name: 'stored values',
      settings: { notifications: { mode: 'specific', targets: ['a', 'b'], toast_seconds: 12 } },
      mode: 'specific',
      targets: ['a', 'b'],
      seconds: 12,
    },
    { name: 'an unknown mode is off', settings: { notifications: { mode: 'loud' } }, mode: 'off', targets: [], seconds: 6 },
    { name: 'ids that are no text are dropped', settings: { notifications: { mode: 'all', targets: ['a', 3, null] } }, mode: 'all', targets: ['a'], seconds: 6 },
    { name: 'seconds that are no number', settings: { notifications: { toast_seconds: '9' } }, mode: 'off', targets: [], seconds: 6 },
    { name: 'zero is kept as stored', settings: { notifications: { toast_seconds: 0 } }, mode: 'off', targets: [], seconds: 0 },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(readNotifications(ws(c.settings))).toEqual({ mode: c.mode, targets: c.targets, toast_seconds: c.seconds });
    });
  }
  it('reads no workspace as the defaults', () => expect(readNotifications(null).mode).toBe('off'));
});

describe('notificationsPayload', () => {
  const members = [member({ user_id: 'a' }), member({ user_id: 'b' }), member({ user_id: 'c' })];
  it('sends an empty list for "specific" with nobody ticked', () => {
    expect(notificationsPayload('specific', new Set(), 6, members)).toEqual({ mode: 'specific', targets: [], toast_seconds: 6 });
  });
  it('sends the ticked ids in the members order', () => {
    expect(notificationsPayload('specific', new Set(['c', 'a']), 10, members).targets).toEqual(['a', 'c']);
  });
  const seconds: [unknown, number][] = [
    [6, 6],
    [0, 1],
    [61, 60],
    [7.6, 8],
    ['15', 15],
    ['', 1],
    ['abc', 6],
    [Number.NaN, 6],
  ];
  for (const [input, expected] of seconds) {
    it(`keeps ${String(input)} seconds as ${expected}`, () => expect(clampToastSeconds(input)).toBe(expected));
  }
});

describe('invites', () => {
  it('reads the list of an answer, skipping items without id or code', () => {
    const answer = { invites: [{ id: 'i1', code: 'TH-AAAA-BBBB', role: 'member' }, { code: 'TH-X' }, null, 'x'] };
    expect(invitesOf(answer).map((i) => i.id)).toEqual(['i1']);
    expect(invitesOf(null)).toEqual([]);
    expect(invitesOf({})).toEqual([]);
  });
  const usedCases: { name: string; invite: { used_by?: string | null; used_by_name?: string | null }; shown: string | null }[] = [
    { name: 'unused', invite: {}, shown: null },
    { name: 'account id only', invite: { used_by: 'u9' }, shown: 'u9' },
    { name: 'the name wins', invite: { used_by: 'u9', used_by_name: 'Bob' }, shown: 'Bob' },
    { name: 'empty texts count as unused', invite: { used_by: '', used_by_name: '' }, shown: null },
  ];
  for (const c of usedCases) it(`used by: ${c.name}`, () => expect(inviteUsedBy(c.invite)).toBe(c.shown));
  it('links to the join address', () => expect(inviteLink('TH-AB23-CD45')).toBe('tallyhour://join?code=TH-AB23-CD45'));
});

describe('visibility', () => {
  it('adds and takes out one subject, leaving the other observers alone', () => {
    const start = { o1: ['a'], o2: ['b'] };
    expect(toggleSubject(start, 'o1', 'c', true, ['a', 'b', 'c'])).toEqual({ o1: ['a', 'c'], o2: ['b'] });
    expect(toggleSubject(start, 'o1', 'a', true, ['a', 'b', 'c'])).toEqual(start);
    expect(toggleSubject(start, 'o1', 'a', false, ['a', 'b', 'c'])).toEqual({ o1: [], o2: ['b'] });
    expect(start).toEqual({ o1: ['a'], o2: ['b'] });
  });
  it('starts from everyone while no list is stored', () => {
    expect(toggleSubject({ o1: null }, 'o1', 'a', false, ['a', 'b'])).toEqual({ o1: ['b'] });
    expect(toggleSubject({}, 'o3', 'a', false, ['a', 'b'])).toEqual({ o3: ['b'] });
    expect(isVisible({ o1: null }, 'o1', 'a')).toBe(true);
    expect(isVisible({}, 'o1', 'a')).toBe(true);
    expect(isVisible({ o1: [] }, 'o1', 'a')).toBe(false);
  });
  it('sends the observer with the list, so that none ticked still narrows', () => {
    expect(visibilityPayload('o1', [])).toEqual(['o1']);
    expect(visibilityPayload('o1', ['a', 'o1', 'b'])).toEqual(['o1', 'a', 'b']);
  });
  it("gives a new observer the server's rule and keeps an existing list", () => {
    expect(afterRoleChange({}, 'u1', 'observer')).toEqual({ u1: null });
    expect(afterRoleChange({ u1: ['a'] }, 'u1', 'observer')).toEqual({ u1: ['a'] });
    expect(afterRoleChange({}, 'u1', 'member')).toEqual({});
  });
  it('reads the subjects of an answer without the observer; an empty or absent list is none stored', () => {
    expect(subjectsOf({ subjects: ['a', 2, 'b'] })).toEqual(['a', 'b']);
    expect(subjectsOf({ subjects: ['o1'] }, 'o1')).toEqual([]);
    expect(subjectsOf({ subjects: [] })).toBeNull();
    expect(subjectsOf({ visible_user_ids: ['a'] })).toBeNull();
    expect(subjectsOf(null)).toBeNull();
  });
});

it('lists archived team workspaces only', () => {
  const ws = (id: string, archived: boolean, personal: boolean) =>
    ({ id, archived_at: archived ? '2026-01-01T00:00:00Z' : null, is_personal: personal }) as WorkspaceView;
  const list = [ws('a', true, false), ws('b', false, false), ws('c', true, true)];
  expect(archivedTeamWorkspaces(list).map((w) => w.id)).toEqual(['a']);
});
