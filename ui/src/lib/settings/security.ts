// The Profile tab's password and PIN rules: what each action needs before anything is sent, and what it sends.
import type { Key } from '../i18n';
import { passwordLongEnough } from '../signin/signin';

export interface SecretFields {
  current: string;
  next: string;
  confirm: string;
  pin: string;
  pinConfirm: string;
}

export const emptySecrets = (): SecretFields => ({ current: '', next: '', confirm: '', pin: '', pinConfirm: '' });

/** 4 to 8 decimal digits, nothing else. */
export const PIN_PATTERN = /^[0-9]{4,8}$/;

export type Problem = Key | null;

/** Setting or changing the password: the message key of the first rule broken, or null. */
export function passwordProblem(hasPassword: boolean, f: SecretFields): Problem {
  if (!passwordLongEnough(f.next)) return 'settings.err_password_short';
  if (f.next !== f.confirm) return 'settings.err_password_mismatch';
  if (hasPassword && f.current === '') return 'settings.err_current_password';
  return null;
}

export function removePasswordProblem(f: SecretFields): Problem {
  return f.current === '' ? 'settings.err_current_password' : null;
}

export function pinProblem(hasPassword: boolean, f: SecretFields): Problem {
  if (!PIN_PATTERN.test(f.pin)) return 'settings.err_pin_format';
  if (f.pin !== f.pinConfirm) return 'settings.err_pin_mismatch';
  if (hasPassword && f.current === '') return 'settings.err_current_password';
  return null;
}

/** With a password the current one proves the user; without one, the PIN itself does. */
export function removePinProblem(hasPassword: boolean, f: SecretFields): Problem {
  if (hasPassword) return f.current === '' ? 'settings.err_current_password' : null;
  return f.pin === '' ? 'settings.err_enter_pin' : null;
}

/** The arguments of `remove_pin` after the check above: one proof, the other null. */
export function removePinArgs(hasPassword: boolean, f: SecretFields): { currentPassword: string | null; pin: string | null } {
  return hasPassword ? { currentPassword: f.current, pin: null } : { currentPassword: null, pin: f.pin };
}

/** The current password as the set commands take it: null when the user has none. */
export function currentOrNull(hasPassword: boolean, f: SecretFields): string | null {
  return hasPassword ? f.current : null;
}
