// The password and PIN rules of the Profile tab: the first rule broken names the message, nothing else is checked.
import { describe, expect, it } from 'vitest';
import {
  emptySecrets,
  passwordProblem,
  pinProblem,
  removePasswordProblem,
  removePinArgs,
  removePinProblem,
  type SecretFields,
} from './security';

const fields = (extra: Partial<SecretFields>): SecretFields => ({ ...emptySecrets(), ...extra });

type Case = { name: string; hasPassword: boolean; f: Partial<SecretFields>; problem: string | null };

describe('set or change the password', () => {
  const cases: Case[] = [
    { name: 'seven characters', hasPassword: false, f: { next: 'abcdefg', confirm: 'abcdefg' }, problem: 'settings.err_password_short' },
    { name: 'eight letters counted as characters, not bytes', hasPassword: false, f: { next: 'пароль12', confirm: 'пароль12' }, problem: null },
    { name: 'a differing confirmation', hasPassword: false, f: { next: 'abcdefgh', confirm: 'abcdefgX' }, problem: 'settings.err_password_mismatch' },
    { name: 'a change without the current password', hasPassword: true, f: { next: 'abcdefgh', confirm: 'abcdefgh' }, problem: 'settings.err_current_password' },
    { name: 'a change with it', hasPassword: true, f: { current: 'old-secret', next: 'abcdefgh', confirm: 'abcdefgh' }, problem: null },
    { name: 'a first password needs no current one', hasPassword: false, f: { next: 'abcdefgh', confirm: 'abcdefgh' }, problem: null },
  ];
  for (const c of cases) it(c.name, () => expect(passwordProblem(c.hasPassword, fields(c.f))).toBe(c.problem));

  it('deleting it needs the current password', () => {
    expect(removePasswordProblem(fields({}))).toBe('settings.err_current_password');
    expect(removePasswordProblem(fields({ current: 'x' }))).toBeNull();
  });
});

describe('set or change the PIN', () => {
  const cases: Case[] = [
    { name: 'three digits', hasPassword: false, f: { pin: '123', pinConfirm: '123' }, problem: 'settings.err_pin_format' },
    { name: 'nine digits', hasPassword: false, f: { pin: '123456789', pinConfirm: '123456789' }, problem: 'settings.err_pin_format' },
    { name: 'a letter', hasPassword: false, f: { pin: '12a4', pinConfirm: '12a4' }, problem: 'settings.err_pin_format' },
    { name: 'a blank inside', hasPassword: false, f: { pin: '12 34', pinConfirm: '12 34' }, problem: 'settings.err_pin_format' },
    { name: 'non-Latin digits', hasPassword: false, f: { pin: '١٢٣٤', pinConfirm: '١٢٣٤' }, problem: 'settings.err_pin_format' },
    { name: 'a differing confirmation', hasPassword: false, f: { pin: '1234', pinConfirm: '1235' }, problem: 'settings.err_pin_mismatch' },
    { name: 'with a password but without it', hasPassword: true, f: { pin: '1234', pinConfirm: '1234' }, problem: 'settings.err_current_password' },
    { name: 'eight digits with the password', hasPassword: true, f: { pin: '12345678', pinConfirm: '12345678', current: 'pw' }, problem: null },
    { name: 'four digits without a password', hasPassword: false, f: { pin: '0000', pinConfirm: '0000' }, problem: null },
  ];
  for (const c of cases) it(c.name, () => expect(pinProblem(c.hasPassword, fields(c.f))).toBe(c.problem));
});

describe('delete the PIN', () => {
  const cases: (Case & { args: { currentPassword: string | null; pin: string | null } | null })[] = [
    { name: 'with a password: the password is asked', hasPassword: true, f: { pin: '1234' }, problem: 'settings.err_current_password', args: null },
    { name: 'with a password: the PIN goes as null', hasPassword: true, f: { current: 'pw', pin: '1234' }, problem: null, args: { currentPassword: 'pw', pin: null } },
    { name: 'without a password: the PIN is asked', hasPassword: false, f: {}, problem: 'settings.err_enter_pin', args: null },
    { name: 'without a password: the PIN is the proof', hasPassword: false, f: { pin: '1234', current: 'ignored' }, problem: null, args: { currentPassword: null, pin: '1234' } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(removePinProblem(c.hasPassword, fields(c.f))).toBe(c.problem);
      if (c.args) expect(removePinArgs(c.hasPassword, fields(c.f))).toEqual(c.args);
    });
  }
});
