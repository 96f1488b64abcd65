// @vitest-environment jsdom
// The Settings dialog's table of tabs: labels in both languages, the Save button on the tabs it sends,
// and only there.
import { describe, expect, it } from 'vitest';
import { dictionaries } from '../../lib/i18n';
import { findSettingsTab, saveButtonShown, SETTINGS_TABS, tabProps, type SettingsTabProps } from './tabs';

// The first import compiles every tab's component, which a crowded machine can take seconds for.
const SLOW_IMPORT_MS = 60_000;

describe('the settings tabs', () => {
  it('have unique ids and a label in both languages', () => {
    expect(new Set(SETTINGS_TABS.map((tab) => tab.id)).size).toBe(SETTINGS_TABS.length);
    for (const tab of SETTINGS_TABS) {
      expect(dictionaries.en[tab.key as keyof typeof dictionaries.en], `${tab.id} in English`).toBeTruthy();
      expect(dictionaries.ru[tab.key as keyof typeof dictionaries.ru], `${tab.id} in Russian`).toBeTruthy();
    }
  }, SLOW_IMPORT_MS);

  it('are saved by the footer exactly when they edit the dialog form', () => {
    const editsForm = (props: readonly string[]) => props.some((name) => ['profile', 'autoLogin', 'values', 'device'].includes(name));
    for (const tab of SETTINGS_TABS) expect(tab.saves, tab.id).toBe(editsForm(tab.props));
  });

  it('hand a tab only the props its row names, read and written through the dialog', () => {
    let securityError = '';
    const dialog = {
      get securityError() {
        return securityError;
      },
      set securityError(value: string) {
        securityError = value;
      },
      profile: { login: 'ann' },
      autoLogin: false,
      version: '1.0',
    } as unknown as SettingsTabProps;
    const props = tabProps(findSettingsTab('profile'), dialog);
    expect(Object.keys(props).sort()).toEqual(['autoLogin', 'profile', 'securityError']);
    props.securityError = 'Wrong PIN';
    expect(securityError).toBe('Wrong PIN');
    securityError = 'Changed here';
    expect(props.securityError).toBe('Changed here');
  });

  it('fall back to the first tab for an id no row has', () => {
    expect(findSettingsTab('nonexistent').id).toBe('profile');
    expect(findSettingsTab('danger').id).toBe('danger');
  });
});

describe('the Save button', () => {
  const cases: [boolean, string, boolean][] = [
    [true, 'profile', true],
    [true, 'system', true],
    [true, 'idle', true],
    [false, 'profile', false],
    ...['refs', 'archive', 'danger', 'info', 'data', 'team', 'reports'].map((tab): [boolean, string, boolean] => [true, tab, false]),
  ];
  for (const [dirty, tab, shown] of cases) {
    it(`${dirty ? 'dirty' : 'clean'} on ${tab}: ${shown ? 'shown' : 'hidden'}`, () => expect(saveButtonShown(dirty, tab)).toBe(shown));
  }
});
