// @vitest-environment jsdom
// The page's icon component draws exactly what the icon package's own component draws.
import { createRawSnippet, flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import PackageIcon from '../../../node_modules/@lucide/svelte/dist/Icon.svelte';
import Play from '@lucide/svelte/icons/play';
import Tag from '@lucide/svelte/icons/tag';
import X from '@lucide/svelte/icons/x';
import { __iconData as playData } from '../../../node_modules/@lucide/svelte/dist/icons/play.svelte';
import { __iconData as tagData } from '../../../node_modules/@lucide/svelte/dist/icons/tag.svelte';
import { __iconData as xData } from '../../../node_modules/@lucide/svelte/dist/icons/x.svelte';

const mounted: Record<string, unknown>[] = [];
afterEach(() => {
  for (const instance of mounted.splice(0)) unmount(instance);
  document.body.innerHTML = '';
});

function draw(component: Component<Record<string, unknown>>, props: Record<string, unknown>): string {
  const target = document.createElement('div');
  document.body.appendChild(target);
  mounted.push(mount(component, { target, props }));
  flushSync();
  // Without the framework's empty comment anchors, which draw nothing.
  return target.innerHTML.replaceAll('<!---->', '');
}

const title = createRawSnippet(() => ({ render: () => '<title>Close</title>' }));

describe('icons', () => {
  const cases: { name: string; icon: Component<Record<string, unknown>>; data: object; props: Record<string, unknown> }[] = [
    { name: 'no props', icon: X as never, data: xData, props: {} },
    { name: 'a size', icon: Play as never, data: playData, props: { size: 14 } },
    { name: 'colour, class and stroke', icon: Tag as never, data: tagData, props: { size: 11, color: '#f00', class: 'th-a th-b', strokeWidth: 3 } },
    { name: 'an absolute stroke', icon: X as never, data: xData, props: { size: 12, absoluteStrokeWidth: true } },
    { name: 'a non-scaling stroke', icon: Tag as never, data: tagData, props: { nonScalingStroke: true } },
    { name: 'an accessible name and other attributes', icon: X as never, data: xData, props: { 'aria-label': 'Close', 'data-x': '1', width: 20 } },
    { name: 'children after the shapes', icon: X as never, data: xData, props: { children: title } },
  ];
  for (const c of cases) {
    it(`draws ${c.name} as the package does`, () => {
      const own = draw(c.icon, c.props);
      const reference = draw(PackageIcon as never, { ...c.props, icon: c.data });
      expect(own).toBe(reference);
      expect(own).toContain('<path');
    });
  }

  it('draws each drawing of an icon with shapes of its own', () => {
    const first = draw(X as never, { size: 14 });
    const second = draw(X as never, { size: 14 });
    expect(first).toBe(second);
    const paths = document.querySelectorAll('path');
    expect(paths).toHaveLength(4);
    paths[0].setAttribute('d', 'M0 0');
    expect(paths[2].getAttribute('d')).toBe('M18 6 6 18');
  });
});
