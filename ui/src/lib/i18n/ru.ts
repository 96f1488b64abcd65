// The Russian dictionary: the default language, the fallback for every key, and the one list of keys.
// Its texts stand in ./ru/, a file an area of the interface; no two areas hold the same key.
import { common } from './ru/common';
import { start } from './ru/start';
import { timer } from './ru/timer';
import { reports } from './ru/reports';
import { settings } from './ru/settings';
import { team } from './ru/team';

const texts = { ...common, ...start, ...timer, ...reports, ...settings, ...team };

/** A key of the page's texts: a mistyped one fails the type check, and the English dictionary must hold each. */
export type Key = keyof typeof texts;

export const ru: Readonly<Record<Key, string>> = texts;
