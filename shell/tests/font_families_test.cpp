// The font lists kept to the names this system's fonts answer to (the DejaVu fonts are installed here).
#include "shell/font_families.hpp"

#include <gtest/gtest.h>

namespace th::shell {
namespace {

TEST(UsableFontFamilies, KeepsInstalledAndGenericNamesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> asked;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"the page's stack",
       {"Tallyhour No Such Face", "system-ui", "DejaVu Sans", "sans-serif"},
       {"DejaVu Sans", "sans-serif"}},
      {"the page's monospace stack",
       {"ui-monospace", "Menlo", "DejaVu Sans Mono", "monospace"},
       {"DejaVu Sans Mono", "monospace"}},
      {"a family named in another case", {"dejavu sans mono", "monospace"}, {"dejavu sans mono", "monospace"}},
      // The web view maps these to its own settings; the newer generic names are families to it,
      // and this configuration binds none of them.
      {"generic names",
       {"ui-monospace", "serif", "-webkit-body", "system-ui", "cursive", "emoji", "fantasy", "ui-rounded"},
       {"serif", "-webkit-body", "cursive", "fantasy"}},
      {"nothing installed", {"Tallyhour No Such Face", "Another Missing Face"}, {}},
      {"nothing asked", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(usable_font_families(c.asked), c.kept) << c.name;
}

}  // namespace
}  // namespace th::shell
