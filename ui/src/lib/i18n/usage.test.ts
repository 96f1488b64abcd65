// Every dictionary key the interface's own code names exists in both dictionaries.
import { expect, it } from 'vitest';
import { dictionaries } from './index';

const sources = import.meta.glob(['/src/**/*.{ts,svelte}', '!/src/**/*.test.ts', '!/src/lib/testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

it('names only keys that both dictionaries hold', () => {
  const used = new Set<string>();
  for (const text of Object.values(sources)) {
    for (const match of text.matchAll(/\b(t|translate|translatePlural)\(\s*(?:[^,()]+,\s*)?'([a-z]+\.[a-z0-9_.]+)'/g)) {
      // A plural text names its family; every family holds an "other".
      used.add(match[1] === 'translatePlural' ? `${match[2]}.other` : match[2]);
    }
  }
  expect(used.size).toBeGreaterThan(30);
  const missing = [...used].filter((key) => !(key in dictionaries.ru) || !(key in dictionaries.en));
  expect(missing).toEqual([]);
});
