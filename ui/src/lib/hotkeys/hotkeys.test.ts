// Shortcut texts from key presses and for display, and registering the two global shortcuts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, uninstallBackend, type TestBackend } from '../testing/backend';
import { comboFromKeyEvent, formatCombo, isApplePlatform, type KeyLike } from './capture';

const press = (code: string, mods: Partial<KeyLike> = {}, key = ''): KeyLike => ({
  code,
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('comboFromKeyEvent', () => {
  const cases: [string, KeyLike, string | null][] = [
    ['Ctrl alone', press('ControlLeft', { ctrlKey: true }, 'Control'), null],
    ['Shift alone', press('ShiftRight', { shiftKey: true }, 'Shift'), null],
    ['Ctrl+Shift+A', press('KeyA', { ctrlKey: true, shiftKey: true }, 'A'), 'Ctrl+Shift+A'],
    ['all four modifiers in order', press('KeyT', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }, 't'), 'Ctrl+Alt+Shift+Super+T'],
    ['Alt+Numpad5', press('Numpad5', { altKey: true }, '5'), 'Alt+Num5'],
    ['Ctrl+Up', press('ArrowUp', { ctrlKey: true }, 'ArrowUp'), 'Ctrl+Up'],
    ['Ctrl+Digit7 on any layout', press('Digit7', { ctrlKey: true }, '?'), 'Ctrl+7'],
    ['Ctrl+F12', press('F12', { ctrlKey: true }, 'F12'), 'Ctrl+F12'],
    ['Ctrl+backslash', press('Backslash', { ctrlKey: true }, '\\'), 'Ctrl+\\'],
    ['Ctrl+Space', press('Space', { ctrlKey: true }, ' '), 'Ctrl+Space'],
    ['an unknown code with one character', press('IntlRo', { ctrlKey: true }, 'ю'), 'Ctrl+Ю'],
    ['an unknown code with a long key name', press('AudioVolumeUp', { ctrlKey: true }, 'AudioVolumeUp'), null],
    ['F5 alone', press('F5', {}, 'F5'), null],
  ];
  for (const [name, event, want] of cases) it(name, () => expect(comboFromKeyEvent(event)).toBe(want));
});

describe('formatCombo', () => {
  const cases: [string, boolean, string][] = [
    ['CmdOrCtrl+Shift+K', false, 'Ctrl + Shift + K'],
    ['CmdOrCtrl+Shift+K', true, '⌘ + ⇧ + K'],
    ['CommandOrControl+Shift+F12', false, 'Ctrl + Shift + F12'],
    ['ctrl + alt + super + x', false, 'Ctrl + Alt + Win + x'],
    ['Control+Option+Meta+Y', true, '⌃ + ⌥ + ⌘ + Y'],
    ['', false, ''],
  ];
  for (const [combo, apple, want] of cases) it(`${combo} on ${apple ? 'Apple' : 'others'}`, () => expect(formatCombo(combo, apple)).toBe(want));

  it('recognises Apple systems by platform, else by user agent', () => {
    expect(isApplePlatform({ platform: 'MacIntel', userAgent: '' })).toBe(true);
    expect(isApplePlatform({ platform: '', userAgent: 'Mozilla/5.0 (iPad; CPU OS 17_0)' })).toBe(true);
    expect(isApplePlatform({ platform: 'Linux x86_64', userAgent: 'Macintosh' })).toBe(false);
  });
});

describe('registerGlobalShortcuts', () => {
  let backend: TestBackend;
  let mod: typeof import('./globalHotkeys');
  let handlers: Map<string, { deliver(event: unknown): void }>;

  beforeEach(async () => {
    vi.resetModules();
    handlers = new Map();
    backend = installBackend({
      'plugin:global-shortcut|register': (args) => {
        const [combo] = args.shortcuts as string[];
        if (combo === 'Ctrl+Taken') return Promise.reject('shortcut already registered');
        handlers.set(combo, args.handler as { deliver(event: unknown): void });
        return null;
      },
      'plugin:global-shortcut|unregister_all': () => {
        handlers.clear();
        return null;
      },
      toggle_main_window: () => null,
      read_config: () => ({ hotkey_enabled: true, hotkey_combo: '  ', toggle_hotkey_enabled: true, toggle_hotkey_combo: 'Ctrl+F12' }),
    });
    mod = await import('./globalHotkeys');
  });

  afterEach(() => uninstallBackend());

  it('reports a blank start/stop combination and still registers show/hide', async () => {
    expect(await mod.registerShortcutsFromConfig()).toEqual({ startStopError: 'Не задана комбинация', toggleError: null });
    expect([...handlers.keys()]).toEqual(['Ctrl+F12']);
    handlers.get('Ctrl+F12')!.deliver({ shortcut: 'Ctrl+F12', state: 'Released' });
    expect(backend.names()).not.toContain('toggle_main_window');
    handlers.get('Ctrl+F12')!.deliver({ shortcut: 'Ctrl+F12', state: 'Pressed' });
    expect(backend.names()).toContain('toggle_main_window');
  });

  it('calls every start/stop handler on a press, and replaces an earlier registration', async () => {
    const presses: string[] = [];
    const off = mod.onStartStopHotkey(() => presses.push('a'));
    mod.onStartStopHotkey(() => presses.push('b'));
    const wanted = { startStopEnabled: true, startStopCombo: ' Ctrl+Shift+T ', toggleEnabled: false, toggleCombo: 'Ctrl+F12' };
    expect(await mod.registerGlobalShortcuts(wanted)).toEqual({ startStopError: null, toggleError: null });
    expect(await mod.registerGlobalShortcuts(wanted)).toEqual({ startStopError: null, toggleError: null });
    expect(backend.names().filter((n) => n.endsWith('unregister_all'))).toHaveLength(1);
    off();
    handlers.get('Ctrl+Shift+T')!.deliver({ state: 'Pressed' });
    expect(presses).toEqual(['b']);
  });

  it('answers the shell failure as the error, and a failed chunk load for both', async () => {
    const wanted = { startStopEnabled: true, startStopCombo: 'Ctrl+Taken', toggleEnabled: true, toggleCombo: 'Ctrl+F12' };
    expect(await mod.registerGlobalShortcuts(wanted)).toEqual({ startStopError: 'shortcut already registered', toggleError: null });
    const broken = () => Promise.reject(new Error('Failed to fetch dynamically imported module'));
    expect(await mod.registerGlobalShortcuts(wanted, broken)).toEqual({
      startStopError: 'Failed to fetch dynamically imported module',
      toggleError: 'Failed to fetch dynamically imported module',
    });
  });
});
