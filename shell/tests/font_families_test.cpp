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
       {"system-ui", "DejaVu Sans", "sans-serif"}},
      {"a family named in another case", {"dejavu sans mono", "monospace"}, {"dejavu sans mono", "monospace"}},
      {"generic names only", {"ui-monospace", "serif", "-webkit-body"}, {"ui-monospace", "serif", "-webkit-body"}},
      {"nothing installed", {"Tallyhour No Such Face", "Another Missing Face"}, {}},
      {"nothing asked", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(usable_font_families(c.asked), c.kept) << c.name;
}

}  // namespace
}  // namespace th::shell
