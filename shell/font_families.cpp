// The font-family names fontconfig can answer for.
#include "shell/font_families.hpp"

#ifdef _WIN32

namespace th::shell {

// No font configuration to ask there: the list stays whole.
std::vector<std::string> usable_font_families(const std::vector<std::string>& families) { return families; }

}  // namespace th::shell

#else

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "records/text/ascii.hpp"

namespace th::shell {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && records::ascii_lower(a) == records::ascii_lower(b);
}

// Names the web view maps to its own font settings rather than looking them up as a family. The
// newer generic names (system-ui, ui-monospace, emoji, …) it looks up as families like any other:
// where the font configuration knows none of them, each costs a rejected look-up per size and weight.
bool generic_name(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kGeneric = {"serif", "sans-serif", "monospace", "cursive",
                                                               "fantasy"};
  if (name.starts_with("-webkit-")) return true;
  return std::ranges::any_of(kGeneric, [&](std::string_view g) { return same_name(g, name); });
}

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetFree {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct ObjectSetFree {
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};

// Whether an installed font lists `name` among its family names.
bool installed(const std::string& name) {
  std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetFree> objects(FcObjectSetBuild(FC_FAMILY, nullptr));
  if (!pattern || !objects) return true;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  std::unique_ptr<FcFontSet, FontSetFree> fonts(FcFontList(nullptr, pattern.get(), objects.get()));
  return !fonts || fonts->nfont > 0;
}

// Whether the configuration binds `name` strongly to a family some installed font has.
bool strongly_aliased(const std::string& name) {
  std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
  if (!pattern) return true;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return true;
  for (int i = 0;; ++i) {
    FcValue value;
    FcValueBinding binding;
    if (FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &value, &binding) != FcResultMatch) break;
    if (value.type != FcTypeString || binding == FcValueBindingWeak) continue;
    const std::string family(reinterpret_cast<const char*>(value.u.s));
    if (same_name(family, name) || generic_name(family)) continue;
    if (installed(family)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> usable_font_families(const std::vector<std::string>& families) {
  if (!FcInit()) return families;
  std::vector<std::string> usable;
  usable.reserve(families.size());
  for (const std::string& name : families) {
    if (generic_name(name) || installed(name) || strongly_aliased(name)) usable.push_back(name);
  }
  return usable;
}

}  // namespace th::shell

#endif
