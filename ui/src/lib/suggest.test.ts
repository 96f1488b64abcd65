// Suggestion matching: contained matches, those starting with the text first, locale order, at most eight.
import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from './i18n';
import { suggestMatches } from './suggest';

afterEach(() => setLanguage('ru'));

describe('suggestMatches', () => {
  it('puts the items that start with the text first, then the rest in locale order', () => {
    setLanguage('en');
    expect(suggestMatches(['Preview', 'Code review', 'Review', 'Other'], 'rev')).toEqual(['Review', 'Code review', 'Preview']);
  });

  it('lists the first eight in locale order for an empty value', () => {
    const items = ['j', 'i', 'H', 'g', 'F', 'e', 'D', 'c', 'B', 'a'];
    expect(suggestMatches(items, '')).toEqual(['a', 'B', 'c', 'D', 'e', 'F', 'g', 'H']);
  });

  it('never lists the item equal to the value', () => {
    expect(suggestMatches(['Write', 'Write docs'], 'Write')).toEqual(['Write docs']);
    expect(suggestMatches(['Write'], ' write ')).toEqual(['Write']);
  });
});
