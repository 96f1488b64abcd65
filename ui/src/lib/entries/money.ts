// Payment texts: an amount with two decimals and the currency's symbol.
import type { Project, TimeEntry, UserSettings } from '../api/types';

const SYMBOLS: Readonly<Record<string, string>> = {
  RUB: '₽',
  USD: '$',
  EUR: '€',
  GBP: '£',
  JPY: '¥',
  CNY: '¥',
  KZT: '₸',
  UAH: '₴',
  BYN: 'Br',
  TRY: '₺',
  INR: '₹',
  PLN: 'zł',
  CZK: 'Kč',
  SEK: 'kr',
  CHF: 'Fr',
};

/** Two decimals with halves away from zero, written without the user's locale. */
export function amountText(amount: number): string {
  const cents = Math.round(Math.abs(amount) * 100 + 1e-9);
  const sign = amount < 0 && cents > 0 ? '-' : '';
  return `${sign}${Math.floor(cents / 100)}.${String(cents % 100).padStart(2, '0')}`;
}

export function currencySymbol(code: string | null | undefined): string {
  const upper = (code ?? '').trim().toUpperCase();
  return SYMBOLS[upper] ?? upper;
}

export function paymentText(amount: number, currency: string | null | undefined): string {
  const symbol = currencySymbol(currency);
  return symbol ? `${amountText(amount)} ${symbol}` : amountText(amount);
}

/** The entry's currency, else its project's, else the user's, else roubles. */
export function entryCurrency(
  entry: Pick<TimeEntry, 'currency' | 'project_id'>,
  projectList: readonly Pick<Project, 'id' | 'currency'>[],
  userSettings: Pick<UserSettings, 'currency'> | null | undefined,
): string {
  if (entry.currency) return entry.currency;
  const project = entry.project_id ? projectList.find((p) => p.id === entry.project_id) : undefined;
  return project?.currency || userSettings?.currency || 'RUB';
}
