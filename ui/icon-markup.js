// Icons drawn at a fixed size with nothing else set are written into the component as the markup the
// icon package would draw at run time: the first screen draws about sixty icons, and each drawn as a
// component cost the web view's cold script engine a third of a millisecond. Any other use of an icon
// (more props, a size worked out at run time) stays the package's component.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import buildLucideIconNode from './node_modules/@lucide/svelte/dist/utils/buildLucideIconNode.js';
import { mergeClasses } from './node_modules/@lucide/svelte/dist/utils/mergeClasses.js';

const ICONS = join(import.meta.dirname, 'node_modules/@lucide/svelte/dist/icons');
const ICON_IMPORT = /import\s+([A-Za-z_$][\w$]*)\s+from\s+['"]@lucide\/svelte\/icons\/([a-z0-9-]+)['"]/g;
const ICON_DATA = /export const __iconData = (\{.*?\});/s;

const known = new Map();

/** The icon package's data of the icon in `file` (its file name without extension); null when it cannot be read. */
function iconData(file) {
  if (!known.has(file)) {
    let data = null;
    try {
      const match = ICON_DATA.exec(readFileSync(join(ICONS, `${file}.svelte`), 'utf8'));
      data = match ? JSON.parse(match[1]) : null;
    } catch {
      data = null;
    }
    known.set(file, data);
  }
  return known.get(file);
}

const escaped = (value) =>
  String(value).replace(/[&<>"{}]/g, (ch) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', '{': '&#123;', '}': '&#125;' })[ch]);

const attributeText = (attributes) =>
  Object.entries(attributes)
    .filter(([, value]) => value !== null && value !== undefined)
    .map(([name, value]) => ` ${name}="${escaped(value)}"`)
    .join('');

/**
 * The markup the page's icon component draws for the icon in `file` at `size` with every other
 * setting left as it is (no icon context); null when the icon's data cannot be read.
 */
export function iconMarkup(file, size) {
  const data = iconData(file);
  if (!data) return null;
  const [, attributes, shapes] = buildLucideIconNode(data, {
    color: 'currentColor',
    width: size,
    height: size,
    strokeWidth: 2,
    absoluteStrokeWidth: false,
    nonScalingStroke: false,
    className: mergeClasses('lucide-icon'),
    hasA11yProp: false,
    attributes: {},
  });
  const classes = String(attributes.class).split(' ').filter(Boolean).join(' ');
  const inner = shapes.map(([tag, shape]) => `<${tag}${attributeText(shape)}></${tag}>`).join('');
  return `<svg${attributeText({ ...attributes, class: classes })}>${inner}</svg>`;
}

/** `content` (a component's source) with each `<Icon size={N} />` of an imported icon written out as markup. */
export function writeStaticIcons(content) {
  const icons = new Map();
  for (const [, name, file] of content.matchAll(ICON_IMPORT)) icons.set(name, file);
  if (icons.size === 0) return content;
  return content.replace(/<([A-Z][\w$]*)\s+size=(?:\{(\d+)\}|"(\d+)")\s*\/>/g, (usage, name, braced, quoted) => {
    const file = icons.get(name);
    if (!file) return usage;
    return iconMarkup(file, Number(braced ?? quoted)) ?? usage;
  });
}

/** The preprocessor for the build, the tests and svelte-check alike. */
export function staticIcons() {
  return {
    name: 'tallyhour-static-icons',
    markup({ content }) {
      const code = writeStaticIcons(content);
      return code === content ? undefined : { code };
    },
  };
}
