// Shortcut texts: from a key press in the settings, and for display ("Ctrl + Shift + K" or "⌃ ⇧ K").

export type KeyLike = Pick<KeyboardEvent, 'code' | 'key' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>;

const MODIFIER_CODES = new Set([
  'ControlLeft',
  'ControlRight',
  'ShiftLeft',
  'ShiftRight',
  'AltLeft',
  'AltRight',
  'MetaLeft',
  'MetaRight',
]);

const KEY_NAMES: Record<string, string> = {
  Space: 'Space',
  Enter: 'Enter',
  NumpadEnter: 'NumpadEnter',
  Tab: 'Tab',
  Escape: 'Escape',
  Backspace: 'Backspace',
  Delete: 'Delete',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  Insert: 'Insert',
  Minus: '-',
  Equal: '=',
  Comma: ',',
  Period: '.',
  Slash: '/',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
};

function keyName(event: KeyLike): string | null {
  const code = event.code ?? '';
  let match: RegExpExecArray | null;
  if ((match = /^Key([A-Z])$/.exec(code))) return match[1];
  if ((match = /^Digit([0-9])$/.exec(code))) return match[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  if ((match = /^Numpad([0-9])$/.exec(code))) return `Num${match[1]}`;
  if (Object.hasOwn(KEY_NAMES, code)) return KEY_NAMES[code];
  const key = event.key ?? '';
  return [...key].length === 1 ? key.toUpperCase() : null;
}

/** The shortcut text of a key press, modifiers first; null while it cannot form a shortcut yet. */
export function comboFromKeyEvent(event: KeyLike): string | null {
  if (MODIFIER_CODES.has(event.code)) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push('Super');
  if (parts.length === 0) return null;
  const key = keyName(event);
  return key === null ? null : [...parts, key].join('+');
}

export function isApplePlatform(nav: { platform?: string; userAgent?: string } | undefined = globalThis.navigator): boolean {
  const text = nav?.platform || nav?.userAgent || '';
  return /mac|iphone|ipad/i.test(text);
}

export function formatCombo(combo: string | null | undefined, apple: boolean = isApplePlatform()): string {
  const shown = (combo ?? '').split('+').map((raw) => {
    const part = raw.trim();
    switch (part.toUpperCase()) {
      case 'COMMANDORCONTROL':
      case 'COMMANDORCTRL':
      case 'CMDORCTRL':
      case 'CMDORCONTROL':
        return apple ? '⌘' : 'Ctrl';
      case 'CTRL':
      case 'CONTROL':
        return apple ? '⌃' : 'Ctrl';
      case 'SUPER':
      case 'CMD':
      case 'COMMAND':
      case 'META':
        return apple ? '⌘' : 'Win';
      case 'ALT':
      case 'OPTION':
        return apple ? '⌥' : 'Alt';
      case 'SHIFT':
        return apple ? '⇧' : 'Shift';
      default:
        return part;
    }
  });
  return shown.join(' + ');
}
