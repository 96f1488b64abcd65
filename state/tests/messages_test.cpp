// The message table's completeness, lookups, placeholder filling, plural forms and the texts of errors by kind.
#include "state/messages.hpp"
#include "store/refusals.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace th::state {
namespace {

// Every test starts in Russian and leaves the process language as it found it.
class MessagesTest : public ::testing::Test {
 protected:
  // The found language is saved before Russian is pinned. In the other order TearDown would put
  // back Russian whatever the process had before.
  void SetUp() override {
    saved_ = message_language();
    set_message_language(Language::russian);
  }
  // GoogleTest runs this even when an ASSERT ends the test body early, so a test that stops while
  // in English still restores the language.
  void TearDown() override { set_message_language(saved_); }

 private:
  // The initial value is only a placeholder until SetUp overwrites it.
  Language saved_ = Language::russian;
};

// Collects the names between braces, so "1 … {max} h" gives {"max"}. A multiset ignores order,
// which lets a translation rearrange its placeholders, yet still counts repeats: "{n} {n}" differs
// from "{n}".
std::multiset<std::string> placeholders(std::string_view text) {
  std::multiset<std::string> names;
  // The next search starts one character after the opening brace, not after the closing one, so
  // nested braces are seen too: "{a{b}" gives both "a{b" and "b".
  for (auto open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const auto close = text.find('}', open);
    // With no closing brace ahead, no later opening brace can be closed either, so the scan ends
    // with the names found so far.
    if (close == std::string_view::npos) break;
    // Both braces are left out: for "{max}" at position 0 the closing brace is at 4, so 3
    // characters are taken from position 1.
    names.emplace(text.substr(open + 1, close - open - 1));
  }
  return names;
}

TEST_F(MessagesTest, TableHoldsEveryKeyInBothLanguagesWithTheSamePlaceholders) {
  // Comparing the two languages can't catch a name misspelt the same way in both; this list does.
  // A new placeholder name has to be added here as well as in the table.
  const std::set<std::string> known_names = {"path", "detail", "min",     "max",    "n",        "other",   "value",
                                             "date", "dur",    "err",     "code",   "command",  "missing", "found",
                                             "need", "free",   "seconds", "member", "workspace"};
  // The allowed words before a key's first dot. A message in a new area fails the test until its
  // area is listed here.
  const std::set<std::string> areas = {"app",    "tray",     "storage",  "error", "sync",  "screen",
                                       "conn",   "settings", "report",   "col",   "sheet", "kpi",
                                       "metric", "weekday",  "calendar", "export"};
  const auto table = message_table();
  // A lower bound rather than an exact count, so adding messages needs no change here while
  // dropping below 193 fails.
  EXPECT_GE(table.size(), 193u);  // none lost
  std::set<std::string_view> keys;
  for (const Message& m : table) {
    SCOPED_TRACE(std::string(m.key));
    // insert() reports false in its second part when the key was already there. The set keeps
    // views, not copies, so the table's text must outlive the loop.
    EXPECT_TRUE(keys.insert(m.key).second) << "duplicate key";
    const auto dot = m.key.find('.');
    // A key without a dot has no area to cut out. The ASSERT ends the whole test, so the entries
    // after such a key aren't checked in that run.
    ASSERT_NE(dot, std::string_view::npos);
    EXPECT_TRUE(areas.contains(std::string(m.key.substr(0, dot))));
    // npos means that no character falls outside the list, so capitals, digits, blanks and hyphens
    // all fail. Further dots are allowed because plural forms add one, as in ".few".
    EXPECT_EQ(m.key.find_first_not_of("abcdefghijklmnopqrstuvwxyz._"), std::string_view::npos);
    EXPECT_FALSE(m.english.empty());
    EXPECT_FALSE(m.russian.empty());
    const auto english_names = placeholders(m.english);
    EXPECT_EQ(english_names, placeholders(m.russian));
    // The English names are enough here, since the check above already requires the Russian ones
    // to be the same.
    for (const auto& name : english_names) EXPECT_TRUE(known_names.contains(name)) << name;
  }
}

// Switching to English and back shows that each call reads the language of that moment and that no
// earlier answer sticks.
TEST_F(MessagesTest, LookupFollowsTheProcessLanguage) {
  EXPECT_EQ(tr("tray.show"), "Показать");
  set_message_language(Language::english);
  EXPECT_EQ(tr("tray.show"), "Show");
  EXPECT_EQ(tr("app.already_running"), "Tallyhour is already running");
  set_message_language(Language::russian);
  EXPECT_EQ(tr("app.already_running"), "Tallyhour уже запущен");
}

TEST_F(MessagesTest, OnlyExactlyEnSelectsEnglish) {
  EXPECT_EQ(language_from_setting("en"), Language::english);
  // Near misses, one per shortcut that must not be taken: ignoring case ("EN"), trimming ("en ")
  // and matching a prefix ("english"). The empty setting gives Russian too.
  for (std::string_view setting : {"EN", "ru", "", "en ", "english"}) {
    SCOPED_TRACE(std::string(setting));
    EXPECT_EQ(language_from_setting(setting), Language::russian);
  }
}

TEST_F(MessagesTest, UnknownOrInexactKeysGiveTheEmptyText) {
  set_message_language(Language::english);
  // Each entry is off by a little: nothing at all, case, a blank on either side, an area alone,
  // one letter too many. Keys are neither trimmed, folded nor matched by prefix, and a miss gives
  // empty text instead of the key or an error.
  for (std::string_view key :
       {"", "Tray.show", "tray.show ", " tray.show", "tray", "tray.showx", "error.this_key_is_far_too_long_to_exist"}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_EQ(tr(key), "");
    // An empty text has no placeholder to fill, so the arguments change nothing.
    EXPECT_EQ(tr_args(key, {{"path", "/x"}}), "");
  }
}

// Each pair is applied to the result of the pairs before it. With path first, the text gains
// "{detail}/x" and the detail pair then turns it into "/srv/x". With detail first, that pair finds
// nothing to replace, and the "{detail}" brought in by path stays.
TEST_F(MessagesTest, PlaceholdersAreFilledPairByPairInOrder) {
  struct Case {
    const char* name;
    std::string_view key;
    std::vector<MessageArg> args;
    std::string expected;
  } cases[] = {
      {"path filled",
       "app.fallback_warning",
       {{"path", "/home/u/.tallyhour"}},
       "The program folder is read-only. Data is stored in /home/u/.tallyhour"},
      {"two placeholders", "calendar.range", {{"min", "1"}, {"max", "8"}}, "1 … 8 h"},
      {"unnamed placeholder stays", "calendar.range", {{"min", "1"}}, "1 … {max} h"},
      {"value holding a later placeholder is filled by it",
       "app.fallback_warning",
       {{"path", "{detail}/x"}, {"detail", "/srv"}},
       "The program folder is read-only. Data is stored in /srv/x"},
      {"value holding an earlier placeholder stays",
       "app.fallback_warning",
       {{"detail", "/srv"}, {"path", "{detail}/x"}},
       "The program folder is read-only. Data is stored in {detail}/x"},
      {"value holding its own placeholder is not refilled",
       "app.fallback_warning",
       {{"path", "{path}"}},
       "The program folder is read-only. Data is stored in {path}"},
      {"text without placeholders", "tray.quit", {{"path", "/x"}}, "Quit"},
      {"two occurrences",
       "export.total_for_day",
       {{"date", "2024-03-31"}, {"dur", "1:30"}},
       "Total for 2024-03-31: 1:30"},
  };
  // The expected texts above are English, while SetUp leaves the language Russian.
  set_message_language(Language::english);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A placeholder with no matching pair must stay visible in the result, and a pair with no
    // matching placeholder must be ignored.
    EXPECT_EQ(tr_args(c.key, c.args), c.expected);
  }
}

// No failure is told apart by its words. A plain message of our own stands as
// written whatever it says; the same words from an outside library read as the
// generic sentence (the words go to the log).
TEST_F(MessagesTest, FailureTextsAreNeverClassifiedByTheirWords) {
  // The raw texts imitate what keyword matching would fall for: real system and SQLite phrases,
  // paths with "busy" or "dns" inside, mixed case and trailing blanks. Each one goes through both
  // constructors below.
  struct Case {
    const char* name;
    std::string raw;
  } cases[] = {
      {"empty", ""},
      {"odd words", "Something Odd"},
      {"an export refusal in capitals", "EXPORT: TASK IS REQUIRED"},
      {"an export time order", "export: end time is before start time (row 3)"},
      {"a font failure", "PDF font: missing glyph"},
      {"a write note", "writing /home/u/.tallyhour/config.json"},
      {"a word holding another", "rewriting"},
      {"sharing violation", "The process cannot access the file (os error 32)"},
      {"a keyring note", "keyring: dbus: no session  "},
      {"a credential note", "credential store gone"},
      {"a keychain note with blanks", "keychain:   "},
      {"database locked", "database is locked"},
      {"busy inside a path", "opening /srv/busybox/data"},
      {"disk and space", "There is not enough space on the disk."},
      {"a disk I/O failure", "disk I/O error"},
      {"a full disk in words", "No space left on device (os error 28)"},
      {"permission", "Permission denied (os error 13)"},
      {"readonly database", "attempt to write a readonly database"},
      {"cannot open database", "unable to open database file"},
      {"connection refused", "Connection refused (os error 111)"},
      {"dns inside a path", "/home/u/dnsmasq.conf"},
      {"two failures in words", "writing failed: database is locked"},
      {"Cyrillic words", "ДИСК full"},
  };
  set_message_language(Language::english);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text must come back unchanged, so even the empty string and the trailing blanks of the
    // keyring and keychain cases survive.
    EXPECT_EQ(error_text(Error::message(c.raw)), c.raw);
    // Whatever the words are, a library's failure has one result, because it carries no code that
    // could give it a kind.
    EXPECT_EQ(error_text(Error::from_library("a library", c.raw)), tr("error.unexpected"));
  }
}

// The sentence is written out here on purpose. Other tests compare with tr("error.unexpected"),
// which follows any change to the table and so can't notice one.
TEST_F(MessagesTest, TheGenericSentenceComesInTheCurrentLanguage) {
  EXPECT_EQ(error_text(Error::from_library("sqlite", "database is locked")),
            "Действие не выполнено из-за непредвиденной ошибки. Подробности — в журнале программы.");
}

TEST_F(MessagesTest, ErrorValuesShowOnlyTheirOutermostTextHumanised) {
  set_message_language(Language::english);
  const Error bare = Error::message("Something odd");
  EXPECT_EQ(error_text(bare), "Something odd");
  // A context given without a kind leaves the kind found from EACCES in place, so the user reads
  // the permission sentence and not the note about the database path.
  const Error chained = Error::from_errno("open", EACCES).with_context("opening database /d/tallyhour.db");
  EXPECT_EQ(error_text(chained), tr("error.permission_denied")) << "the developer's note goes to the log";
  // A context given with save_failed adds that kind's own sentence in front, and the sentence for
  // the ENOSPC cause follows it.
  const Error wrapped =
      Error::from_errno("open", ENOSPC).with_context("writing /d/config.json", ErrorKind::save_failed);
  EXPECT_EQ(error_text(wrapped), "Could not save the file. " + tr("error.disk_full"));
}

// The source's code picks the message, whatever its text says; a context of
// our own still decides, and an unknown code reads as the generic sentence.
TEST_F(MessagesTest, AnErrorWithoutContextIsNamedByItsCode) {
  // This has to come before the array: the expected texts call tr() while the array is being built
  // and would otherwise be Russian, against English results in the loop.
  set_message_language(Language::english);
  // Extended SQLite codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
  // and 517 & 255 is 5, which is SQLITE_BUSY. The last case stands alone because EPROTO has no
  // sentence of its own to add after "Готово".
  struct Case {
    const char* name;
    Error error;
    std::string expected;
  } cases[] = {
      {"sqlite busy, own text", Error::from_sqlite(SQLITE_BUSY, "odd words"), tr("error.db_busy")},
      {"extended busy code", Error::from_sqlite(SQLITE_BUSY_SNAPSHOT), tr("error.db_busy")},
      {"sqlite full", Error::from_sqlite(SQLITE_FULL), tr("error.disk_full")},
      {"sqlite read-only", Error::from_sqlite(SQLITE_READONLY, "x"), tr("error.permission_denied")},
      {"sqlite cannot open, its words to the log", Error::from_sqlite(SQLITE_CANTOPEN, "no file"),
       tr("error.db_cant_open")},
      {"errno no space", Error::from_errno("write", ENOSPC), tr("error.disk_full")},
      {"errno access", Error::from_errno("open", EACCES), tr("error.permission_denied")},
      {"errno refused", Error::from_errno("connect", ECONNREFUSED), tr("error.cant_connect_server")},
      {"an unknown sqlite code reads as the generic sentence",
       Error::from_sqlite(SQLITE_CONSTRAINT, "database is locked"), tr("error.unexpected")},
      {"a missing file", Error::from_errno("open", ENOENT), tr("error.not_found")},
      {"a developer's context leaves the cause",
       Error::from_errno("open", ENOSPC).with_context("opening database /d/x.db"), tr("error.disk_full")},
      {"an own sentence decides", Error::from_errno("open", EPROTO).with_context("Готово", ErrorKind::own_text),
       "Готово"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(c.error), c.expected);
  }
}

// The store's refusals carry their kind beside a fixed English text; the user
// reads the kind's sentence in the current language.
TEST_F(MessagesTest, TheStoresRefusalsAreShownInTheUsersLanguage) {
  // The texts are the store's own constants and not copies, so a rewording in the store can't
  // leave this test checking old words.
  struct Case {
    const char* name;
    std::string_view text;
    ErrorKind kind;
    const char* key;
  } cases[] = {
      {"the stand-in", store::kStandInRefusalText, ErrorKind::stand_in, "error.stand_in_refused"},
      {"another user's record", store::kOtherUsersRecordText, ErrorKind::other_users_record,
       "error.other_users_record"},
  };
  for (const Case& c : cases) {
    for (Language language : {Language::english, Language::russian}) {
      SCOPED_TRACE(std::string(c.name) + (language == Language::english ? " en" : " ru"));
      // Set before any lookup of this round, so that the shown text and the expected one come from
      // the same language.
      set_message_language(language);
      // tr() answers an unknown key with an empty text. Without this check a missing message could
      // make both sides of the next comparison empty and let it pass.
      ASSERT_FALSE(tr(c.key).empty());
      EXPECT_EQ(error_text(Error::of_kind(c.kind, std::string(c.text))), tr(c.key));
      // The same words without the kind must be shown as they are, in English even when the
      // language is Russian.
      EXPECT_EQ(error_text(Error::message(std::string(c.text))), c.text) << "the words alone name nothing";
    }
  }
}

// Each kind names one message; the kinds whose text stands name none.
TEST(ErrorKindMessages, EachKindNamesItsMessageKey) {
  // An empty key means that the kind has no sentence in the table.
  struct Case {
    ErrorKind kind;
    std::string_view key;
  } cases[] = {
      {ErrorKind::unclassified, ""},
      {ErrorKind::own_text, ""},
      {ErrorKind::db_busy, "error.db_busy"},
      {ErrorKind::disk_full, "error.disk_full"},
      {ErrorKind::no_permission, "error.permission_denied"},
      {ErrorKind::cant_open_db, "error.db_cant_open"},
      {ErrorKind::file_busy, "error.file_busy"},
      {ErrorKind::cant_connect, "error.cant_connect_server"},
      {ErrorKind::timed_out, "conn.timeout"},
      {ErrorKind::credential_store, "error.keychain_down"},
      {ErrorKind::export_task_required, "error.export_task_required"},
      {ErrorKind::export_bad_time, "error.export_bad_time"},
      {ErrorKind::export_font, "error.pdf_font"},
      {ErrorKind::save_failed, "error.file_not_saved"},
      {ErrorKind::stand_in, "error.stand_in_refused"},
      {ErrorKind::other_users_record, "error.other_users_record"},
      {ErrorKind::store_is_folder, "error.store_is_folder"},
      {ErrorKind::is_a_pipe, "error.is_a_pipe"},
      {ErrorKind::is_a_device, "error.is_a_device"},
      {ErrorKind::is_a_socket, "error.is_a_socket"},
      {ErrorKind::not_a_file, "error.not_a_file"},
      {ErrorKind::too_large, "error.file_too_large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(error_message_key(c.kind), c.key);
    if (!c.key.empty()) {
      // Guards against a key that agrees here but is absent from the table, which would show the
      // user nothing. This test doesn't set a language, and it needn't, since the table must hold
      // both.
      EXPECT_FALSE(tr(c.key).empty());
    }
  }
}

// The kind comes from the source's code, the one place that reads SQLite and errno values.
TEST(ErrorKindMessages, SourcesCodesGiveTheirKinds) {
  // Kinds don't depend on the language, so this needs no fixture. Extended codes are reduced to
  // their primary code: SQLITE_READONLY_DBMOVED is 1032, and 1032 & 255 is 8, SQLITE_READONLY. In
  // the last cases a context without a kind keeps the one below it, and a context with a kind
  // replaces it.
  struct Case {
    const char* name;
    Error error;
    ErrorKind kind;
  } cases[] = {
      {"sqlite busy", Error::from_sqlite(SQLITE_BUSY), ErrorKind::db_busy},
      {"sqlite locked", Error::from_sqlite(SQLITE_LOCKED), ErrorKind::db_busy},
      {"extended busy", Error::from_sqlite(SQLITE_BUSY_TIMEOUT), ErrorKind::db_busy},
      {"sqlite full", Error::from_sqlite(SQLITE_FULL), ErrorKind::disk_full},
      {"sqlite perm", Error::from_sqlite(SQLITE_PERM), ErrorKind::no_permission},
      {"extended read-only", Error::from_sqlite(SQLITE_READONLY_DBMOVED), ErrorKind::no_permission},
      {"sqlite cannot open", Error::from_sqlite(SQLITE_CANTOPEN), ErrorKind::cant_open_db},
      {"sqlite constraint", Error::from_sqlite(SQLITE_CONSTRAINT), ErrorKind::unclassified},
      {"errno no space", Error::from_errno("write", ENOSPC), ErrorKind::disk_full},
      {"errno quota", Error::from_errno("write", EDQUOT), ErrorKind::disk_full},
      {"errno read-only file system", Error::from_errno("open", EROFS), ErrorKind::no_permission},
      {"errno busy", Error::from_errno("rename", EBUSY), ErrorKind::file_busy},
      {"errno unreachable", Error::from_errno("connect", EHOSTUNREACH), ErrorKind::cant_connect},
      {"errno not found", Error::from_errno("open", ENOENT), ErrorKind::not_found},
      {"errno not a directory", Error::from_errno("open", ENOTDIR), ErrorKind::not_a_folder},
      {"errno is a directory", Error::from_errno("open", EISDIR), ErrorKind::is_a_folder},
      {"sqlite damage", Error::from_sqlite(SQLITE_CORRUPT), ErrorKind::damaged},
      {"plain message", Error::message("x"), ErrorKind::unclassified},
      {"a plain context keeps a known cause", Error::from_errno("write", ENOSPC).with_context("x"),
       ErrorKind::disk_full},
      {"a plain context over an unknown cause", Error::message("x").with_context("y"), ErrorKind::unclassified},
      {"a context with its kind", Error::message("x").with_context("y", ErrorKind::save_failed),
       ErrorKind::save_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind(), c.kind);
  }
}

// A cause found at the source survives the developer's notes on the way up
// and is what the user reads, in their language; the notes go to the log.
TEST_F(MessagesTest, TheCauseSurvivesEveryContext) {
  // The cases hold keys and not texts, because each is looked up again in both languages.
  struct Case {
    const char* name;
    Error error;
    const char* key;
  } cases[] = {
      {"a full disk under two notes",
       Error::from_errno("write", ENOSPC)
           .with_context("writing the archive")
           .with_context("creating the backup archive"),
       "error.disk_full"},
      {"a missing folder", Error::from_errno("open", ENOENT).with_context("opening /x/y.csv"), "error.not_found"},
      {"a folder as the target", Error::from_errno("open", EISDIR).with_context("writing /x"), "error.is_a_folder"},
      {"SQLite's damage report",
       Error::corrupt("/x/tallyhour.db", "*** in database main ***\nPage 3: btreeInitPage()")
           .with_context("restoring the database"),
       "error.damaged"},
      {"notes over an unknown cause", Error::message("zip: bad").with_context("snapshotting the database"),
       "error.unexpected"},
  };
  // The errors were built once, under Russian, and are then read in both languages. This shows
  // that the sentence is chosen when it is asked for and isn't stored in the error.
  for (const Language language : {Language::english, Language::russian}) {
    set_message_language(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(error_text(c.error), tr(c.key));
    }
  }
}

// Our own sentence about what was being done is followed by the cause.
TEST_F(MessagesTest, AnOwnSentenceIsFollowedByItsCause) {
  set_message_language(Language::russian);
  // The sentence is passed without a full stop; joining it to the cause adds the ". " between
  // them.
  const Error opening =
      Error::from_errno("open", ENOENT).with_context("Не удалось открыть файл «a.csv»", ErrorKind::own_text);
  EXPECT_EQ(error_text(opening), "Не удалось открыть файл «a.csv». " + tr("error.not_found"));
  // With no cause below it, the sentence stands alone and gets no full stop.
  EXPECT_EQ(error_text(Error::of_kind(ErrorKind::own_text, "Готовый текст")), "Готовый текст");
}

// Russian goes by the last digits: 21 takes "one" and 22 "few", but 11 and 12 take "many", and so
// does 111, whose last two digits are 11. English has "one" for 1 and "other" for the rest, 0
// included.
TEST_F(MessagesTest, CountedTextsTakeTheLanguagesPluralForms) {
  struct Case {
    Language language;
    std::uint64_t count;
    const char* category;
  } cases[] = {
      {Language::russian, 1, "one"},   {Language::russian, 2, "few"},   {Language::russian, 5, "many"},
      {Language::russian, 11, "many"}, {Language::russian, 12, "many"}, {Language::russian, 21, "one"},
      {Language::russian, 22, "few"},  {Language::russian, 0, "many"},  {Language::russian, 111, "many"},
      {Language::english, 1, "one"},   {Language::english, 0, "other"}, {Language::english, 2, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    set_message_language(c.language);
    EXPECT_EQ(plural_category(c.count), c.category);
  }
  // The loop above ends on an English case, so Russian has to be set again.
  set_message_language(Language::russian);
  // Only a fragment is searched for, enough to prove the number and the word endings while leaving
  // the rest of the sentence free to change.
  EXPECT_NE(tr_count("sync.changes_refused", 1).find("1 ваше изменение и оставил своё"), std::string::npos);
  EXPECT_NE(tr_count("sync.changes_refused", 3).find("3 ваших изменения"), std::string::npos);
  EXPECT_NE(tr_count("sync.changes_refused", 5).find("5 ваших изменений"), std::string::npos);
  set_message_language(Language::english);
  EXPECT_NE(tr_count("sync.changes_refused", 1).find("refused 1 of your changes"), std::string::npos);

  // After "не менее" Russian uses the genitive, so 3 and 8 read alike ("символов") although their
  // categories are "few" and "many", while 21 reads like 1 ("символа"). Equal wording in two forms
  // is therefore correct here.
  struct Counted {
    Language language;
    std::uint64_t count;
    const char* text;
  } counted[] = {
      {Language::russian, 1, "Пароль слишком короткий: нужно не менее 1 символа."},
      {Language::russian, 3, "Пароль слишком короткий: нужно не менее 3 символов."},
      {Language::russian, 8, "Пароль слишком короткий: нужно не менее 8 символов."},
      {Language::russian, 21, "Пароль слишком короткий: нужно не менее 21 символа."},
      {Language::english, 1, "The password is too short: at least 1 character is required."},
      {Language::english, 8, "The password is too short: at least 8 characters are required."},
  };
  for (const Counted& c : counted) {
    SCOPED_TRACE(c.count);
    set_message_language(c.language);
    EXPECT_EQ(tr_count("error.password_too_short", c.count), c.text);
  }
}

// A "{n}" that counts things stands in a family with every plural form; the
// numbers that count nothing (a line, a version, a size unit) are named here.
TEST(MessageTable, EveryCountedTextHasAllItsPluralForms) {
  // A new message whose "{n}" counts nothing must be added here, or it fails for lack of a plural
  // ending.
  constexpr std::string_view kNotCounts[] = {
      "error.backup_newer_schema", "error.csv_after_quote",     "error.csv_encoding",
      "error.csv_open_quote",      "error.csv_record_too_long", "error.import_too_large",
      "storage.size_gb",           "storage.size_kb",           "storage.size_mb",
  };
  // The union of what the two languages use: "one", "few" and "many" for Russian, "one" and
  // "other" for English. The leading dot keeps a key that merely ends in such letters, like
  // "phone", from passing as a form.
  constexpr std::string_view kForms[] = {".few", ".many", ".one", ".other"};
  const auto table = message_table();
  auto has_key = [&](std::string_view key) {
    return std::ranges::any_of(table, [&](const Message& m) { return m.key == key; });
  };
  for (const Message& message : table) {
    SCOPED_TRACE(std::string(message.key));
    // Searching the English text is enough, as another test holds the placeholders of both
    // languages equal.
    if (message.english.find("{n}") == std::string_view::npos) continue;
    const auto form = std::ranges::find_if(kForms, [&](std::string_view f) { return message.key.ends_with(f); });
    if (form == std::end(kForms)) {
      EXPECT_TRUE(std::ranges::find(kNotCounts, message.key) != std::end(kNotCounts))
          << "a counted text without plural forms";
      // Needed, not just a shortcut: form is the end of the list here and must not be dereferenced
      // below.
      continue;
    }
    // Cuts off the ending with its dot: "x.y.few" has 7 characters, less 4 leaves "x.y".
    const std::string_view base = message.key.substr(0, message.key.size() - form->size());
    // Only the key's presence is asked for, so a form whose text leaves out "{n}" still counts as
    // part of the family.
    for (std::string_view f : kForms) EXPECT_TRUE(has_key(std::string(base) + std::string(f))) << f;
  }
}

// The Linux words for a full disk hold neither "disk" nor "full": the kind,
// not the text, names the message.
TEST_F(MessagesTest, AFullDiskIsNamedWhateverTheSystemCallsIt) {
  set_message_language(Language::english);
  const Error linux_words = Error::from_errno("write", ENOSPC);
  // Checks the premise first: if the system's words did contain "disk" or "full", the checks below
  // would prove nothing about the kind.
  ASSERT_EQ(linux_words.text(), "No space left on device");
  EXPECT_EQ(error_text(linux_words), tr("error.disk_full"));
  // The same cause arriving as a std::error_code must end in the same sentence as one built from
  // errno or from SQLite's code.
  EXPECT_EQ(io_error_text(std::error_code(ENOSPC, std::system_category())), tr("error.disk_full"));
  EXPECT_EQ(error_text(Error::from_sqlite(SQLITE_FULL)), tr("error.disk_full"));
}

// Our own texts stand as written: a path that happens to hold "busy" or "dns"
// is not read as a locked database or a network failure.
TEST_F(MessagesTest, OwnContextsAreNotReadByTheirWords) {
  // Must precede the array, whose expected texts are looked up as it is built.
  set_message_language(Language::english);
  // A bare Error::message("x") shows "x", but under a developer's note it reads as the generic
  // sentence. With save_failed the cause follows only if it is known: EACCES adds its sentence,
  // while "x" adds nothing.
  struct Case {
    const char* name;
    Error error;
    std::string expected;
  } cases[] = {
      {"busy inside a path", Error::message("x").with_context("opening /srv/busybox/data"), tr("error.unexpected")},
      {"dns inside a path", Error::message("x").with_context("reading /home/u/dnsmasq.conf"), tr("error.unexpected")},
      {"a save context names its cause",
       Error::from_errno("open", EACCES).with_context("writing /d/c.json", ErrorKind::save_failed),
       "Could not save the file. " + tr("error.permission_denied")},
      {"a save context without a cause says what failed, its detail to the log",
       Error::message("x").with_context("writing /d/c.json", ErrorKind::save_failed), tr("error.file_not_saved")},
      {"own kind without a context", Error::of_kind(ErrorKind::export_task_required, "export: task is required"),
       tr("error.export_task_required")},
      {"the credential store's words go to the log",
       Error::message("no session").with_context("keychain read: no session", ErrorKind::credential_store),
       tr("error.keychain_down")},
      {"an outside library's words are not read", Error::from_library("libsecret", "database is locked"),
       tr("error.unexpected")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(c.error), c.expected);
  }
}

TEST_F(MessagesTest, SystemErrorsAreNamedByTheirNumber) {
  set_message_language(Language::english);
  EXPECT_EQ(io_error_text(std::error_code(ENOENT, std::system_category())), tr("error.not_found"));
  // EPROTO has no kind of its own, so it falls to the generic sentence.
  EXPECT_EQ(io_error_text(std::error_code(EPROTO, std::system_category())), tr("error.unexpected"))
      << "the system's words go to the log";
  // The generic category is read like the system one. The sentence is spelled out to pin its
  // wording, which comparisons with tr() can't do.
  EXPECT_EQ(io_error_text(std::error_code(EACCES, std::generic_category())),
            "Permission denied: the program may not use that file or folder. Choose another place, or get access to "
            "it, and try again.");
}

TEST_F(MessagesTest, ContextWrappersTouchOnlyFailures) {
  struct Case {
    const char* name;
    Result<int> result;
    std::string expected;
  } cases[] = {
      {"opening", ctx_opening_database(Result<int>(fail_message("x")), "/d/t.db"), "opening database /d/t.db"},
      {"adding", ctx_adding_column(Result<int>(fail_message("x")), "projects", "budget"), "adding projects.budget"},
      {"dropping", ctx_dropping_column(Result<int>(fail_message("x")), "tags", "old"), "dropping tags.old"},
      {"snapshot", ctx_snapshotting(Result<int>(fail_message("x")), "/d/s.db"), "snapshotting database to /d/s.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops here if the wrapper turned the failure into a success, since the lines below read the
    // error.
    ASSERT_FALSE(c.result);
    // text() gives the outermost context, and source_text() the message at the bottom, which
    // wrapping must not lose.
    EXPECT_EQ(c.result.error().text(), c.expected);
    EXPECT_EQ(c.result.error().source_text(), "x");
  }
  // A success goes through the wrapper with its value untouched and no context added.
  const Result<int> passed = ctx_opening_database(Result<int>(7), "/d/t.db");
  ASSERT_TRUE(passed);
  EXPECT_EQ(*passed, 7);
}

// The first check runs in SetUp's Russian, the second after the switch.
TEST_F(MessagesTest, PoisonedLockTextIsTheSameInBothLanguages) {
  EXPECT_EQ(poisoned_lock_text(), "poisoned lock: another task failed inside");
  set_message_language(Language::english);
  EXPECT_EQ(poisoned_lock_text(), "poisoned lock: another task failed inside");
}

// Either language is a right answer, since the switch may fall before or after a lookup; a mixture
// or an empty text is not.
TEST_F(MessagesTest, LookupsRacingALanguageChangeAnswerOneWholeText) {
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    // The loop is bounded as well as stoppable, so the thread ends by itself even if stop is never
    // set.
    for (int i = 0; i < 20000 && !stop.load(); ++i) {
      set_message_language(i % 2 == 0 ? Language::english : Language::russian);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    const std::string text = tr("tray.quit");
    ASSERT_TRUE(text == "Quit" || text == "Выход") << text;
  }
  stop.store(true);
  // The thread uses stop by reference, so it must finish before this scope ends. Whichever
  // language it set last, TearDown puts the saved one back.
  flipper.join();
}

}  // namespace
}  // namespace th::state
