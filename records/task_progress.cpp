// The JSON form of a long command's progress message.
#include "records/task_progress.hpp"

#include "records/detail/record_fields.hpp"

namespace th::records {
namespace {

using detail::field;

constexpr auto kTaskProgressFields = detail::fields(
    field("step", &TaskProgress::step), field("done", &TaskProgress::done), field("total", &TaskProgress::total));

}  // namespace

void write_json(json::Writer& writer, const TaskProgress& progress) {
  detail::write_object(writer, progress, kTaskProgressFields);
}

}  // namespace th::records
