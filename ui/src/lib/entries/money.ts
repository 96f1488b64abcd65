// Payment texts: an amount in its currency's own decimals (two for most, none for the yen) and the currency's symbol.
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

/** Digits after the point of a currency's minor unit, as the platform's currency data has them; 2 when unknown. */
export function currencyDecimals(code: string | null | undefined): number {
  const upper = (code ?? '').trim().toUpperCase();
  if (!/^[A-Z]{3}$/.test(upper)) return 2;
  try {
    return new Intl.NumberFormat('en-US', { style: 'currency', currency: upper }).resolvedOptions().maximumFractionDigits ?? 2;
  } catch {
    return 2;
  }
}

/** The currency's decimals (two without one) with halves away from zero, written without the user's locale. */
export function amountText(amount: number, currency?: string | null): string {
  const decimals = currencyDecimals(currency);
  const scale = 10 ** decimals;
  const units = Math.round(Math.abs(amount) * scale + 1e-9);
  const sign = amount < 0 && units > 0 ? '-' : '';
  if (decimals === 0) return `${sign}${units}`;
  return `${sign}${Math.floor(units / scale)}.${String(units % scale).padStart(decimals, '0')}`;
}

export function currencySymbol(code: string | null | undefined): string {
  const upper = (code ?? '').trim().toUpperCase();
  return SYMBOLS[upper] ?? upper;
}

export function paymentText(amount: number, currency: string | null | undefined): string {
  const symbol = currencySymbol(currency);
  return symbol ? `${amountText(amount, currency)} ${symbol}` : amountText(amount, currency);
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
