// Every dictionary key the interface's own code names exists in both dictionaries.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { dictionaries } from './index';

const sourceRoot = join(__dirname, '..', '..');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'testing' ? [] : sources(path);
    return /\.(ts|svelte)$/.test(name) && !name.endsWith('.test.ts') ? [path] : [];
  });
}

it('names only keys that both dictionaries hold', () => {
  const used = new Set<string>();
  for (const file of sources(sourceRoot)) {
    const text = readFileSync(file, 'utf8');
    for (const match of text.matchAll(/\b(?:t|translate|translatePlural)\(\s*(?:[^,()]+,\s*)?'([a-z]+\.[a-z0-9_.]+)'/g)) {
      used.add(match[1]);
    }
  }
  expect(used.size).toBeGreaterThan(30);
  const missing = [...used].filter((key) => !(key in dictionaries.ru) || !(key in dictionaries.en));
  expect(missing).toEqual([]);
});
