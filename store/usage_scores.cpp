// Usage scores: the decayed pick count, its upsert, the per-user load and its JSON form.
#include "store/usage_scores.hpp"

#include <chrono>
#include <cmath>

#include "records/json/field_table.hpp"
#include "records/time/time.hpp"
#include "store/sql.hpp"

namespace th::store {
namespace {

// Ties each JSON key to its map. A further kind of score needs an entry here, a map in UsageScores
// and a branch in load_usage_scores.
constexpr auto kUsageScoresFields = json::field_table::fields(
    json::field_table::field("clients", &UsageScores::clients),
    json::field_table::field("projects", &UsageScores::projects), json::field_table::field("tags", &UsageScores::tags));

// What bump_usage_score reads of a row before handing it to next_usage_score. Its reader turns a
// NULL score into 0, so there only the stamp can be absent.
struct StoredScore {
  std::optional<double> score;
  std::optional<std::string> updated_at;
};

}  // namespace

void write_json(json::Writer& writer, const UsageScores& scores) {
  json::field_table::write_object(writer, scores, kUsageScoresFields);
}

double next_usage_score(std::optional<double> old_score, const std::optional<std::string>& stamp,
                        records::Instant now) {
  // Without a stamp the old score has no age to decay over, so it is dropped.
  if (!old_score || !stamp) return 1.0;
  // Stays 0 when the stamp does not parse, so the old score then counts in full: 3 becomes 4.
  std::int64_t age_seconds = 0;
  if (auto then = records::parse_rfc3339(*stamp)) {
    age_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *then).count();
    // A clock set back would make the age negative, and the exponent below would then enlarge the
    // old score instead of shrinking it.
    if (age_seconds < 0) age_seconds = 0;
  }
  const double days = static_cast<double>(age_seconds) / 86400.0;
  // With a half-life of 30 days, a score of 4 last picked 30 days ago gives 4 * 0.5 + 1 = 3, and
  // after 60 days 4 * 0.25 + 1 = 2. The decay also bounds the score: one pick every day levels off
  // near 44.
  return *old_score * std::exp2(-days / kUsageHalfLifeDays) + 1.0;
}

Status bump_usage_score(Connection& db, std::string_view user_id, std::string_view entity_type,
                        std::string_view entity_id) {
  // One clock reading serves both the decay and the new stamp, so the next pick measures its age
  // from exactly the instant this score stands for.
  const records::Instant now = db.clock().now();
  auto row = TH_TRY(query_first(
      db, "SELECT score, updated_at FROM entity_usage WHERE user_id = ?1 AND entity_type = ?2 AND entity_id = ?3",
      [](const Statement& s) -> Result<StoredScore> {
        // A NULL score is a count of nothing yet.
        return StoredScore{TH_TRY(s.optional_number(0)).value_or(0.0), TH_TRY(s.optional_text(1))};
      },
      user_id, entity_type, entity_id));
  const double score = row ? next_usage_score(row->score, row->updated_at, now) : 1.0;
  const std::string stamp = records::timestamp_text(now);
  // Score and stamp are replaced together, because a score only has meaning as of its stamp; a new
  // score under an old stamp would be decayed twice for the same days.
  TH_TRY_VOID(execute(db,
                      "INSERT INTO entity_usage (user_id, entity_type, entity_id, score, updated_at) VALUES (?1, ?2, "
                      "?3, ?4, ?5) ON CONFLICT(user_id, entity_type, entity_id) DO UPDATE SET score = excluded.score, "
                      "updated_at = excluded.updated_at",
                      user_id, entity_type, entity_id, score, stamp));
  return {};
}

Result<UsageScores> load_usage_scores(Connection& db, std::string_view user_id) {
  UsageScores scores;
  Statement statement =
      TH_TRY(Statement::prepare(db, "SELECT entity_type, entity_id, score FROM entity_usage WHERE user_id = ?1"));
  TH_TRY_VOID(statement.bind(user_id));
  // Scores are handed out as stored, without decay up to now: a client picked once yesterday and
  // one picked once a year ago both load as 1.
  while (TH_TRY(statement.step())) {
    const std::string_view type = TH_TRY(statement.text_view(0));
    std::string id = TH_TRY(statement.text(1));
    const double score = TH_TRY(statement.optional_number(2)).value_or(0.0);
    if (type == "client") {
      // The upsert's conflict key holds user, type and id, so within one user's rows no assignment
      // replaces an earlier one.
      scores.clients[std::move(id)] = score;
    } else if (type == "project") {
      scores.projects[std::move(id)] = score;
    } else if (type == "tag") {
      scores.tags[std::move(id)] = score;
    }
  }
  return scores;
}

}  // namespace th::store
