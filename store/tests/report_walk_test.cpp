// The reports' range walk: the same entries as the ordered list, the list's order restored, tag links read at once.
#include "store/report_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "store/entry_lists.hpp"
#include "store/tests/test_support.hpp"
#include "store/time_entries.hpp"

namespace th::store {
namespace {

using records::TimeEntry;
using testing::must_run;

// Fixture with one fixed set of u1 entries that the ordered list and the report walk both read, so
// that one result can be checked against the other. The rows are chosen so that a wrong tie-break,
// a comparison by instant or a missed filter changes the resulting order or count.
class StoreReportWalk : public testing::StoreFixture {
 protected:
  // The base SetUp has to run first, since the calls after it already use db. t3, t1 and t2 share
  // one start text and are stored in that order, so only the order of storing can separate them;
  // their ids would sort differently. 'gone' has a deleted_at and 'other' belongs to u2, so no
  // expected list names them. t3 fills the optional report fields except end_time, and micro6 has
  // an end and is archived, so a dropped column shows up in the comparisons.
  void SetUp() override {
    StoreFixture::SetUp();
    testing::cache_two_workspaces(db);
    // Inserted out of start order, with equal starts, a "Z" text and texts
    // that agree in their first 24 bytes.
    must_run(
        db,
        "INSERT INTO time_entries (id, user_id, workspace_id, task, start_time, end_time, updated_at, deleted_at, "
        "archived, project_id, client_ref_id, created_by, is_billable, billable_rate, billing_mode, currency, "
        "description) VALUES "
        "('t3', 'u1', NULL, 'tie 1', '2025-03-03T09:00:00+00:00', NULL, 'u', NULL, 0, 'p', 'c', 'm', 1, 2.5, "
        "'task', 'EUR', 'first'),"
        "('micro6', 'u1', 'w-me', 'micro 6', '2025-03-03T09:00:00.123456+00:00', '2025-03-03T10:00:00+00:00', 'u', "
        "NULL, 1, NULL, NULL, NULL, 0, NULL, NULL, NULL, NULL),"
        "('late', 'u1', 'w-team', 'later', '2025-03-04T09:00:00+00:00', NULL, 'u', NULL, 0, NULL, NULL, NULL, 0, "
        "NULL, NULL, NULL, NULL),"
        "('t1', 'u1', 'w-me', 'tie 2', '2025-03-03T09:00:00+00:00', NULL, 'u', NULL, 0, NULL, NULL, NULL, 0, NULL, "
        "NULL, NULL, NULL),"
        "('gone', 'u1', NULL, 'deleted', '2025-03-03T09:00:00+00:00', NULL, 'u', 'x', 0, NULL, NULL, NULL, 0, "
        "NULL, NULL, NULL, NULL),"
        "('zed', 'u1', NULL, 'z text', '2025-03-03T09:00:00Z', NULL, 'u', NULL, 0, NULL, NULL, NULL, 0, NULL, "
        "NULL, NULL, NULL),"
        "('micro7', 'u1', NULL, 'micro 7', '2025-03-03T09:00:00.123457+00:00', NULL, 'u', NULL, 0, NULL, NULL, "
        "NULL, 0, NULL, NULL, NULL, NULL),"
        "('t2', 'u1', NULL, 'tie 3', '2025-03-03T09:00:00+00:00', NULL, 'u', NULL, 0, NULL, NULL, NULL, 0, NULL, "
        "NULL, NULL, NULL),"
        "('other', 'u2', NULL, 'not mine', '2025-03-03T09:00:00+00:00', NULL, 'u', NULL, 0, NULL, NULL, NULL, 0, "
        "NULL, NULL, NULL, NULL);");
  }

  // The walk's entries put back in order with RangeOrder.
  std::vector<TimeEntry> walked_in_order(const std::optional<std::string>& from, const std::optional<std::string>& to) {
    std::vector<TimeEntry> walked;
    RangeOrder order;
    // The entry and its order key are recorded in the same visit, so position i in the RangeOrder
    // stands for walked[i]. Skipping one of the two calls for an entry would shift all later
    // positions.
    Status done = for_each_report_entry(db, "u1", from, to, [&](TimeEntry& e, std::int64_t rowid) -> Status {
      walked.push_back(e);
      order.add(e.start_time, rowid);
      return {};
    });
    // A gtest ASSERT needs a function returning void, so this helper throws, and gtest reports the
    // exception as a failure of the running test.
    if (!done) throw std::runtime_error(done.error().text());
    std::vector<TimeEntry> ordered;
    // positions() gives indexes in the order of adding, newest start first: if the third entry
    // visited is the newest, the first index is 2.
    for (std::uint32_t i : order.positions()) ordered.push_back(walked[i]);
    return ordered;
  }
};

// Only the fields the walk fills, taken from a whole record.
TimeEntry report_fields(const TimeEntry& e) {
  // What is not copied below keeps the value of a fresh TimeEntry. When the walk starts to fill
  // another field, that field has to be copied here too, or the comparisons with the list fail.
  TimeEntry out;
  out.id = e.id;
  out.project_id = e.project_id;
  out.task = e.task;
  out.description = e.description;
  out.start_time = e.start_time;
  out.end_time = e.end_time;
  out.is_billable = e.is_billable;
  out.archived = e.archived;
  out.billable_rate = e.billable_rate;
  out.billing_mode = e.billing_mode;
  out.currency = e.currency;
  out.client_ref_id = e.client_ref_id;
  out.workspace_id = e.workspace_id;
  out.created_by = e.created_by;
  return out;
}

// Compares the walk with load_entries_in_range and both with ids written by hand, so the two
// cannot pass by sharing the same mistake.
TEST_F(StoreReportWalk, WalkInRangeOrderIsTheOrderedList) {
  // At the first byte where the starts differ, 'Z' (0x5A) is above '.' (0x2E), which is above '+'
  // (0x2B); this gives zed, the micro rows, then the ties. In the "bounds" case zed therefore
  // stays in although its instant, 09:00:00, lies before the lower bound of 09:00:00.1, while t3,
  // t1 and t2 fall out. The "a scope" case loses only 'late', the w-team row; rows without a
  // workspace stay.
  struct Case {
    const char* name;
    std::optional<std::string> active;
    std::optional<std::string> from, to;
    std::vector<std::string> ids;
  } cases[] = {
      // Text order, not instant order: "Z" sorts above "+00:00", ".5" above no fraction.
      {"everything", std::nullopt, std::nullopt, std::nullopt, {"late", "zed", "micro7", "micro6", "t3", "t1", "t2"}},
      {"a scope", "w-me", std::nullopt, std::nullopt, {"zed", "micro7", "micro6", "t3", "t1", "t2"}},
      {"bounds", std::nullopt, "2025-03-03T09:00:00.1Z", "2025-03-04T00:00:00Z", {"zed", "micro7", "micro6"}},
      {"nothing in range", std::nullopt, "2026-01-01T00:00:00Z", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither reader takes a workspace argument: the scope comes from what is active in db. It is
    // set for each case, nullopt included, so the scope of one case does not carry over into the
    // next.
    testing::set_active(db, c.active);
    auto listed = load_entries_in_range(db, "u1", c.from, c.to);
    ASSERT_TRUE(listed) << listed.error().text();
    const std::vector<TimeEntry> walked = walked_in_order(c.from, c.to);
    std::vector<std::string> ids;
    for (const TimeEntry& e : walked) ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids);
    // Fatal on purpose, because the loop below indexes both vectors with the same i.
    ASSERT_EQ(walked.size(), listed->size());
    for (std::size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(walked[i], report_fields((*listed)[i]));
  }
}

// Newest first the walk needs no putting back: equal starts come in the order they were stored.
TEST_F(StoreReportWalk, NewestFirstIsTheOrderedListItself) {
  // The four cases cover each combination of a present and an absent bound, as a missing bound
  // must not change the order.
  struct Case {
    const char* name;
    std::optional<std::string> from, to;
  } cases[] = {
      {"no bounds", std::nullopt, std::nullopt},
      {"from only", "2025-03-03T09:00:00Z", std::nullopt},
      {"to only", std::nullopt, "2025-03-04T00:00:00Z"},
      {"both", "2025-03-03T09:00:00.1Z", "2025-03-04T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listed = load_entries_in_range(db, "u1", c.from, c.to);
    ASSERT_TRUE(listed) << listed.error().text();
    std::vector<TimeEntry> walked;
    // The rowid is ignored and the entries are kept just as they arrive. Without a RangeOrder to
    // repair it, a wrong place among the equal starts t3, t1 and t2 fails the comparison below.
    ASSERT_TRUE(for_each_report_entry(
        db, "u1", c.from, c.to,
        [&](TimeEntry& e, std::int64_t) -> Status {
          walked.push_back(e);
          return {};
        },
        WalkOrder::newest_first));
    ASSERT_EQ(walked.size(), listed->size());
    for (std::size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(walked[i], report_fields((*listed)[i]));
  }
}

TEST_F(StoreReportWalk, BadRowsAndFailingVisitsEndTheWalk) {
  int visited = 0;
  // The visitor fails on its second call. u1 has seven live entries, so a walk that went on after
  // the error would raise visited above 2. The visitor's own error must come back unchanged.
  auto stopped = for_each_report_entry(db, "u1", std::nullopt, std::nullopt, [&](TimeEntry&, std::int64_t) -> Status {
    return ++visited == 2 ? fail_message("enough") : Status{};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "enough");
  EXPECT_EQ(visited, 2);
  // A NULL in is_billable must end the walk with SQLITE_MISMATCH and not be read as false, which
  // would quietly report the entry as not billable.
  must_run(db, "UPDATE time_entries SET is_billable = NULL WHERE id = 't1'");
  auto bad =
      for_each_report_entry(db, "u1", std::nullopt, std::nullopt, [](TimeEntry&, std::int64_t) { return Status{}; });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().sqlite_code(), SQLITE_MISMATCH);
}

// The order compares bytes as SQLite does; a table of texts sorted both ways.
TEST(RangeOrder, SortsAsSqliteOrdersTextsThenRowids) {
  // Indexes 0, 1 and 9 hold the same text, so only the rowid decides among them. The two texts
  // with a zero byte are built with an explicit length, as a plain literal would end at that byte;
  // they sort just above "2025-03-03". The last text starts with byte 0xC3, which comes first in
  // descending order only if bytes compare as unsigned.
  const std::vector<std::string> texts = {"2025-03-03T09:00:00+00:00",
                                          "2025-03-03T09:00:00+00:00",
                                          "2025-03-03T09:00:00Z",
                                          "2025-03-03T09:00:00.123456+00:00",
                                          "2025-03-03T09:00:00.123457+00:00",
                                          "2025-03-03T09:00:00.1234",  // ends where the longer ones go on
                                          "2025-03-03T09:00:00.12345",
                                          "",
                                          "2025-03-03",
                                          "2025-03-03T09:00:00+00:00",
                                          std::string("2025-03-03\0x", 12),
                                          std::string("2025-03-03\0", 11),
                                          "\xc3\xa9t\xc3\xa9"};
  Connection memory = testing::must(open_memory_database());
  must_run(memory, "CREATE TABLE t (v TEXT)");
  RangeOrder order;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Rowids fall as i grows, 100, 93, 86 and so on, so rowid order is the reverse of the order of
    // adding. The equal texts 0, 1 and 9 have rowids 100, 93 and 37 and must come out as 9, 1, 0;
    // breaking ties by position would give 0, 1, 9.
    ASSERT_TRUE(
        execute(memory, "INSERT INTO t (rowid, v) VALUES (?1, ?2)", static_cast<std::int64_t>(100 - i * 7), texts[i]));
    order.add(texts[i], static_cast<std::int64_t>(100 - i * 7));
  }
  // SQLite's own sort supplies the expected order, so no list has to be kept by hand when a text
  // is added above.
  auto expected = query_rows(memory, "SELECT rowid FROM t ORDER BY v DESC, rowid", read_integer0);
  ASSERT_TRUE(expected);
  std::vector<std::int64_t> got;
  // Turns each position back into its rowid with the formula used for inserting; the two must stay
  // the same.
  for (std::uint32_t i : order.positions()) got.push_back(static_cast<std::int64_t>(100 - i * 7));
  EXPECT_EQ(got, *expected);
}

// Fixture for the two ways of reading tag links: load_tag_links for a known set of entries and
// EntryTagReader for one entry at a time. Both hand out numbers that index a table of tag ids.
class StoreTagLinks : public testing::StoreFixture {
 protected:
  // Each asked entry's tag ids as texts.
  std::map<std::string, std::vector<std::string>> links_of(const std::vector<std::string_view>& ids) {
    auto links = load_tag_links(db, ids);
    if (!links) throw std::runtime_error(links.error().text());
    std::map<std::string, std::vector<std::string>> out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Indexing the map creates the key even if the entry has no links, so an asked id such as
      // "none" appears with an empty list.
      std::vector<std::string>& tags = out[std::string(ids[i])];
      for (std::uint32_t t : links->of(i)) tags.push_back(links->tag_ids()[t]);
    }
    return out;
  }
};

// Both ways of reading (every link, or each entry's) give each entry its own
// links in tag id order; a replaced link is gone.
TEST_F(StoreTagLinks, EachEntryGetsItsLinksInTagOrder) {
  // The tags of 'a' go in as z, m, b-2, so reading them in stored order would not give the
  // expected b-2, m, z. For 'c' the link to m is replaced by q and k, which must come back as k,
  // q.
  must_run(db,
           "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('a', 'z'), ('b', 'x'), ('a', 'm'), "
           "('a', 'b-2'), ('c', 'm')");
  ASSERT_TRUE(replace_entry_tags(db, "c", {"q", "k"}));
  const std::map<std::string, std::vector<std::string>> expected = {
      {"a", {"b-2", "m", "z"}}, {"b", {"x"}}, {"c", {"k", "q"}}, {"none", {}}};
  EXPECT_EQ(links_of({"c", "none", "a", "b"}), expected) << "reading every link";
  // Many links of other entries make looking up the few asked for cheaper.
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(execute(db, "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES (?1, 't')",
                        "other-" + std::to_string(i)));
  }
  EXPECT_EQ(links_of({"c", "none", "a", "b"}), expected) << "looking each entry up";
  EXPECT_TRUE(links_of({}).empty());
  must_run(db, "DELETE FROM time_entry_tags");
  EXPECT_EQ(links_of({"a"}), (std::map<std::string, std::vector<std::string>>{{"a", {}}}));
}

// Read in one pass into the index or entry by entry, each entry gets the same
// links; ids with no links, or none in the table, get none.
TEST_F(StoreTagLinks, TheTagReaderAnswersAlikeFromItsIndexAndItsStatement) {
  must_run(db,
           "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('a', 'z'), ('b', 'x'), ('a', 'm'), "
           "('a', 'b-2'), ('c', 'm')");
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(execute(db, "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES (?1, 't')",
                        "entry-" + std::to_string(i)));
  }
  // The first reader gets no entry count; the second is told to expect 1000 entries, against 205
  // links in the table, to make it build its index.
  auto one_by_one = EntryTagReader::prepare(db);
  auto indexed = EntryTagReader::prepare(db, 1000);
  ASSERT_TRUE(one_by_one && indexed);
  // The numbers are turned into texts through the reader's own tag_ids(), because a number means
  // something only within the reader that gave it.
  auto read = [](EntryTagReader& reader, std::string_view id) {
    std::vector<std::string> ids;
    for (const std::uint32_t t : reader.read(id)) ids.push_back(reader.tag_ids().at(t));
    return ids;
  };
  // Besides ids with links this asks for an empty id, for "entry-200", one past the last inserted,
  // and for "a " with a trailing space, which must not match "a".
  for (const std::string id : {"a", "b", "c", "none", "", "entry-0", "entry-199", "entry-200", "a "}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(read(*indexed, id), read(*one_by_one, id));
  }
  // Equal answers alone would also hold if both readers returned nothing, so 'a' is checked
  // against its known tags as well.
  EXPECT_EQ(read(*one_by_one, "a"), (std::vector<std::string>{"b-2", "m", "z"}));
  EXPECT_EQ(read(*indexed, "a"), (std::vector<std::string>{"b-2", "m", "z"}));
  // With no links in the table every entry has none, however it is read.
  must_run(db, "DELETE FROM time_entry_tags");
  // An empty table is tried with no, few and many expected entries, so that the choice of reading
  // way cannot matter here.
  for (const std::int64_t entries : {0, 1, 1000}) {
    SCOPED_TRACE(entries);
    auto empty = EntryTagReader::prepare(db, entries);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(read(*empty, "a").empty());
  }
}

}  // namespace
}  // namespace th::store
