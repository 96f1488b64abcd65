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

  it('sets the root lists to the names the back end answers for, and leaves them on a failure', async () => {
    const root = document.createElement('div');
    root.style.fontFamily = 'Inter, Arial, sans-serif';
    root.style.setProperty('--th-font-mono', 'Menlo, monospace');
    const backend = installBackend({ usable_font_families: () => ['sans-serif', 'monospace', 'Arial'] });
    // The page counts as the desktop's when the bridge is there as its modules load.
    vi.resetModules();
    const { dropMissingFonts } = await import('./fonts');
    document.body.append(root);
    await dropMissingFonts(root);
    expect(backend.calls.find((c) => c.cmd === 'usable_font_families')?.args).toEqual({
      families: ['Inter', 'Arial', 'sans-serif', 'Menlo', 'monospace'],
    });
    expect(root.style.fontFamily).toBe('Arial, sans-serif');
    expect(root.style.getPropertyValue('--th-font-mono')).toBe('monospace');

    backend.handlers.usable_font_families = () => {
      throw 'no fonts';
    };
    root.style.fontFamily = 'Inter, sans-serif';
    await dropMissingFonts(root);
    expect(root.style.fontFamily).toBe('Inter, sans-serif');
    root.remove();
  });
});
