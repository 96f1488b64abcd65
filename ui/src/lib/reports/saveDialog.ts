// The shell's save dialog for the reports' files: the chosen path, or null when the user cancelled.
import { shellCall } from '../shell/shell';

export type SaveFilter = { name: string; extensions: string[] };

export async function chooseSavePath(defaultPath: string, filters: SaveFilter[]): Promise<string | null> {
  const chosen = await shellCall<string | null>('plugin:dialog|save', { defaultPath, filters });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}
