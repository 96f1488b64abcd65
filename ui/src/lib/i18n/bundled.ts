// The texts carried in the page's own script: none in the built page, where each language's texts
// load when that language is chosen; both under test, where texts are read synchronously throughout.
import type { Dictionary, Language } from './index';

const modules: Record<string, Partial<Record<Language, Dictionary>>> =
  import.meta.env.MODE === 'test' ? import.meta.glob(['./ru.ts', './en.ts'], { eager: true }) : {};

export const bundledTexts: Partial<Record<Language, Dictionary>> = {
  ru: modules['./ru.ts']?.ru,
  en: modules['./en.ts']?.en,
};
