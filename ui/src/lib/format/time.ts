// Durations, local date-time texts, clock times, dates and money fields.
// Everything works in the web view's local time zone; nothing here calls the back end. The periods and
// their file labels are the back end's: it counts them in the user's zone and week.

export type TimeFormat = '24h' | '12h' | string;

const pad2 = (value: number) => String(value).padStart(2, '0');
const pad4 = (value: number) => String(value).padStart(4, '0');

/** "HH:MM:SS" from milliseconds; hours grow past two digits, negatives read 00:00:00. */
export function formatDuration(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  return `${pad2(hours)}:${pad2(minutes)}:${pad2(seconds)}`;
}

const unsignedDecimal = /^(\d+\.?\d*|\.\d+)$/;

/** One part is minutes, two are hours and minutes, three add seconds; fractions are allowed. */
export function parseDuration(text: string): number | null {
  const trimmed = (text ?? '').trim();
  if (trimmed === '') return null;
  const parts = trimmed.split(':').map((part) => part.trim());
  if (parts.length > 3) return null;
  if (parts.some((part) => !unsignedDecimal.test(part))) return null;
  const numbers = parts.map(Number);
  if (numbers.some((value) => !Number.isFinite(value))) return null;
  const [h, m, s] = numbers.length === 1 ? [0, numbers[0], 0] : numbers.length === 2 ? [numbers[0], numbers[1], 0] : numbers;
  return ((h * 60 + m) * 60 + s) * 1000;
}

function toDate(instant: string | null | undefined): Date | null {
  if (instant === null || instant === undefined || instant === '') return null;
  const date = new Date(instant);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** The value of a date-time input with seconds, in local time; "" for none or an invalid instant. */
export function toLocalInputValue(instant: string | null | undefined): string {
  const date = toDate(instant);
  if (!date) return '';
  return (
    `${pad4(date.getFullYear())}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}` +
    `T${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`
  );
}

const localInput = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?$/;

/** The UTC instant ("…T…:…:….mmmZ") that a local date-time input denotes, or null. */
export function instantFromLocalInput(text: string | null | undefined): string | null {
  const match = localInput.exec((text ?? '').trim());
  if (!match) return null;
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map((part) => Number(part ?? 0));
  const millis = Number((match[7] ?? '0').padEnd(3, '0'));
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return null;
  const date = new Date(year, month - 1, day, hour, minute, second, millis);
  // A day past the month's end would roll over into the next month: that text is not a date.
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date.toISOString();
}

/** "HH:MM", or "h:MM AM/PM" for the 12-hour format. */
export function clockTime(date: Date, format: TimeFormat | null | undefined): string {
  const hours = date.getHours();
  const minutes = pad2(date.getMinutes());
  if (format === '12h') {
    const shown = hours % 12 === 0 ? 12 : hours % 12;
    return `${shown}:${minutes} ${hours < 12 ? 'AM' : 'PM'}`;
  }
  return `${pad2(hours)}:${minutes}`;
}

export function clockTimeOfInstant(instant: string | null | undefined, format: TimeFormat | null | undefined): string {
  const date = toDate(instant);
  return date ? clockTime(date, format) : '';
}

/** The user's date pattern with the first YYYY, MM and DD filled in. */
export function dateText(date: Date, format?: string | null): string {
  const pattern = format || 'YYYY-MM-DD';
  return pattern
    .replace('YYYY', pad4(date.getFullYear()))
    .replace('MM', pad2(date.getMonth() + 1))
    .replace('DD', pad2(date.getDate()));
}

const decimal = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

/** Money and rate fields: blanks dropped, the first comma read as the decimal point. */
export function parseNumber(value: string | number | null | undefined): number | null {
  const text = (value === null || value === undefined ? '' : String(value)).trim().replace(/\s+/g, '').replace(',', '.');
  if (text === '' || !decimal.test(text)) return null;
  const number = Number(text);
  return Number.isFinite(number) ? number : null;
}
