// @vitest-environment jsdom
// Localisation: the two dictionaries agree, lookups fall back, plurals follow each language's rules.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  compareText,
  currentLanguage,
  dictionaries,
  lookupText,
  localeTag,
  setLanguage,
  translate,
  translatePlural,
  type Dictionary,
  type PluralKey,
} from './index';

const placeholdersOf = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

afterEach(() => setLanguage('ru'));

describe('dictionaries', () => {
  it('hold exactly the same keys in the same order', () => {
    expect(Object.keys(dictionaries.en)).toEqual(Object.keys(dictionaries.ru));
  });

  it('hold the same placeholders for every key', () => {
    const differing = Object.keys(dictionaries.ru).filter(
      (key) => placeholdersOf(dictionaries.ru[key]).join() !== placeholdersOf(dictionaries.en[key]).join(),
    );
    expect(differing).toEqual([]);
  });

  it('name every key as area.name, with a plural category as a third part', () => {
    const malformed = Object.keys(dictionaries.ru).filter(
      (key) => !/^[a-z]+\.[a-z0-9_]+(\.(one|few|many|other))?$/.test(key),
    );
    expect(malformed).toEqual([]);
  });

  it('give every plural family all four categories and {n}', () => {
    const families = new Set(
      Object.keys(dictionaries.ru)
        .filter((key) => key.split('.').length === 3)
        .map((key) => key.split('.').slice(0, 2).join('.')),
    );
    expect([...families].sort()).toEqual([
      'export.cells_cut',
      'migrate.entries',
      'migrate.users',
      'reports.export_done_open',
      'reports.viewer_rate_note',
      'settings.confirm_delete_entries_others',
      'settings.confirm_delete_entries_others_msg',
      'settings.delete_others_count',
      'settings.import_duration_mismatches',
      'settings.import_long_entries',
      'settings.import_map_rows',
      'settings.import_repeated_hour',
      'settings.import_skipped_rows',
      'settings.import_unreadable_durations',
      'settings.restore_others_team',
      'stack.heading',
      'team.kept_entries',
      'timer.entries_count',
      'timer.performers',
      'timer.stack_fix_requests',
      'timer.stack_more',
    ]);
    for (const family of families) {
      for (const category of ['one', 'few', 'many', 'other']) {
        for (const dict of [dictionaries.ru, dictionaries.en]) {
          expect(dict[`${family}.${category}`]).toContain('{n}');
        }
      }
    }
  });

  it('leave no text empty', () => {
    const empty = Object.entries(dictionaries.en)
      .concat(Object.entries(dictionaries.ru))
      .filter(([, text]) => text.trim() === '')
      .map(([key]) => key);
    expect(empty).toEqual([]);
  });

  // Each dictionary is its area files spread together, where a key held twice would be overwritten
  // without a word: every key stands in exactly one area file, and every area file is taken in.
  const areaFiles = {
    ru: import.meta.glob<Record<string, Dictionary>>('./ru/*.ts', { eager: true }),
    en: import.meta.glob<Record<string, Dictionary>>('./en/*.ts', { eager: true }),
  };
  for (const lang of ['ru', 'en'] as const) {
    it(`compose the ${lang} texts from area files that share no key`, () => {
      const keys = Object.values(areaFiles[lang]).flatMap((module) => Object.values(module).flatMap(Object.keys));
      expect(keys.sort()).toEqual(Object.keys(dictionaries[lang]).sort());
    });
  }
});

describe('setLanguage', () => {
  const cases: { name: string; value: unknown; want: 'ru' | 'en' }[] = [
    { name: 'English', value: 'en', want: 'en' },
    { name: 'Russian', value: 'ru', want: 'ru' },
    { name: 'German', value: 'de', want: 'ru' },
    { name: 'empty text', value: '', want: 'ru' },
    { name: 'upper case EN', value: 'EN', want: 'ru' },
    { name: 'no value', value: undefined, want: 'ru' },
  ];
  for (const c of cases) {
    it(`normalises ${c.name}`, () => {
      setLanguage(c.value);
      expect(currentLanguage()).toBe(c.want);
      expect(document.documentElement.lang).toBe(c.want);
      expect(localeTag()).toBe(c.want === 'en' ? 'en-US' : 'ru-RU');
    });
  }
});

describe('translate', () => {
  it('fills only the placeholders it is given, verbatim', () => {
    setLanguage('en');
    expect(translate('timer.notify_started')).toBe('Timer started: {task}');
    expect(translate('timer.notify_started', { task: 'A' })).toBe('Timer started: A');
    expect(translate('timer.notify_started', { other: 'A' })).toBe('Timer started: {task}');
    expect(translate('timer.notify_started', { task: '{task} $& <b>' })).toBe('Timer started: {task} $& <b>');
    expect(translate('error.desktop_only', { cmd: 'list_projects' })).toBe(
      'Command "list_projects" is only available in the Tallyhour desktop app.',
    );
  });

  it('shows a whole number as a count with the language\'s digit grouping; texts stay as given', () => {
    const cases = [
      { language: 'en' as const, n: 200246, shown: 'Queued: 200,246' },
      { language: 'ru' as const, n: 200246, shown: 'В очереди: 200\u00a0246' },
      { language: 'en' as const, n: 999, shown: 'Queued: 999' },
      { language: 'en' as const, n: 2.5, shown: 'Queued: 2.5' },
      { language: 'en' as const, n: '200246', shown: 'Queued: 200246' },
    ];
    for (const c of cases) {
      setLanguage(c.language);
      expect(translate('settings.sync_pending', { n: c.n }), `${c.language} ${c.n}`).toBe(c.shown);
    }
    setLanguage('en');
    expect(translate('settings.sync_counts', { a: 12000, r: 1 })).toContain('12,000');
  });

  it('follows the current language', () => {
    expect(translate('common.save')).toBe('Сохранить');
    setLanguage('en');
    expect(translate('common.save')).toBe('Save');
  });

  it('falls back to Russian, then to the key; an empty entry stands', () => {
    const dicts = { ru: { 'only.ru': 'Только', 'both.empty': 'Пусто' }, en: { 'both.empty': '' } };
    expect(lookupText('only.ru', 'en', dicts)).toBe('Только');
    expect(lookupText('both.empty', 'en', dicts)).toBe('');
    expect(lookupText('no.such_key', 'en', dicts)).toBe('no.such_key');
    setLanguage('en');
    // @ts-expect-error a key neither dictionary holds fails the type check; at run time it shows as itself
    expect(translate('no.such_key')).toBe('no.such_key');
  });
});

describe('translatePlural', () => {
  const cases: { lang: 'ru' | 'en'; count: number; want: string }[] = [
    { lang: 'ru', count: 1, want: '1 запись' },
    { lang: 'ru', count: 2, want: '2 записи' },
    { lang: 'ru', count: 5, want: '5 записей' },
    { lang: 'ru', count: 11, want: '11 записей' },
    { lang: 'ru', count: 21, want: '21 запись' },
    { lang: 'ru', count: 22, want: '22 записи' },
    { lang: 'ru', count: 1.5, want: '1.5 записей' },
    { lang: 'en', count: 1, want: '1 entry' },
    { lang: 'en', count: 2, want: '2 entries' },
    { lang: 'en', count: 0, want: '0 entries' },
    // Large counts carry the language's digit grouping.
    { lang: 'en', count: 200000, want: '200,000 entries' },
    { lang: 'ru', count: 50000, want: '50\u00a0000 записей' },
  ];
  for (const c of cases) {
    it(`${c.lang}: ${c.count}`, () => {
      setLanguage(c.lang);
      expect(translatePlural(c.count, 'timer.entries_count')).toBe(c.want);
    });
  }

  it('lets the caller replace {n} and add values', () => {
    setLanguage('en');
    expect(translatePlural(3, 'stack.heading', { n: 'three' })).toBe('Edit details (three entries)');
  });

  it('gives every counted text of the import and the takeover its plural forms', () => {
    const counted: { lang: 'ru' | 'en'; key: PluralKey; counts: number[]; want: string[] }[] = [
      { lang: 'ru', key: 'migrate.users', counts: [1, 3, 5], want: ['1 учётная запись', '3 учётные записи', '5 учётных записей'] },
      { lang: 'ru', key: 'migrate.entries', counts: [21, 2, 11], want: ['21 запись времени', '2 записи времени', '11 записей времени'] },
      { lang: 'ru', key: 'settings.import_map_rows', counts: [1, 4, 25], want: ['1 строка', '4 строки', '25 строк'] },
      { lang: 'ru', key: 'settings.import_skipped_rows', counts: [1, 2, 7], want: ['пропущена 1 строка', 'пропущены 2 строки', 'пропущено 7 строк'] },
      { lang: 'ru', key: 'settings.import_long_entries', counts: [1, 3, 5], want: ['1 запись длиннее суток.', '3 записи длиннее суток.', '5 записей длиннее суток.'] },
      { lang: 'en', key: 'settings.import_long_entries', counts: [1, 2], want: ['1 entry is longer than a day.', '2 entries are longer than a day.'] },
      { lang: 'en', key: 'migrate.users', counts: [1, 2], want: ['1 account', '2 accounts'] },
      { lang: 'en', key: 'settings.import_map_rows', counts: [1, 5], want: ['1 row', '5 rows'] },
      { lang: 'en', key: 'settings.import_skipped_rows', counts: [1, 3], want: ['1 row skipped', '3 rows skipped'] },
    ];
    for (const c of counted) {
      setLanguage(c.lang);
      expect(c.counts.map((n) => translatePlural(n, c.key)), `${c.lang} ${c.key}`).toEqual(c.want);
    }
  });

  it('gives the export results their plural forms', () => {
    const counted: { lang: 'ru' | 'en'; key: PluralKey; counts: number[]; want: string[] }[] = [
      {
        lang: 'ru',
        key: 'reports.export_done_open',
        counts: [1, 3, 5],
        want: ['Экспорт завершён (1 запись) — открыть', 'Экспорт завершён (3 записи) — открыть', 'Экспорт завершён (5 записей) — открыть'],
      },
      { lang: 'en', key: 'reports.export_done_open', counts: [1, 2], want: ['Export complete (1 entry) — open', 'Export complete (2 entries) — open'] },
    ];
    for (const c of counted) {
      setLanguage(c.lang);
      expect(c.counts.map((n) => translatePlural(n, c.key)), `${c.lang} ${c.key}`).toEqual(c.want);
    }
    setLanguage('en');
    expect(translatePlural(1, 'export.cells_cut')).toMatch(/^1 text was longer .* and was cut/);
    setLanguage('ru');
    expect(translatePlural(21, 'export.cells_cut')).toMatch(/^21 текст длиннее.*; он обрезан/);
  });

  it('answers the base key when no family exists', () => {
    // @ts-expect-error only the base of a family with plural forms type-checks
    expect(translatePlural(2, 'no.family')).toBe('no.family');
  });
});

describe('compareText', () => {
  it('sorts by the locale collation, interleaving letter cases', () => {
    for (const lang of ['ru', 'en'] as const) {
      setLanguage(lang);
      expect(['b', 'B', 'a', 'A'].sort(compareText)).toEqual(['a', 'A', 'b', 'B']);
    }
    setLanguage('ru');
    // ё sorts with е, not after я where its code point would put it.
    expect(['Яблоко', 'ёж', 'Ель', 'арбуз'].sort(compareText)).toEqual(['арбуз', 'ёж', 'Ель', 'Яблоко']);
  });
});

describe('texts loaded when a language is chosen', () => {
  // The built page carries no texts in its own script: each language's arrive when it is chosen.
  async function pageI18n() {
    vi.resetModules();
    vi.doMock('./bundled', () => ({ bundledTexts: {} }));
    return import('./index');
  }
  afterEach(() => {
    vi.doUnmock('./bundled');
    vi.doUnmock('./en');
    vi.resetModules();
  });

  it('keeps the shown language until the chosen one has its texts; the last choice wins', async () => {
    const i18n = await pageI18n();
    expect(i18n.translate('common.save')).toBe('common.save');
    const english = i18n.setLanguage('en');
    expect(i18n.currentLanguage()).toBe('ru');
    await english;
    expect([i18n.currentLanguage(), document.documentElement.lang]).toEqual(['en', 'en']);
    expect(i18n.translate('common.save')).toBe('Save');
    // The language not chosen was never loaded.
    expect(i18n.dictionaries.ru).toEqual({});
    // Russian is asked for, English again before the Russian texts are in: English stays.
    const russian = i18n.setLanguage('ru');
    void i18n.setLanguage('en');
    await russian;
    expect(i18n.currentLanguage()).toBe('en');
    // Both are loaded now: every switch is immediate.
    void i18n.setLanguage('ru');
    expect(i18n.translate('common.save')).toBe('Сохранить');
    void i18n.setLanguage('en');
    expect(i18n.translate('common.save')).toBe('Save');
  });

  it('tells `$t` readers when the texts arrive, also when the language stays the same', async () => {
    const i18n = await pageI18n();
    const seen: string[] = [];
    const stop = i18n.t.subscribe((translateNow) => seen.push(translateNow('common.save')));
    await i18n.languageShown();
    stop();
    expect(seen).toEqual(['common.save', 'Сохранить']);
    expect(i18n.currentLanguage()).toBe('ru');
  });

  it('stays in the shown language when the texts do not arrive, and asks again on the next choice', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.doMock('./en', () => {
      throw new Error('not served');
    });
    const i18n = await pageI18n();
    await i18n.setLanguage('ru');
    await i18n.setLanguage('en');
    expect(i18n.currentLanguage()).toBe('ru');
    expect(i18n.translate('common.save')).toBe('Сохранить');
    expect(logged).toHaveBeenCalled();
    vi.doUnmock('./en');
    await i18n.setLanguage('en');
    expect(i18n.currentLanguage()).toBe('en');
    expect(i18n.translate('common.save')).toBe('Save');
  });
});
