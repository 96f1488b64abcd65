// Following an SQLite file page by page as it streams out of an archive, to stop a bomb that carries a valid header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"

namespace th::exchange::detail {

// Every page of a sound database but the first is reached from another: a
// table or index root from the schema, a b-tree page from its parent, an
// overflow page from its cell or the page before it in its chain, a freelist
// page from its trunk. A page nothing has pointed to yet may still be reached
// from a later one (a parent written after its children), so a number of
// them may wait; a file made to fill the disk is pages nothing points to, and
// is refused once more of them wait than a sound file ever has: at most
// 16 MiB of such pages, and never fewer than 1024 pages.
inline constexpr std::uint64_t kWaitingPageBytes = 16ull * 1024 * 1024;
inline constexpr std::uint64_t kWaitingPagesFloor = 1024;

class DatabasePageWalk {
 public:
  // `declared_size`: what the archive says the file inflates to; its header
  // was already found to agree with it.
  explicit DatabasePageWalk(std::uint64_t declared_size) : declared_size_(declared_size) {}

  // The file's bytes from the first on, in any chunks. Fails at the first
  // page past the bound, with a detail for the log.
  Status take(std::string_view chunk);

 private:
  void start(std::string_view header);
  Status page(std::string_view bytes);
  bool walk_btree(std::string_view bytes, std::size_t header_at, bool schema, std::vector<std::uint64_t>& marks,
                  std::vector<std::uint64_t>& schema_children) const;
  void mark(std::uint64_t number);
  bool exempt(std::uint64_t number) const;

  std::uint64_t declared_size_;
  bool started_ = false;
  std::uint64_t page_size_ = 0;
  std::uint64_t usable_ = 0;
  std::uint64_t page_count_ = 0;
  bool pointer_maps_ = false;
  std::uint64_t waiting_limit_ = 0;
  std::uint64_t next_page_ = 1;
  std::uint64_t waiting_ = 0;
  std::vector<bool> reached_;
  std::vector<bool> waits_;
  std::vector<bool> schema_;
  std::string buffer_;
};

}  // namespace th::exchange::detail
