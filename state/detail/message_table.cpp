// The message table as constant data: the rows of every area, joined in key order.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

#include "state/detail/message_table.hpp"
#include "state/detail/messages_errors.hpp"
#include "state/detail/messages_program.hpp"
#include "state/detail/messages_reports.hpp"
#include "state/detail/messages_sync.hpp"

namespace th::state {
namespace {

// Each area's file keeps its rows in key order and only keys of its own areas,
// so a new row has one place to go.
constexpr bool rows_in_place(std::span<const Message> rows, std::initializer_list<std::string_view> areas) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && !(rows[i - 1].key < rows[i].key)) return false;
    const std::string_view area = rows[i].key.substr(0, rows[i].key.find('.'));
    if (std::ranges::find(areas, area) == areas.end()) return false;
  }
  return true;
}
static_assert(rows_in_place(detail::kErrorMessages, {"error"}), "error rows: sorted, error.* only");
static_assert(rows_in_place(detail::kProgramMessages, {"app", "screen", "settings", "storage", "tray"}),
              "program rows: sorted, of the program's areas only");
static_assert(rows_in_place(detail::kReportMessages,
                            {"calendar", "col", "export", "kpi", "metric", "report", "sheet", "weekday"}),
              "report rows: sorted, of the report areas only");
static_assert(rows_in_place(detail::kSyncMessages, {"conn", "sync"}), "sync rows: sorted, conn.* and sync.* only");

// Sorted by key bytes so lookups can bisect.
template <std::size_t... N>
constexpr auto joined_in_key_order(const std::array<Message, N>&... areas) {
  std::array<Message, (N + ...)> all{};
  auto out = all.begin();
  ((out = std::ranges::copy(areas, out).out), ...);
  std::ranges::sort(all, {}, &Message::key);
  return all;
}
constexpr auto kMessages = joined_in_key_order(detail::kErrorMessages, detail::kProgramMessages,
                                               detail::kReportMessages, detail::kSyncMessages);

constexpr bool keys_unique() {
  for (std::size_t i = 1; i < kMessages.size(); ++i) {
    if (kMessages[i - 1].key == kMessages[i].key) return false;
  }
  return true;
}
static_assert(keys_unique(), "message keys must stay unique");
static_assert(std::ranges::all_of(kMessages,
                                  [](const Message& m) {
                                    return m.key.size() >= kMinKeyLength && m.key.size() <= kMaxKeyLength;
                                  }),
              "message keys are 7 to 30 bytes long");

}  // namespace

std::span<const Message> message_table() { return kMessages; }

}  // namespace th::state
