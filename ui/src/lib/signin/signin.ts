// Sign-in forms: the first-account checks, the login form's checks and failure texts without "Error:".
import { translate } from '../i18n';

export const MIN_PASSWORD_LENGTH = 8;
export const MAX_PIN_LENGTH = 8;

export type AccountFields = { name: string; login: string; password: string; repeat: string };

/** A password's length as the back end counts it: in characters (code points), not in UTF-16 units. */
export const passwordLength = (password: string) => [...password].length;
export const passwordLongEnough = (password: string) => passwordLength(password) >= MIN_PASSWORD_LENGTH;
export const passwordTooShort = (password: string) => password !== '' && !passwordLongEnough(password);
export const passwordsDiffer = (password: string, repeat: string) => repeat !== '' && repeat !== password;

export function accountComplete(fields: AccountFields): boolean {
  return (
    fields.name.trim() !== '' &&
    fields.login.trim() !== '' &&
    passwordLongEnough(fields.password) &&
    fields.repeat === fields.password
  );
}

const leadingError = /^\s*error:\s*/i;

/** The wizard drops one leading "Error:"; nothing left gives the whole message. */
export function wizardErrorText(message: string): string {
  const cleaned = message.replace(leadingError, '').trim();
  return cleaned === '' ? message : cleaned;
}

/** The login screen drops up to two; nothing left gives the generic text around the whole message. */
export function loginErrorText(message: string): string {
  const cleaned = message.replace(leadingError, '').replace(leadingError, '').trim();
  return cleaned === '' ? translate('error.generic', { message }) : cleaned;
}

export type LoginForm = { tab: 'login' | 'pin'; login: string; password: string; pinUserId: string; pin: string };

export function canSubmitLogin(form: LoginForm): boolean {
  if (form.tab === 'login') return form.login.trim() !== '' && passwordLongEnough(form.password);
  return form.pinUserId.trim() !== '' && form.pin !== '';
}

/** The first-user hint holds one <strong> word; it is split into parts so no markup is ever inserted. */
export function emphasisParts(text: string): { text: string; strong: boolean }[] {
  const parts: { text: string; strong: boolean }[] = [];
  const pattern = /<strong>(.*?)<\/strong>/g;
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    if (match.index! > last) parts.push({ text: text.slice(last, match.index), strong: false });
    parts.push({ text: match[1], strong: true });
    last = match.index! + match[0].length;
  }
  if (last < text.length) parts.push({ text: text.slice(last), strong: false });
  return parts;
}

// The back end matches a login or an e-mail without regard to ASCII case, after trimming.
const asciiLower = (text: string) => text.replace(/[A-Z]/g, (letter) => letter.toLowerCase());

/**
 * True when signing in with this login would create a new account beside existing ones:
 * a mistyped login must not silently open an empty account. The first account is created directly.
 */
export function createsAnotherAccount(users: readonly { login: string; email?: string | null }[], login: string): boolean {
  const wanted = asciiLower(login.trim());
  if (wanted === '' || users.length === 0) return false;
  return !users.some((user) => asciiLower(user.login ?? '') === wanted || (!!user.email && asciiLower(user.email) === wanted));
}

// The names a system may give the zero offset ("Etc/UTC" is Debian's /etc/localtime).
const UTC_NAMES = new Set(['UTC', 'Etc/UTC', 'Etc/UCT', 'UCT', 'Etc/Universal', 'Universal', 'Etc/Zulu', 'Zulu', 'GMT', 'Etc/GMT', 'Etc/GMT0', 'GMT0', 'Etc/Greenwich', 'Greenwich']);

/** A zone name as accounts store it: every name of the zero offset is "UTC". */
export function accountZoneName(zone: string): string {
  return zone === '' || UTC_NAMES.has(zone) ? 'UTC' : zone;
}

/** The IANA zone this computer runs in, as the page sees it (the program sees the same: TZ or /etc/localtime). */
export function systemZone(): string {
  try {
    return accountZoneName(Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC');
  } catch {
    return 'UTC';
  }
}

/**
 * An account still in the "UTC" every account starts with, on a computer in another zone, is asked once
 * whether to take the computer's zone.
 */
export function offersSystemZone(accountZone: string | null | undefined, computerZone: string, asked: boolean): boolean {
  return !asked && accountZoneName(accountZone ?? 'UTC') === 'UTC' && accountZoneName(computerZone) !== 'UTC';
}
