// The English dictionary: the same keys in the same order as the Russian one, area by area (./en/).
import { common } from './en/common';
import { start } from './en/start';
import { timer } from './en/timer';
import { reports } from './en/reports';
import { settings } from './en/settings';
import { team } from './en/team';
import type { Key } from './ru';

export const en: Readonly<Record<Key, string>> = { ...common, ...start, ...timer, ...reports, ...settings, ...team };
