// The System tab's sync lines: the check's tone, the progress figure and how a queue item names its workspace.
import { describe, expect, it } from 'vitest';
import { fillPlaceholders, type Key } from '../i18n';
import { en as english } from '../i18n/en';
import { ru as russian } from '../i18n/ru';
import { checkTone, queueCount, queueErrorText, queueItemTitle, queueWorkspaceLabel, syncMomentText, syncProgressPercent } from './sync';

describe('sync lines', () => {
  const tones: [string, string][] = [['ok', 'ok'], ['not_configured', 'neutral'], ['unreachable', 'warn'], ['bad_url', 'warn'], ['timeout', 'warn']];
  for (const [status, tone] of tones) it(`${status} shows in the ${tone} style`, () => expect(checkTone(status)).toBe(tone));

  const progress: { name: string; status: { syncing: boolean; progress_done: number; progress_total: number } | null; percent: number | null }[] = [
    { name: 'no status', status: null, percent: null },
    { name: 'idle', status: { syncing: false, progress_done: 3, progress_total: 9 }, percent: null },
    { name: 'no size yet', status: { syncing: true, progress_done: 0, progress_total: 0 }, percent: null },
    { name: 'a third, rounded', status: { syncing: true, progress_done: 1, progress_total: 3 }, percent: 33 },
    { name: 'never past the end', status: { syncing: true, progress_done: 12, progress_total: 10 }, percent: 100 },
  ];
  for (const { name, status, percent } of progress) it(`progress: ${name}`, () => expect(syncProgressPercent(status)).toBe(percent));

  const known = [
    { id: 'w-personal', name: 'Ann', is_personal: true },
    { id: 'w-team', name: 'Studio', is_personal: false },
  ];
  const labels: [string | null, string | null][] = [
    ['w-personal', 'Mine'],
    ['w-team', 'Studio'],
    ['0123456789abcdef', '01234567'],
    [null, null],
    ['', null],
  ];
  for (const [id, label] of labels) it(`workspace ${id} reads ${label}`, () => expect(queueWorkspaceLabel(id, known, 'Mine')).toBe(label));

  it('an item reads as its change and its id; the count prefers the status', () => {
    const en = (key: Key, values?: Record<string, string | number>) => fillPlaceholders(english[key], values);
    const ru = (key: Key, values?: Record<string, string | number>) => fillPlaceholders(russian[key], values);
    expect(queueItemTitle({ entity_type: 'time_entry', action: 'create', id: 11 }, en)).toBe('Entry · new #11');
    expect(queueItemTitle({ entity_type: 'client', action: 'create', id: 6 }, ru)).toBe('Заказчик · создание #6');
    expect(queueItemTitle({ entity_type: 'gadget', action: 'spin', id: 2 }, en)).toBe('gadget · spin #2');
    expect(queueErrorText('forbidden', ru)).toBe('Сервер отказал: ваша роль не позволяет это изменение');
    expect(queueErrorText('maker_not_member', en)).toBe('Its maker is no longer a member of this workspace on the server; it is sent again at each sync');
    expect(queueErrorText('disk on fire', en)).toBe('disk on fire');
    expect(queueCount({ pending: 4 }, [1, 2])).toBe(4);
    expect(queueCount(null, [1, 2])).toBe(2);
  });
});

it('writes the last sync in the user date pattern and clock, not as the raw instant', () => {
  const instant = '2026-12-25T00:35:09.812840822+00:00';
  const local = new Date(instant);
  const pad = (n: number) => String(n).padStart(2, '0');
  const expected = `${pad(local.getDate())}.${pad(local.getMonth() + 1)}.${local.getFullYear()} ${pad(local.getHours())}:${pad(local.getMinutes())}`;
  expect(syncMomentText(instant, 'DD.MM.YYYY', '24h')).toBe(expected);
  expect(syncMomentText('not a time', null, null)).toBe('not a time');
});
