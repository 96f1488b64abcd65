// Localisation: the current language, key lookup with {placeholders}, plurals, and locale-aware dates, numbers and order.
import { derived, get, writable } from 'svelte/store';
import { bundledTexts } from './bundled';
import type { Key } from './ru';

export type { Key };
// A plural family by its base key: the keys whose last part is a plural category.
type PluralBase<K> = K extends `${infer Base}.other` ? Base : never;
export type PluralKey = PluralBase<Key>;

export type Language = 'ru' | 'en';
export type Values = Record<string, unknown>;
export type Dictionary = Readonly<Record<string, string>>;

// Each language's texts are a script of their own, loaded when that language is first chosen: a start
// shows one language, and the other's texts are most of what the first screen's script would carry.
const loaders: Readonly<Record<Language, () => Promise<Dictionary>>> = {
  ru: () => import('./ru').then((module) => module.ru),
  en: () => import('./en').then((module) => module.en),
};

// Empty until loaded; both hold the same keys, so only the chosen one is ever read.
const held: Record<Language, Dictionary> = { ru: bundledTexts.ru ?? {}, en: bundledTexts.en ?? {} };
export const dictionaries: Readonly<Record<Language, Dictionary>> = held;

const loaded = new Set<Language>((['ru', 'en'] as const).filter((lang) => bundledTexts[lang] !== undefined));
const loads = new Map<Language, Promise<void>>();
// Bumped as texts arrive, so every `$t` on screen asks again even when the language stays the same.
const arrivals = writable(0);

/** Loads a language's texts once; a load that failed is tried again on the next call. */
export function loadDictionary(lang: Language): Promise<void> {
  if (loaded.has(lang)) return Promise.resolve();
  let load = loads.get(lang);
  if (!load) {
    load = loaders[lang]().then(
      (texts) => {
        held[lang] = texts;
        loaded.add(lang);
        arrivals.update((n) => n + 1);
      },
      (error: unknown) => {
        loads.delete(lang);
        console.error(`Tallyhour: the ${lang} texts did not load`, error);
        throw error;
      },
    );
    loads.set(lang, load);
  }
  return load;
}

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

// The language asked for last (null before any) and the moment it shows.
let wanted: Language | null = null;
let shown: Promise<void> = Promise.resolve();

function show(lang: Language): void {
  language.set(lang);
  if (typeof document !== 'undefined' && document.documentElement) {
    document.documentElement.lang = lang;
  }
}

/**
 * Switches the interface to a language: at once when its texts are loaded, else as soon as they
 * arrive (the screen keeps the current language meanwhile; the last choice wins). The promise
 * settles once the choice shows, or its texts failed to arrive and the language stayed.
 */
export function setLanguage(value: unknown): Promise<void> {
  const lang = normalizeLanguage(value);
  wanted = lang;
  if (loaded.has(lang)) {
    show(lang);
    shown = Promise.resolve();
    return shown;
  }
  shown = loadDictionary(lang).then(
    () => {
      if (wanted === lang) show(lang);
    },
    // Without its dictionary the page keeps the texts it shows.
    () => {},
  );
  return shown;
}

/** Settles once the language asked for last shows its texts; with none asked yet, the default's. */
export function languageShown(): Promise<void> {
  return wanted === null ? setLanguage(get(language)) : shown;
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

/**
 * For a key made at run time from a name of the back end (a long task's step): a loaded dictionary
 * holds it. Known names are better kept in a typed table; this is for names the page cannot list.
 */
export function isKey(text: string): text is Key {
  return Object.hasOwn(held.ru, text) || Object.hasOwn(held.en, text);
}

/** Whole numbers among the values, as counts in the language's digit grouping (200,246 / 200 246). */
function countsGrouped(values: Values | undefined, lang: Language): Values | undefined {
  if (!values) return values;
  const grouped: Values = {};
  for (const [name, value] of Object.entries(values)) grouped[name] = typeof value === 'number' ? formatCount(value, lang) : value;
  return grouped;
}

/** The key's text with its placeholders filled; a whole number reads as a count with digit grouping. */
export function translate(key: Key, values?: Values): string {
  const lang = currentLanguage();
  return fillPlaceholders(lookupText(key, lang), countsGrouped(values, lang));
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
export function translatePlural(count: number, baseKey: PluralKey, values?: Values): string {
  const lang = currentLanguage();
  const own = dictionaries[lang];
  const candidates = [`${baseKey}.${pluralCategory(count, lang)}`, `${baseKey}.other`, baseKey];
  const found = candidates.find((key) => Object.hasOwn(own, key));
  const text = found === undefined ? baseKey : own[found];
  // A count reads with the language's digit grouping: 50,000 / 50 000.
  return fillPlaceholders(text, countsGrouped({ n: count, ...values }, lang));
}

export function formatDate(value: Date | number, options?: Intl.DateTimeFormatOptions): string {
  return new Intl.DateTimeFormat(localeTag(), options).format(value);
}

/** A whole count with the language's digit grouping (50,000 / 50 000); other numbers as they are. */
export function formatCount(count: number, lang: Language = currentLanguage()): string {
  return Number.isInteger(count) ? new Intl.NumberFormat(localeTag(lang)).format(count) : String(count);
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
export const t = derived([language, arrivals], () => translate);
export const tp = derived([language, arrivals], () => translatePlural);

