// The window probe's rules, the rule match, idle ticks and the drive-type step.
#include "windows/probes.hpp"

#include <gtest/gtest.h>

namespace th::windows {
namespace {

using records::RuleMatch;
using records::TrackingIgnored;
using records::TrackingRule;

// The program is whatever follows the last slash or backslash, in its stored letters, and an empty
// remainder counts as no program: "C:\dir\" gives none. A window is dropped only when the title is
// blank and there is no program, so " \t " alone gives nothing, while an empty title with b.exe is
// kept. Titles that pass are not trimmed.
TEST(WindowProbe, ProgramNameAndBlankWindows) {
  struct Case {
    const char* name;
    std::string title;
    std::optional<std::string> path;
    std::optional<ActiveWindow> expected;
  } cases[] = {
      {"full path", "Report - Editor", "C:\\Program Files\\Editor\\editor.exe",
       ActiveWindow{"Report - Editor", "editor.exe"}},
      {"forward slashes", "x", "C:/tools/run.EXE", ActiveWindow{"x", "run.EXE"}},
      {"no folder", "x", "plain.exe", ActiveWindow{"x", "plain.exe"}},
      {"path ending in a separator", "x", "C:\\dir\\", ActiveWindow{"x", std::nullopt}},
      {"process not queried", "  Title  ", std::nullopt, ActiveWindow{"  Title  ", std::nullopt}},
      {"empty title, known program", "", "C:\\a\\b.exe", ActiveWindow{"", "b.exe"}},
      {"blank title, no program", " \t ", std::nullopt, std::nullopt},
      {"empty title, empty path", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(active_window_from(c.title, c.path), c.expected);
  }
}

// The bar is written even when one half is missing, so a key with no program starts with it and a
// key with no title ends with it. No window at all gives no key, which differs from an empty one.
TEST(WindowProbe, KeyJoinsProgramAndTitle) {
  EXPECT_EQ(active_window_key(std::nullopt), std::nullopt);
  EXPECT_EQ(active_window_key(ActiveWindow{"Inbox", "mail.exe"}), "mail.exe|Inbox");
  EXPECT_EQ(active_window_key(ActiveWindow{"", "mail.exe"}), "mail.exe|");
  EXPECT_EQ(active_window_key(ActiveWindow{"Inbox", std::nullopt}), "|Inbox");
}

TEST(WindowProbe, Utf16Conversion) {
  EXPECT_EQ(utf8_from_utf16(u"Отчёт – 😀"), "Отчёт – 😀");
  // A high surrogate with no low one after it becomes a single U+FFFD (bytes EF BF BD), and the
  // unit after it must survive: the b is still there.
  const std::u16string lone_high{u'a', char16_t(0xD83D), u'b'};
  // The literal is split because a hex escape takes in every hex digit that follows; joined up,
  // the b would be read as part of the last escape.
  EXPECT_EQ(utf8_from_utf16(lone_high),
            "a\xEF\xBF\xBD"
            "b");
  const std::u16string lone_low{char16_t(0xDE00)};
  EXPECT_EQ(utf8_from_utf16(lone_low), "\xEF\xBF\xBD");
  EXPECT_EQ(utf16_from_utf8("D:\\Данные 😀"), u"D:\\Данные 😀");
  EXPECT_EQ(utf16_from_utf8("a\xFF"
                            "b"),
            u"a\uFFFDb");
  // Each rejected byte gets its own replacement character, so two bytes give two, and the slash
  // they would encode never appears.
  EXPECT_EQ(utf16_from_utf8("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong "/"
}

TrackingRule rule(std::string pattern, bool enabled = true, std::optional<std::string> description = std::nullopt) {
  TrackingRule r;
  // The id is built before the next line moves the pattern away; swapped, it would be just "r-".
  r.id = "r-" + pattern;
  r.app_pattern = std::move(pattern);
  r.enabled = enabled;
  r.default_description = std::move(description);
  r.default_project_id = "p1";
  // Listed out of order on purpose of the check below: the match must return the tags as stored,
  // not sorted.
  r.default_tag_ids = {"t2", "t1"};
  return r;
}

TrackingIgnored ignored(std::string kind, std::string value) { return {"i", std::move(kind), std::move(value)}; }

// The ignore list is checked before the rules, so an ignored window matches nothing even if a rule
// would fit. Ignore values are trimmed and folded: " editor.exe " hits Editor.EXE. Rule patterns
// are folded but not trimmed, which is why " " matches a title with blanks while "" is skipped.
TEST(RuleMatch, FirstEnabledRuleWhoseLowerCasedPatternTheTitleHolds) {
  const ActiveWindow window{"Quarterly REPORT — Ёлка", "Editor.EXE"};
  struct Case {
    const char* name;
    std::vector<TrackingIgnored> ignore;
    std::vector<TrackingRule> rules;
    std::optional<std::string> pattern;  // of the matching rule; none for no match
  } cases[] = {
      {"capitals in the title", {}, {rule("report")}, "report"},
      {"capitals in the pattern", {}, {rule("QUARTERLY")}, "QUARTERLY"},
      {"Cyrillic letters fold too", {}, {rule("ёЛКА")}, "ёЛКА"},
      {"first of two wins", {}, {rule("quarterly"), rule("report")}, "quarterly"},
      {"disabled rule passed over", {}, {rule("quarterly", false), rule("report")}, "report"},
      {"empty pattern skipped", {}, {rule(""), rule("report")}, "report"},
      {"blank pattern matches a title with blanks", {}, {rule(" ")}, " "},
      {"rules never look at the program", {}, {rule("editor")}, std::nullopt},
      {"no rule", {}, {}, std::nullopt},
      {"exe ignore in other capitals", {ignored("exe", " editor.exe ")}, {rule("report")}, std::nullopt},
      {"exe ignore of another program", {ignored("exe", "mail.exe")}, {rule("report")}, "report"},
      {"exe value as a pattern item matches only the title",
       {ignored("pattern", "editor.exe")},
       {rule("report")},
       "report"},
      {"title ignore", {ignored("pattern", "  Quarterly ")}, {rule("report")}, std::nullopt},
      {"other kinds match the title", {ignored("title", "ёлка")}, {rule("report")}, std::nullopt},
      {"blank ignore item skipped", {ignored("pattern", "   ")}, {rule("report")}, "report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto match = match_window(window, c.ignore, c.rules);
    // This must stop the case when only one side has a value, because the comparison below reads
    // both optionals.
    ASSERT_EQ(match.has_value(), c.pattern.has_value());
    if (match) {
      EXPECT_EQ(match->pattern, *c.pattern);
    }
  }
}

TEST(RuleMatch, AnswerKeepsTheStoredLettersAndTheRulesDefaults) {
  const ActiveWindow window{"Quarterly REPORT", "Editor.EXE"};
  // Without a default description the title is used instead, hence the same text twice. Matching
  // folds letters, but the answer carries the title, pattern and program as stored.
  EXPECT_EQ(match_window(window, {}, {rule("Report")}),
            (RuleMatch{"Quarterly REPORT", "Quarterly REPORT", "p1", {"t2", "t1"}, "Report", "Editor.EXE"}));
  // An empty description is a value of its own and does not fall back to the title.
  EXPECT_EQ(match_window(window, {}, {rule("report", true, "")})->description, "");
  EXPECT_EQ(match_window(window, {}, {rule("report", true, "Writing")})->description, "Writing");
  EXPECT_EQ(match_window({"Quarterly REPORT", std::nullopt}, {}, {rule("report")})->exe, std::nullopt);
}

// An exe item is compared with the program alone, so a title that happens to read "editor.exe" is
// no match for it. The same value as a pattern item looks at the title and does match.
TEST(RuleMatch, WindowWithoutProgramCannotBeIgnoredByExe) {
  EXPECT_FALSE(is_ignored({"editor.exe", std::nullopt}, {ignored("exe", "editor.exe")}));
  EXPECT_TRUE(is_ignored({"editor.exe", std::nullopt}, {ignored("pattern", "editor.exe")}));
}

// Both patterns occur in "b.exe", so a match here would mean that rules had begun to look at the
// program.
TEST(RuleMatch, EmptyTitleMatchesNoRule) {
  EXPECT_EQ(match_window({"", "b.exe"}, {}, {rule("b"), rule("exe")}), std::nullopt);
}

// The ticks are 32-bit milliseconds, subtracted unsigned and then divided by 1000 with the rest
// cut off. Across the wrap, 1500 less 0xFFFFFC18 is 1000 + 1500 = 2500 ms, so 2 seconds; 59,900 ms
// gives 59.
TEST(IdleSeconds, TickDifferenceInWholeSecondsAcrossTheWrap) {
  struct Case {
    const char* name;
    std::uint32_t now, last;
    std::uint32_t seconds;
  } cases[] = {
      {"just after input", 5000, 5000, 0},
      {"under a second", 5999, 5000, 0},
      {"59.9 seconds", 64900, 5000, 59},
      {"an hour", 3'600'500, 500, 3600},
      {"across the wrap", 1500, 0xFFFFFC18u /* 1000 ms before the wrap */, 2},
      {"largest span", 0xFFFFFFFFu, 0, 4'294'967},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(idle_seconds_from_ticks(c.now, c.last), c.seconds);
  }
}

// Only a letter and a colon at the very start count. The letter keeps its case, and the root
// always ends in one backslash, whether the path had a slash, a backslash or nothing there:
// "e:/data" gives "e:\".
TEST(DriveType, RootOfTheDrivePrefix) {
  struct Case {
    const char* path;
    std::optional<std::string> root;
  } cases[] = {
      {"C:\\Users\\ann\\Tallyhour", "C:\\"},
      {"e:/data", "e:\\"},
      {"E:", "E:\\"},
      {"/home/ann/.local/share/tallyhour", std::nullopt},
      {"1:\\x", std::nullopt},
      {"C", std::nullopt},
      {"relative\\C:\\x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(drive_root_of(c.path), c.root);
  }
}

// The codes are those of GetDriveTypeW, where 2 is removable and 4 is remote. Fixed drives (3),
// unknown codes and values outside the documented range give no kind, so they cause no warning.
TEST(DriveType, RemovableAndRemoteCodesWarn) {
  EXPECT_EQ(storage_kind_of_drive_type(2), "removable");
  EXPECT_EQ(storage_kind_of_drive_type(4), "network");
  for (std::uint32_t code : {0u, 1u, 3u, 5u, 6u, 0xFFFFFFFFu})
    EXPECT_EQ(storage_kind_of_drive_type(code), std::nullopt);
}

#ifndef _WIN32
// Compiled only off Windows. Code 0 from the drive probe is one that maps to no storage kind,
// which is why the last check finds none.
TEST(FixedProbes, ThisBuildAnswersAsASystemWithoutThem) {
  EXPECT_EQ(active_window_probe(), std::nullopt);
  EXPECT_EQ(idle_seconds(), 0u);
  play_system_sound();
  EXPECT_EQ(drive_type_probe("C:\\"), 0u);
  EXPECT_EQ(drive_storage_kind("C:\\Users\\ann"), std::nullopt);
}
#endif

}  // namespace
}  // namespace th::windows
