// Placement of the entry list's floating row tooltip and of its context menu.

export const TOOLTIP_GAP = 10;
export const TOOLTIP_MARGIN = 8;

/** Above the cursor unless it does not fit there and there is more room below. */
export function placeRowTooltip(args: {
  measuredHeight: number;
  boxWidth: number;
  rowLeft: number;
  cursorY: number;
  windowWidth: number;
  windowHeight: number;
}): { left: number; top: number; height: number; maxHeight: number; below: boolean } {
  const { measuredHeight, boxWidth, rowLeft, cursorY, windowWidth, windowHeight } = args;
  const maxHeight = Math.max(80, windowHeight * 0.7);
  const above = Math.max(0, cursorY - TOOLTIP_GAP - TOOLTIP_MARGIN);
  const belowSpace = Math.max(0, windowHeight - cursorY - TOOLTIP_GAP - TOOLTIP_MARGIN);
  const below = measuredHeight > Math.min(maxHeight, above) && belowSpace > above;
  const limit = Math.max(80, Math.min(maxHeight, below ? belowSpace : above));
  const height = Math.min(measuredHeight, limit);
  const left = Math.max(TOOLTIP_MARGIN, Math.min(rowLeft, windowWidth - boxWidth - TOOLTIP_MARGIN));
  const rawTop = below ? cursorY + TOOLTIP_GAP : cursorY - TOOLTIP_GAP - height;
  const top = Math.max(TOOLTIP_MARGIN, Math.min(rawTop, windowHeight - height - TOOLTIP_MARGIN));
  return { left, top, height, maxHeight: limit, below };
}

export const tooltipMaxWidth = (windowWidth: number) => Math.max(160, windowWidth - 16);

export function placeContextMenu(pointer: { x: number; y: number }, windowSize: { width: number; height: number }) {
  return {
    left: Math.max(8, Math.min(pointer.x, windowSize.width - 208)),
    top: Math.max(8, Math.min(pointer.y, windowSize.height - 158)),
  };
}
