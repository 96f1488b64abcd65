// The page's tooltip on drawing elements: the facility only needs events and a bounding box.
import { tooltip, type TooltipValue } from '../tooltip';

export function svgTooltip(node: SVGElement, value: TooltipValue) {
  return tooltip(node as unknown as HTMLElement, value);
}
