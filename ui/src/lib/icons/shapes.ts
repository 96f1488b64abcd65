// An icon's shapes (its paths, circles, lines), built once per icon and copied into each drawing of it.

type Shape = [tag: string, attributes: Record<string, unknown>, children?: unknown];
type IconData = object;

const SVG_NS = 'http://www.w3.org/2000/svg';
const built = new WeakMap<IconData, Map<boolean, DocumentFragment>>();

function fragmentOf(shapes: readonly Shape[]): DocumentFragment {
  const fragment = document.createDocumentFragment();
  for (const [tag, attributes] of shapes) {
    const element = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attributes)) {
      if (value !== null && value !== undefined) element.setAttribute(name, String(value));
    }
    fragment.appendChild(element);
  }
  return fragment;
}

/** The shapes of `icon` as drawn with or without a non-scaling stroke; `shapes` builds them the first time. */
export function iconFragment(icon: IconData, nonScalingStroke: boolean, shapes: readonly Shape[]): DocumentFragment {
  let forms = built.get(icon);
  if (!forms) built.set(icon, (forms = new Map()));
  let fragment = forms.get(nonScalingStroke);
  if (!fragment) forms.set(nonScalingStroke, (fragment = fragmentOf(shapes)));
  return fragment;
}

export type ShapesParameter = [icon: IconData, nonScalingStroke: boolean, shapes: readonly Shape[]];

/** Puts the icon's shapes first in the drawing, before anything the caller draws into it. */
export function iconShapes(node: SVGElement, parameter: ShapesParameter) {
  let [icon, nonScaling] = parameter;
  let placed: Node[] = [];
  const place = ([nextIcon, nextNonScaling, shapes]: ShapesParameter) => {
    for (const old of placed) old.parentNode?.removeChild(old);
    const copy = iconFragment(nextIcon, nextNonScaling, shapes).cloneNode(true) as DocumentFragment;
    placed = [...copy.childNodes];
    node.insertBefore(copy, node.firstChild);
    [icon, nonScaling] = [nextIcon, nextNonScaling];
  };
  place(parameter);
  return {
    update(next: ShapesParameter) {
      if (next[0] !== icon || next[1] !== nonScaling) place(next);
    },
  };
}
