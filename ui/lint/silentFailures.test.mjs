// The check that keeps failures from being dropped without a word, on small sources of each kind.
import { describe, expect, it } from 'vitest';
import { silentFailures } from './silentFailures.mjs';

const svelte = (script, markup = '') => `<script lang="ts">\n${script}\n</script>\n${markup}\n`;

describe('silent failures', () => {
  const cases = [
    // Dropped: a handler that takes no failure and leaves nothing behind.
    { name: 'empty catch handler', file: 'a.ts', text: 'p.catch(() => {});', lines: [1] },
    { name: 'handler yielding a fixed value', file: 'a.ts', text: 'const v = await p.catch(() => null);', lines: [1] },
    { name: 'fixed list', file: 'a.ts', text: 'const v = await p.catch(() => []);', lines: [1] },
    { name: 'rejection half of then', file: 'a.ts', text: 'p.then(show, () => {});', lines: [1] },
    { name: 'empty catch block', file: 'a.ts', text: 'try {\n  f();\n} catch {\n}', lines: [3] },
    { name: 'a comment two statements up covers nothing', file: 'a.ts', text: '// first\nf();\np.catch(() => {});', lines: [3] },
    { name: 'in a component script', file: 'A.svelte', text: svelte('  p.catch(() => {});'), lines: [2] },
    { name: 'in a component event handler', file: 'A.svelte', text: svelte('', '<button onclick={() => p.catch(() => {})}>x</button>'), lines: [4] },
    // Dropped as well: a handler or catch block that takes the failure only to void it or leave it unread.
    { name: 'handler that voids its failure', file: 'a.ts', text: 'p.catch((e) => void e);', lines: [1] },
    { name: 'handler that takes its failure and does nothing', file: 'a.ts', text: 'p.catch((_failure) => {});', lines: [1] },
    { name: 'handler block that only voids it', file: 'a.ts', text: 'p.then(f, function (e) {\n  void e;\n});', lines: [1] },
    { name: 'handler with its failure yielding a fixed value', file: 'a.ts', text: 'const v = await p.catch((e) => null);', lines: [1] },
    { name: 'catch block that only voids its failure', file: 'a.ts', text: 'try {\n  f();\n} catch (e) {\n  void e;\n}', lines: [3] },
    { name: 'voided in a component script', file: 'A.svelte', text: svelte('  p.catch((e) => void e);'), lines: [2] },
    { name: 'catch block voiding in a component', file: 'A.svelte', text: svelte('  try {\n    f();\n  } catch (e) {\n    void e;\n  }'), lines: [4] },
    // Kept: the failure is shown, or a comment says why dropping it is safe.
    { name: 'comment above', file: 'a.ts', text: '// Only a courtesy.\np.catch(() => {});', lines: [] },
    { name: 'comment on the line', file: 'a.ts', text: 'p.catch(() => {}); // only a courtesy', lines: [] },
    { name: 'comment above a statement of several lines', file: 'a.ts', text: '// Why.\nawait p\n  .then(f)\n  .catch(() => {});', lines: [] },
    { name: 'handler that shows the failure', file: 'a.ts', text: 'p.catch((failure) => toast(failure));', lines: [] },
    { name: 'handler that does something', file: 'a.ts', text: 'p.catch(() => pushToast(text));', lines: [] },
    { name: 'handler that hands the failure on as its value', file: 'a.ts', text: 'const failure = await p.catch((e) => e);', lines: [] },
    { name: 'handler that reads the failure', file: 'a.ts', text: 'const text = await p.catch((e) => e.message);', lines: [] },
    { name: 'voided with its reason', file: 'a.ts', text: '// Closing is a courtesy.\np.catch((e) => void e);', lines: [] },
    { name: 'catch block voiding with its reason', file: 'a.ts', text: 'try {\n  f();\n} catch (e) {\n  void e; // the row stays\n}', lines: [] },
    { name: 'catch block with its reason', file: 'a.ts', text: 'try {\n  f();\n} catch {\n  // The row stays as it was.\n}', lines: [] },
    { name: 'markup comment above', file: 'A.svelte', text: svelte('', '<!-- Opening is a courtesy. -->\n<button onclick={() => p.catch(() => {})}>x</button>'), lines: [] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(silentFailures(c.file, c.text).map((drop) => drop.line)).toEqual(c.lines);
    });
  }
});
