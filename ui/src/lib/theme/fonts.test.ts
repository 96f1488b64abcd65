// @vitest-environment jsdom
// The root font lists kept to the names the system has fonts for.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBackend, uninstallBackend } from '../testing/backend';
import { fontListNames, keptFontList } from './fonts';

afterEach(() => uninstallBackend());

describe('font lists', () => {
  it('splits a list into names, quotes taken off the name and kept in the text', () => {
    expect(fontListNames(`Inter, system-ui,'Liberation Mono' , "A, B", monospace`)).toEqual([
      { name: 'Inter', text: 'Inter' },
      { name: 'system-ui', text: 'system-ui' },
      { name: 'Liberation Mono', text: `'Liberation Mono'` },
      { name: 'A, B', text: '"A, B"' },
      { name: 'monospace', text: 'monospace' },
    ]);
    expect(fontListNames('  ')).toEqual([]);
  });

  it('keeps the usable names in their order, and changes nothing when all or none are usable', () => {
    const list = `Inter, system-ui, 'Liberation Mono', sans-serif`;
    const cases = [
      { usable: ['system-ui', 'sans-serif'], kept: 'system-ui, sans-serif' },
      { usable: ['sans-serif', 'Liberation Mono'], kept: `'Liberation Mono', sans-serif` },
      { usable: ['Inter', 'system-ui', 'Liberation Mono', 'sans-serif'], kept: null },
      { usable: [], kept: null },
      // A name is matched as written: another case is another answer.
      { usable: ['inter', 'sans-serif'], kept: 'sans-serif' },
    ];
    for (const c of cases) expect(keptFontList(list, c.usable), c.usable.join('|')).toBe(c.kept);
  });

  it('sets the root lists to the designed ones kept to the names the back end answers for, whole when it cannot answer', async () => {
    const lists = [
      ['font-family', 'Inter, Arial, sans-serif'],
      ['--th-font-mono', 'Menlo, monospace'],
    ] as const;
    const root = document.createElement('div');
    const backend = installBackend({ usable_font_families: () => ['sans-serif', 'monospace', 'Arial'] });
    // The page counts as the desktop's when the bridge is there as its modules load.
    vi.resetModules();
    const { applyFontLists } = await import('./fonts');
    await applyFontLists(root, lists);
    expect(backend.calls.find((c) => c.cmd === 'usable_font_families')?.args).toEqual({
      families: ['Inter', 'Arial', 'sans-serif', 'Menlo', 'monospace'],
    });
    expect(root.style.fontFamily).toBe('Arial, sans-serif');
    expect(root.style.getPropertyValue('--th-font-mono')).toBe('monospace');

    backend.handlers.usable_font_families = () => {
      throw 'no fonts';
    };
    await applyFontLists(root, lists);
    expect(root.style.fontFamily).toBe('Inter, Arial, sans-serif');
    expect(root.style.getPropertyValue('--th-font-mono')).toBe('Menlo, monospace');
  });

  it('sets the whole lists at once outside the desktop', async () => {
    uninstallBackend();
    vi.resetModules();
    const { applyFontLists, FONT_LISTS } = await import('./fonts');
    const root = document.createElement('div');
    const applied = applyFontLists(root);
    // Nothing to wait for: the lists are there before the first layout.
    expect(root.style.getPropertyValue('--th-font-mono')).toBe(FONT_LISTS[1][1]);
    await applied;
    expect(root.style.fontFamily).toBe(FONT_LISTS[0][1]);
  });
});
