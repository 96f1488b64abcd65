// The ink a text covers when cairo draws it as the PDF does: how the layout tests see what a page shows.
#pragma once

#include <string_view>

namespace th::exchange::testing {

// Ink extents of a text drawn at the origin, in points, y down.
struct InkExtents {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  bool empty = true;
};
// The text laid out by the PDF's own layout in the face of `face_bytes` (and
// the installed faces it falls back to), drawn on cairo's recording surface.
InkExtents text_ink_extents(std::string_view face_bytes, std::string_view text, double size_pt);

}  // namespace th::exchange::testing
