// The tag panel's comma-separated input: names to reuse or create, and the resulting tag set.
import type { Id, Tag } from '../api/types';

/** Parts between commas, trimmed, empty ones dropped. */
export function splitTagNames(text: string): string[] {
  return text
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

/** A name as names are told apart: without case and without invisible format characters
 * (a trailing zero-width space or soft hyphen), as the back end compares them. */
export const nameKey = (name: string): string => name.replace(/\p{Default_Ignorable_Code_Point}/gu, '').toLowerCase();

/** A live tag of that name, compared by `nameKey`. */
export function findTagByName(tagList: readonly Tag[], name: string): Tag | undefined {
  const wanted = nameKey(name);
  return tagList.find((tag) => !tag.archived && nameKey(tag.name) === wanted);
}

/** Previously chosen ids first, then the new ones in input order, none twice. */
export function mergeTagIds(chosen: readonly Id[], added: readonly Id[]): Id[] {
  const result: Id[] = [];
  for (const id of [...chosen, ...added]) if (!result.includes(id)) result.push(id);
  return result;
}

/** Projects, clients and tags the panels list: live ones whose name holds the search text. */
export function matchingReferences<T extends { name: string; archived: boolean }>(list: readonly T[], search: string): T[] {
  const query = search.trim().toLowerCase();
  return list.filter((item) => !item.archived && item.name.toLowerCase().includes(query));
}
