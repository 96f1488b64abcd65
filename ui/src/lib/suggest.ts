// Matching for the suggestion field: contained matches, those starting with the text first, at most eight.
import { compareText } from './i18n';

export const MAX_SUGGESTIONS = 8;

export function suggestMatches(items: readonly string[], value: string): string[] {
  const query = (value ?? '').trim().toLowerCase();
  return items
    .filter((item) => item.toLowerCase().includes(query) && item !== value)
    .sort((a, b) => {
      const aStarts = a.toLowerCase().startsWith(query);
      const bStarts = b.toLowerCase().startsWith(query);
      if (aStarts !== bStarts) return aStarts ? -1 : 1;
      return compareText(a, b);
    })
    .slice(0, MAX_SUGGESTIONS);
}
