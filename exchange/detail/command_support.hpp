// Argument readers shared by the report and export command families.
#pragma once

#include <string_view>

#include "exchange/command_bodies.hpp"
#include "records/json.hpp"

namespace th::exchange::detail {

// The four filter lists (clientIds, projectIds, tagIds, memberIds); null or missing is empty.
Result<ReportFilters> read_filters(std::string_view command, const json::Value& args);
// userId, preset, startDate, endDate, the filters and, when asked, grouping.
Result<ReportRequest> read_report_request(std::string_view command, const json::Value& args, bool with_grouping);

}  // namespace th::exchange::detail
