// The JSON form of a long command's progress message.
#include "records/task_progress.hpp"

namespace th::records {

void write_json(json::Writer& writer, const TaskProgress& progress) {
  writer.begin_object();
  writer.key("step").string(progress.step);
  writer.key("done").unsigned_integer(progress.done);
  writer.key("total").unsigned_integer(progress.total);
  writer.end_object();
}

}  // namespace th::records
