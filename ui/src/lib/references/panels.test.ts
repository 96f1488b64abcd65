// A click on a selector button after its hover opened the panel.
import { expect, it } from 'vitest';
import { panelClick } from './panels';

it('keeps the panel that the hover just opened, else toggles', () => {
  const cases = [
    { name: 'nothing open', open: null, hover: null, want: 'open' },
    { name: 'another panel open', open: 'project', hover: 'project', want: 'open' },
    { name: 'opened by the hover, pointer still on the button', open: 'client', hover: 'client', want: 'keep' },
    { name: 'opened by an earlier click', open: 'client', hover: null, want: 'close' },
  ] as const;
  for (const c of cases) expect(panelClick<string>(c.open, 'client', c.hover), c.name).toBe(c.want);
});
