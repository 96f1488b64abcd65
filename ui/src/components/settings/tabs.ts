// The Settings dialog's tabs in display order: each one's label, what it shows, which of the dialog's
// values it takes and whether the footer's Save applies to it. A new tab is one row.
import type { Component } from 'svelte';
import type { QueueItemView, SyncStatus } from '../../lib/api/types';
import type { Key } from '../../lib/i18n';
import type { DeviceValues, ProfileValues, UserValues } from '../../lib/settings/form';
import ReportsPanel from '../reports/ReportsPanel.svelte';
import TeamPanel from '../team/TeamPanel.svelte';
import ArchiveTab from './ArchiveTab.svelte';
import BillingTab from './BillingTab.svelte';
import DangerTab from './DangerTab.svelte';
import DataTab from './DataTab.svelte';
import FormatsTab from './FormatsTab.svelte';
import InfoTab from './InfoTab.svelte';
import InterfaceTab from './InterfaceTab.svelte';
import ProfileTab from './ProfileTab.svelte';
import RefsTab from './RefsTab.svelte';
import SystemTab from './SystemTab.svelte';
import TrackingTab from './TrackingTab.svelte';

/** What the dialog hands its tabs, under the names the tabs' props use; the dialog's object reads and
    writes its own state, so a tab's bindable prop works as `bind:` would. */
export type SettingsTabProps = {
  profile: ProfileValues;
  autoLogin: boolean;
  securityError: string;
  values: UserValues;
  device: DeviceValues;
  shortcutErrors: { startStop: string; toggle: string };
  syncStatus: SyncStatus | null;
  queue: QueueItemView[];
  refresh: () => Promise<void>;
  persist: (() => Promise<void>) | null;
  version: string;
  license: string;
  supportHint: boolean;
  onopendiagnostics: () => void;
  onfailure: (text: string) => void;
};

type PropName = keyof SettingsTabProps;

export type SettingsTab = {
  id: string;
  key: Key;
  component: Component<Partial<SettingsTabProps>>;
  /** The footer's Save sends this tab's edits; the other tabs act at once. */
  saves: boolean;
  props: readonly PropName[];
};

// Checks each row's component against the props the row names.
function tab<const K extends PropName>(row: {
  id: string;
  key: Key;
  component: Component<Pick<SettingsTabProps, K>>;
  saves: boolean;
  props: readonly K[];
}): SettingsTab {
  return row as unknown as SettingsTab;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  tab({ id: 'profile', key: 'settings.tab_profile', component: ProfileTab, saves: true, props: ['profile', 'autoLogin', 'securityError'] }),
  tab({ id: 'formats', key: 'settings.tab_formats', component: FormatsTab, saves: true, props: ['values'] }),
  tab({ id: 'ui', key: 'settings.tab_ui', component: InterfaceTab, saves: true, props: ['values'] }),
  tab({
    id: 'system',
    key: 'settings.tab_system',
    component: SystemTab,
    saves: true,
    props: ['device', 'shortcutErrors', 'syncStatus', 'queue', 'refresh'],
  }),
  tab({ id: 'data', key: 'settings.tab_data', component: DataTab, saves: false, props: [] }),
  tab({ id: 'billing', key: 'settings.tab_billing', component: BillingTab, saves: true, props: ['values'] }),
  tab({ id: 'reports', key: 'settings.tab_reports', component: ReportsPanel, saves: false, props: ['persist'] }),
  tab({ id: 'idle', key: 'settings.tab_idle', component: TrackingTab, saves: true, props: ['values', 'device'] }),
  tab({ id: 'team', key: 'team.tab', component: TeamPanel, saves: false, props: [] }),
  tab({ id: 'refs', key: 'settings.tab_refs', component: RefsTab, saves: false, props: [] }),
  tab({ id: 'archive', key: 'settings.tab_archive', component: ArchiveTab, saves: false, props: [] }),
  tab({ id: 'danger', key: 'settings.tab_danger', component: DangerTab, saves: false, props: [] }),
  tab({
    id: 'info',
    key: 'settings.tab_info',
    component: InfoTab,
    saves: false,
    props: ['version', 'license', 'supportHint', 'onopendiagnostics', 'onfailure'],
  }),
];

export const DEFAULT_SETTINGS_TAB = SETTINGS_TABS[0].id;

/** The tab of that id, or the first one for an id no row has. */
export function findSettingsTab(id: string): SettingsTab {
  return SETTINGS_TABS.find((row) => row.id === id) ?? SETTINGS_TABS[0];
}

export function saveButtonShown(dirty: boolean, id: string): boolean {
  return dirty && findSettingsTab(id).saves;
}

/** The props a tab names, read and written through the dialog's object as they are used. */
export function tabProps(row: SettingsTab, dialog: SettingsTabProps): Partial<SettingsTabProps> {
  const picked: Partial<SettingsTabProps> = {};
  for (const name of row.props) Object.defineProperty(picked, name, Object.getOwnPropertyDescriptor(dialog, name)!);
  return picked;
}
