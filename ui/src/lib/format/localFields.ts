// The editor's date and time fields: a local date-time text shown as a date in the user's date format
// and a time on the user's clock, and the two fields read back. The system web view's own date-time
// input follows the operating system's locale, not the interface's language and clock, so it is not used.
import { dateText, type TimeFormat } from './time';

const pad2 = (value: number) => String(value).padStart(2, '0');

const localText = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})$/;

/** The date and time fields of a local date-time text; both empty for none. */
export function splitLocalText(text: string, dateFormat: string | null | undefined, timeFormat: TimeFormat | null | undefined): { date: string; time: string } {
  const match = localText.exec(text.trim());
  if (!match) return { date: '', time: '' };
  const [year, month, day, hours, minutes, seconds] = match.slice(1).map(Number);
  const date = dateText(new Date(year, month - 1, day), dateFormat);
  if (timeFormat === '12h') {
    const shown = hours % 12 === 0 ? 12 : hours % 12;
    return { date, time: `${shown}:${pad2(minutes)}:${pad2(seconds)} ${hours < 12 ? 'AM' : 'PM'}` };
  }
  return { date, time: `${pad2(hours)}:${pad2(minutes)}:${pad2(seconds)}` };
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Year, month and day from a text typed in the date format (one or two digits for day and month). */
export function parseDateField(text: string, dateFormat: string | null | undefined): { year: number; month: number; day: number } | null {
  const pattern = dateFormat || 'YYYY-MM-DD';
  const order: ('year' | 'month' | 'day')[] = [];
  let source = '';
  for (let rest = pattern; rest !== ''; ) {
    const token = ['YYYY', 'MM', 'DD'].find((t) => rest.startsWith(t));
    if (token) {
      order.push(token === 'YYYY' ? 'year' : token === 'MM' ? 'month' : 'day');
      source += token === 'YYYY' ? '(\\d{4})' : '(\\d{1,2})';
      rest = rest.slice(token.length);
    } else {
      source += escapeRegExp(rest[0]);
      rest = rest.slice(1);
    }
  }
  const match = new RegExp(`^${source}$`).exec(text.trim());
  if (!match || order.length !== 3) return null;
  const parts = { year: 0, month: 0, day: 0 };
  order.forEach((name, i) => (parts[name] = Number(match[i + 1])));
  return parts;
}

const timeField = /^(\d{1,2}):(\d{2})(?::(\d{2}))?(?:\s*([ap])\.?\s*m\.?)?$/i;

/** Hours, minutes and seconds from "14:05", "14:05:30" or "2:05 PM"; either clock is read. */
export function parseTimeField(text: string): { hours: number; minutes: number; seconds: number } | null {
  const match = timeField.exec(text.trim());
  if (!match) return null;
  let hours = Number(match[1]);
  const minutes = Number(match[2]);
  const seconds = Number(match[3] ?? 0);
  const half = match[4]?.toLowerCase();
  if (half) {
    if (hours < 1 || hours > 12) return null;
    hours = (hours % 12) + (half === 'p' ? 12 : 0);
  }
  if (hours > 23 || minutes > 59 || seconds > 59) return null;
  return { hours, minutes, seconds };
}

/** What no local date-time reader accepts: the editor names such a field as unreadable. */
export const UNREADABLE = 'unreadable';

/**
 * The local date-time text of the two fields: the empty text when both are empty, UNREADABLE when
 * either is empty or does not read; a day past the month's end is left to the date-time reader to refuse.
 */
export function joinFields(date: string, time: string, dateFormat: string | null | undefined): string {
  if (date.trim() === '' && time.trim() === '') return '';
  const day = parseDateField(date, dateFormat);
  const clock = parseTimeField(time);
  if (!day || !clock) return UNREADABLE;
  return (
    `${String(day.year).padStart(4, '0')}-${pad2(day.month)}-${pad2(day.day)}` +
    `T${pad2(clock.hours)}:${pad2(clock.minutes)}:${pad2(clock.seconds)}`
  );
}

/** The hint shown in an empty time field. */
export const timePlaceholder = (timeFormat: TimeFormat | null | undefined) => (timeFormat === '12h' ? 'h:MM:SS AM' : 'HH:MM:SS');
