// @vitest-environment jsdom
// An icon at a fixed size is written into its component as exactly what the icon package draws.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import PackageIcon from '../../../node_modules/@lucide/svelte/dist/Icon.svelte';
import { __iconData as chevron } from '../../../node_modules/@lucide/svelte/dist/icons/chevron-right.svelte';
import { __iconData as info } from '../../../node_modules/@lucide/svelte/dist/icons/info.svelte';
import { __iconData as triangle } from '../../../node_modules/@lucide/svelte/dist/icons/triangle-exclamation-point.svelte';
import { iconMarkup, writeStaticIcons } from '../../../icon-markup.js';

const mounted: Record<string, unknown>[] = [];
afterEach(() => {
  for (const instance of mounted.splice(0)) unmount(instance);
  document.body.innerHTML = '';
});

function packageDrawing(icon: object, size: number): string {
  const target = document.createElement('div');
  document.body.appendChild(target);
  mounted.push(mount(PackageIcon as never, { target, props: { icon, size } }));
  flushSync();
  return target.innerHTML.replaceAll('<!---->', '');
}

describe('static icons', () => {
  const cases = [
    { file: 'chevron-right', data: chevron, size: 14 },
    { file: 'info', data: info, size: 13 },
    // An icon with aliases carries their classes too.
    { file: 'triangle-exclamation-point', data: triangle, size: 11 },
  ];
  for (const c of cases) {
    it(`writes ${c.file} at ${c.size} as the package draws it`, () => {
      const written = document.createElement('div');
      written.innerHTML = iconMarkup(c.file, c.size) ?? '';
      expect(written.innerHTML).toBe(packageDrawing(c.data, c.size));
    });
  }

  it('writes out only imported icons at a fixed size with nothing else set', () => {
    const source = [
      `<script lang="ts">`,
      `  import Play from '@lucide/svelte/icons/play';`,
      `  import ChevronDown from "@lucide/svelte/icons/chevron-down";`,
      `  import Other from './Other.svelte';`,
      `</script>`,
      `<Play size={14} /><Play size="12"/><Play size={big} /><ChevronDown size={14} aria-hidden="true" /><Other size={14} />`,
    ].join('\n');
    const lines = writeStaticIcons(source).split('\n');
    expect(lines.slice(0, 5)).toEqual(source.split('\n').slice(0, 5));
    const markup = lines[5];
    expect(markup.startsWith(`${iconMarkup('play', 14)}${iconMarkup('play', 12)}<Play size={big} />`)).toBe(true);
    expect(markup.endsWith(`<ChevronDown size={14} aria-hidden="true" /><Other size={14} />`)).toBe(true);
  });

  it('leaves an icon whose data cannot be read a component', () => {
    const source = `<script>import Gone from '@lucide/svelte/icons/no-such-icon';</script><Gone size={14} />`;
    expect(writeStaticIcons(source)).toBe(source);
  });
});
