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

/** The root's font lists as designed, best first; the style sheet starts each on its last, generic name. */
export const FONT_LISTS: readonly (readonly [property: string, list: string])[] = [
  ['font-family', 'Inter, system-ui, Avenir, Helvetica, Arial, sans-serif'],
  ['--th-font-mono', `ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, 'Liberation Mono', 'Courier New', monospace`],
];

/**
 * The web view looks up every name of a font list, and rejects the missing ones, for each size and
 * weight a screen uses; on a first screen that is tens of milliseconds. This sets the root's lists
 * to the designed ones without the names the system has no font for (the fonts chosen stay the
 * same), or whole where nothing can be asked.
 */
export async function applyFontLists(
  root: HTMLElement = document.documentElement,
  lists: readonly (readonly [string, string])[] = FONT_LISTS,
): Promise<void> {
  const apply = (usable: readonly string[] | null) => {
    for (const [property, list] of lists) root.style.setProperty(property, (usable && keptFontList(list, usable)) || list);
  };
  const asked = [...new Set(lists.flatMap(([, list]) => fontListNames(list).map((n) => n.name)))];
  if (!isDesktop || asked.length === 0) {
    apply(null);
    return;
  }
  let usable: unknown;
  try {
    usable = await CommandApi.usableFontFamilies(asked);
  } catch {
    usable = null;
  }
  apply(Array.isArray(usable) ? usable : null);
}
