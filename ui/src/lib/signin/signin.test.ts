// The sign-in forms' checks and failure texts.
import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n';
import {
  accountComplete,
  canSubmitLogin,
  createsAnotherAccount,
  emphasisParts,
  loginErrorText,
  offersSystemZone,
  passwordLength,
  passwordLongEnough,
  passwordsDiffer,
  passwordTooShort,
  wizardErrorText,
} from './signin';
import { passwordProblem } from '../settings/security';

afterEach(() => setLanguage('ru'));

describe('first account', () => {
  it('needs a name, a login, eight characters and the same repeat', () => {
    const good = { name: 'Ann', login: 'ann', password: '12345678', repeat: '12345678' };
    const cases = [
      { name: 'complete', f: good, ok: true },
      { name: 'name of blanks', f: { ...good, name: '   ' }, ok: false },
      { name: 'seven characters', f: { ...good, password: '1234567', repeat: '1234567' }, ok: false },
      { name: 'repeat differs', f: { ...good, repeat: '12345679' }, ok: false },
    ];
    for (const c of cases) expect(accountComplete(c.f), c.name).toBe(c.ok);
    expect([passwordTooShort(''), passwordTooShort('1234567'), passwordTooShort('12345678')]).toEqual([false, true, false]);
    expect([passwordsDiffer('a', ''), passwordsDiffer('a', 'b')]).toEqual([false, true]);
  });
});

describe('password length', () => {
  // Counted in characters as the back end counts them, never in UTF-16 units: a character outside the
  // basic plane is two units but one character.
  const cases = [
    { name: 'seven ASCII characters', password: 'abcdefg', length: 7 },
    { name: 'six letters and an emoji', password: 'abcdef😀', length: 7 },
    { name: 'seven letters and an emoji', password: 'abcdefg😀', length: 8 },
    { name: 'Cyrillic letters', password: 'пароль12', length: 8 },
    { name: 'four emoji', password: '😀😀😀😀', length: 4 },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const enough = c.length >= 8;
      expect(passwordLength(c.password)).toBe(c.length);
      expect(passwordLongEnough(c.password)).toBe(enough);
      // Every form that checks the length agrees with the count.
      expect(passwordTooShort(c.password)).toBe(!enough);
      expect(accountComplete({ name: 'Ann', login: 'ann', password: c.password, repeat: c.password })).toBe(enough);
      expect(canSubmitLogin({ tab: 'login', login: 'ann', password: c.password, pinUserId: '', pin: '' })).toBe(enough);
      const problem = passwordProblem(false, { current: '', next: c.password, confirm: c.password, pin: '', pinConfirm: '' });
      expect(problem === 'settings.err_password_short').toBe(!enough);
    });
  }
});

describe('login form', () => {
  it('submits with eight password characters or a chosen PIN user and a PIN', () => {
    const form = { tab: 'login' as const, login: 'ann', password: '1234567', pinUserId: '', pin: '' };
    expect(canSubmitLogin(form)).toBe(false);
    expect(canSubmitLogin({ ...form, password: '12345678' })).toBe(true);
    expect(canSubmitLogin({ ...form, tab: 'pin', pinUserId: 'u1', pin: '' })).toBe(false);
    expect(canSubmitLogin({ ...form, tab: 'pin', pinUserId: 'u1', pin: '1' })).toBe(true);
  });
});

describe('failure texts', () => {
  it('drop leading "Error:" prefixes', () => {
    setLanguage('en');
    expect(wizardErrorText('Error: error: bad')).toBe('error: bad');
    expect(wizardErrorText('Error:')).toBe('Error:');
    expect(loginErrorText('ERROR: Error:  Wrong password ')).toBe('Wrong password');
    expect(loginErrorText('Error:')).toBe('Error: Error:');
  });

  it('splits the first-user hint without inserting markup', () => {
    expect(emphasisParts('a <strong>b</strong> <img src=x onerror=1>')).toEqual([
      { text: 'a ', strong: false },
      { text: 'b', strong: true },
      { text: ' <img src=x onerror=1>', strong: false },
    ]);
  });
});

describe('a login that would create another account', () => {
  const users = [
    { login: 'Ann', email: 'ann@example.org' },
    { login: 'bob', email: null },
  ];
  const cases = [
    { name: 'first account of the device', users: [], login: 'nobody', asks: false },
    { name: 'an existing login', users, login: 'bob', asks: false },
    { name: 'ASCII case and blanks ignored', users, login: '  ANN ', asks: false },
    { name: 'an e-mail of an account', users, login: 'Ann@Example.org', asks: false },
    { name: 'a login no account has', users, login: 'nobody', asks: true },
    { name: 'an empty e-mail matches nothing', users: [{ login: 'bob', email: '' }], login: '', asks: false },
    { name: 'non-ASCII case is not folded', users: [{ login: 'Жора', email: null }], login: 'жора', asks: true },
  ];
  for (const c of cases) it(c.name, () => expect(createsAnotherAccount(c.users, c.login)).toBe(c.asks));
});

describe('the zone question after sign-in', () => {
  it('is asked only of an account still in UTC on a computer elsewhere, and only once', () => {
    const cases: { name: string; account: string | null; computer: string; asked: boolean; offered: boolean }[] = [
      { name: 'UTC account, computer in Moscow', account: 'UTC', computer: 'Europe/Moscow', asked: false, offered: true },
      { name: 'asked before', account: 'UTC', computer: 'Europe/Moscow', asked: true, offered: false },
      { name: 'the computer is in UTC too', account: 'UTC', computer: 'UTC', asked: false, offered: false },
      { name: 'the account chose a zone', account: 'Asia/Tokyo', computer: 'Europe/Moscow', asked: false, offered: false },
      { name: 'no zone read from the row', account: null, computer: 'Europe/Berlin', asked: false, offered: true },
      // Debian names the zero offset "Etc/UTC": the same zone, nothing to ask.
      { name: 'the computer in Etc/UTC', account: 'UTC', computer: 'Etc/UTC', asked: false, offered: false },
      { name: 'an account in Etc/UTC', account: 'Etc/UTC', computer: 'Europe/Moscow', asked: false, offered: true },
    ];
    for (const c of cases) expect(offersSystemZone(c.account, c.computer, c.asked), c.name).toBe(c.offered);
  });
});
