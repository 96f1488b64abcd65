// The tag panel's comma list.
import { describe, expect, it } from 'vitest';
import { findTagByName, matchingReferences, mergeTagIds, splitTagNames } from './tags';

describe('tag text', () => {
  it('splits at commas with blanks around them and drops empty parts', () => {
    expect(splitTagNames(' a ,B,  , c ')).toEqual(['a', 'B', 'c']);
    expect(splitTagNames(' , ')).toEqual([]);
  });
  it('reuses a live tag of the same name without case, never an archived one', () => {
    const tags = [
      { id: 't1', name: 'b', color: null, archived: false },
      { id: 't2', name: 'C', color: null, archived: true },
    ];
    expect(findTagByName(tags, 'B')?.id).toBe('t1');
    expect(findTagByName(tags, 'c')).toBe(undefined);
    expect(matchingReferences(tags, ' C ')).toEqual([]);
  });
  it('takes a name with a zero-width space or a soft hyphen for the tag it looks like', () => {
    const tags = [{ id: 't1', name: 'Acme', color: null, archived: false }];
    for (const typed of ['Acme\u200B', 'Ac\u00ADme', '\u2060acme\uFEFF']) expect(findTagByName(tags, typed)?.id).toBe('t1');
    expect(findTagByName([{ id: 't2', name: 'Acme\u200B', color: null, archived: false }], 'ACME')?.id).toBe('t2');
    expect(findTagByName(tags, 'Acme2')).toBe(undefined);
  });
  it('keeps chosen ids first and adds each new one once', () => {
    expect(mergeTagIds(['x', 'y'], ['z', 'x', 'z'])).toEqual(['x', 'y', 'z']);
  });
});
