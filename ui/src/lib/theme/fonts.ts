// The root font lists without the names no installed font answers to.
import { isDesktop } from '../api/bridge';
import { CommandApi } from '../api/commands';

/** The names of a CSS font-family list, each with its text as written (quotes kept). */
export function fontListNames(list: string): { name: string; text: string }[] {
  const names: { name: string; text: string }[] = [];
  let text = '';
  let quote: string | null = null;
  const flush = () => {
    const written = text.trim();
    text = '';
    if (!written) return;
    const quoted = /^(['"]).*\1$/.test(written);
    names.push({ name: quoted ? written.slice(1, -1) : written, text: written });
  };
  for (const ch of list) {
    if (quote) {
      if (ch === quote) quote = null;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
    } else if (ch === ',') {
      flush();
      continue;
    }
    text += ch;
  }
  flush();
  return names;
}

/** `list` with only the names in `usable`, as written; null when it would keep them all or none. */
export function keptFontList(list: string, usable: readonly string[]): string | null {
  const names = fontListNames(list);
  const kept = names.filter((n) => usable.includes(n.name));
  if (kept.length === 0 || kept.length === names.length) return null;
  return kept.map((n) => n.text).join(', ');
}

/**
 * The web view looks up every name of a font list, and rejects the missing ones, for each size and
 * weight a screen uses; on a first screen that is tens of milliseconds. The root's lists are set
 * again without the names the system has no font for: the fonts chosen stay the same.
 */
export async function dropMissingFonts(root: HTMLElement = document.documentElement): Promise<void> {
  if (!isDesktop) return;
  const style = getComputedStyle(root);
  const lists: [string, string][] = [
    ['font-family', style.fontFamily],
    ['--th-font-mono', style.getPropertyValue('--th-font-mono')],
  ];
  const asked = [...new Set(lists.flatMap(([, list]) => fontListNames(list).map((n) => n.name)))];
  if (asked.length === 0) return;
  let usable: string[];
  try {
    usable = await CommandApi.usableFontFamilies(asked);
  } catch {
    return;
  }
  if (!Array.isArray(usable)) return;
  for (const [property, list] of lists) {
    const kept = keptFontList(list, usable);
    if (kept) root.style.setProperty(property, kept);
  }
}
