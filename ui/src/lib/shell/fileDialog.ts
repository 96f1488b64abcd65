// The shell's file dialogs: one chosen path, or null when the user cancelled.
import { shellCall } from './shell';

export type FileFilter = { name: string; extensions: string[] };

export async function chooseFile(filters: FileFilter[] = []): Promise<string | null> {
  const chosen = await shellCall<string | string[] | null>('plugin:dialog|open', { multiple: false, directory: false, filters });
  if (Array.isArray(chosen)) return chosen[0] ?? null;
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

/** The shell's save dialog with a suggested file name; null when the user cancelled. */
export async function chooseSavePath(defaultPath: string, filters: FileFilter[] = []): Promise<string | null> {
  const chosen = await shellCall<string | null>('plugin:dialog|save', { defaultPath, filters });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}
