// The editor's date and time fields in the user's formats, and reading them back.
import { describe, expect, it } from 'vitest';
import { instantFromLocalInput } from './time';
import { joinFields, parseTimeField, splitLocalText, UNREADABLE } from './localFields';

describe('shown', () => {
  const cases = [
    { name: 'defaults', text: '2026-12-18T14:00:05', date: null, time: null, want: { date: '2026-12-18', time: '14:00:05' } },
    { name: 'Russian style, 24-hour', text: '2026-12-18T14:00:05', date: 'DD.MM.YYYY', time: '24h', want: { date: '18.12.2026', time: '14:00:05' } },
    { name: '12-hour afternoon', text: '2026-12-18T14:00:05', date: 'MM/DD/YYYY', time: '12h', want: { date: '12/18/2026', time: '2:00:05 PM' } },
    { name: '12-hour midnight', text: '2026-03-07T00:05:00', date: null, time: '12h', want: { date: '2026-03-07', time: '12:05:00 AM' } },
    { name: 'none', text: '', date: 'DD.MM.YYYY', time: '24h', want: { date: '', time: '' } },
  ];
  for (const c of cases) it(c.name, () => expect(splitLocalText(c.text, c.date, c.time)).toEqual(c.want));
});

describe('read back', () => {
  const cases = [
    { name: 'both empty is no time', date: '', time: '', format: null, want: '' },
    { name: 'the user format', date: '18.12.2026', time: '14:00:05', format: 'DD.MM.YYYY', want: '2026-12-18T14:00:05' },
    { name: 'short day and month, no seconds', date: '7.3.2026', time: '9:05', format: 'DD.MM.YYYY', want: '2026-03-07T09:05:00' },
    { name: '12-hour text on a 24-hour screen', date: '2026-12-18', time: '2:00 pm', format: null, want: '2026-12-18T14:00:00' },
    { name: '12 AM is midnight', date: '2026-12-18', time: '12:30:00 AM', format: null, want: '2026-12-18T00:30:00' },
    { name: 'time cleared, date kept', date: '2026-12-18', time: '', format: null, want: UNREADABLE },
    { name: 'date cleared, time kept', date: '', time: '14:00', format: null, want: UNREADABLE },
    { name: 'date in another format', date: '2026-12-18', time: '14:00', format: 'DD.MM.YYYY', want: UNREADABLE },
    { name: 'hour 24', date: '2026-12-18', time: '24:00', format: null, want: UNREADABLE },
    { name: 'hour 13 PM', date: '2026-12-18', time: '13:00 PM', format: null, want: UNREADABLE },
    { name: 'minutes of one digit', date: '2026-12-18', time: '14:5', format: null, want: UNREADABLE },
  ];
  for (const c of cases) it(c.name, () => expect(joinFields(c.date, c.time, c.format)).toBe(c.want));

  it('a day past the month end reads but is no instant', () => {
    const text = joinFields('31.02.2026', '10:00', 'DD.MM.YYYY');
    expect(text).toBe('2026-02-31T10:00:00');
    expect(instantFromLocalInput(text)).toBeNull();
    expect(instantFromLocalInput(UNREADABLE)).toBeNull();
  });

  it('a shown time reads back unchanged on either clock', () => {
    for (const format of ['24h', '12h']) {
      for (const text of ['2026-12-18T00:00:00', '2026-12-18T11:59:59', '2026-12-18T12:00:00', '2026-12-18T23:05:09']) {
        const shown = splitLocalText(text, 'DD.MM.YYYY', format);
        expect(joinFields(shown.date, shown.time, 'DD.MM.YYYY'), `${format} ${text}`).toBe(text);
      }
    }
    expect(parseTimeField('')).toBeNull();
  });
});
