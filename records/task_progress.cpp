// The JSON form of a long command's progress message.
#include "records/task_progress.hpp"

#include "records/json/field_table.hpp"

namespace th::records {
namespace {

using json::field_table::field;

constexpr auto kTaskProgressFields = json::field_table::fields(
    field("step", &TaskProgress::step), field("done", &TaskProgress::done), field("total", &TaskProgress::total));

}  // namespace

void write_json(json::Writer& writer, const TaskProgress& progress) {
  json::field_table::write_object(writer, progress, kTaskProgressFields);
}

}  // namespace th::records
