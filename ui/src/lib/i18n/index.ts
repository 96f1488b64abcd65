// Localisation: the current language, key lookup with {placeholders}, plurals, and locale-aware dates, numbers and order.
import { derived, get, writable } from 'svelte/store';
import { en } from './en';
import { ru } from './ru';

export type Language = 'ru' | 'en';
export type Values = Record<string, unknown>;
export type Dictionary = Readonly<Record<string, string>>;

export const dictionaries: Readonly<Record<Language, Dictionary>> = { ru, en };

/** Anything but exactly "en" is Russian, the default language. */
export function normalizeLanguage(value: unknown): Language {
  return value === 'en' ? 'en' : 'ru';
}

/** The interface language; every text on screen follows it through `t` and `tp`. */
export const language = writable<Language>('ru');

export function currentLanguage(): Language {
  return get(language);
}

export function localeTag(lang: Language = currentLanguage()): 'ru-RU' | 'en-US' {
  return lang === 'en' ? 'en-US' : 'ru-RU';
}

export function setLanguage(value: unknown): void {
  const lang = normalizeLanguage(value);
  language.set(lang);
  if (typeof document !== 'undefined' && document.documentElement) {
    document.documentElement.lang = lang;
  }
}

const placeholder = /\{(\w+)\}/g;

/** Replaces each {name} whose name the map holds; other markers stay visible. */
export function fillPlaceholders(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(placeholder, (marker, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : marker,
  );
}

/** The current language's entry, else the Russian one, else the key itself; an empty entry counts. */
export function lookupText(key: string, lang: Language, dicts: Readonly<Record<Language, Dictionary>> = dictionaries): string {
  const own = dicts[lang];
  if (Object.hasOwn(own, key)) return own[key];
  if (Object.hasOwn(dicts.ru, key)) return dicts.ru[key];
  return key;
}

export function translate(key: string, values?: Values): string {
  return fillPlaceholders(lookupText(key, currentLanguage()), values);
}

const pluralRules = new Map<string, Intl.PluralRules>();

export function pluralCategory(count: number, lang: Language = currentLanguage()): Intl.LDMLPluralRule {
  const tag = localeTag(lang);
  let rules = pluralRules.get(tag);
  if (!rules) {
    rules = new Intl.PluralRules(tag, { type: 'cardinal' });
    pluralRules.set(tag, rules);
  }
  return rules.select(count);
}

/** Plural texts come from the current dictionary only: base.category, base.other, base, else the base key. */
export function translatePlural(count: number, baseKey: string, values?: Values): string {
  const lang = currentLanguage();
  const own = dictionaries[lang];
  const candidates = [`${baseKey}.${pluralCategory(count, lang)}`, `${baseKey}.other`, baseKey];
  const found = candidates.find((key) => Object.hasOwn(own, key));
  const text = found === undefined ? baseKey : own[found];
  return fillPlaceholders(text, { n: count, ...values });
}

export function formatDate(value: Date | number, options?: Intl.DateTimeFormatOptions): string {
  return new Intl.DateTimeFormat(localeTag(), options).format(value);
}

export function formatNumber(value: number, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(localeTag(), options).format(value);
}

const collators = new Map<string, Intl.Collator>();

export function compareText(a: string, b: string): number {
  const tag = localeTag();
  let collator = collators.get(tag);
  if (!collator) {
    collator = new Intl.Collator(tag);
    collators.set(tag, collator);
  }
  return collator.compare(a, b);
}

/** Store forms for components: `$t('common.save')`, `$tp(3, 'timer.entries_count')`. */
export const t = derived(language, () => translate);
export const tp = derived(language, () => translatePlural);
