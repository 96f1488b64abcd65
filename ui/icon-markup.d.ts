// Types of icon-markup.js, the build's preprocessor that writes fixed-size icons out as markup.
export function iconMarkup(file: string, size: number): string | null;
export function writeStaticIcons(content: string): string;
export function staticIcons(): { name: string; markup(input: { content: string }): { code: string } | undefined };
