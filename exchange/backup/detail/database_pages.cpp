// The page walk over a streaming SQLite file: which pages are reached from which, as far as a refusal needs.
#include "exchange/backup/detail/database_pages.hpp"

#include <algorithm>

namespace th::exchange::detail {
namespace {

constexpr std::size_t kHeaderBytes = 100;
// The page holding this byte offset is never written by SQLite.
constexpr std::uint64_t kLockByteOffset = 0x40000000;

std::uint64_t be16(std::string_view bytes, std::size_t at) {
  return (static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at])) << 8) |
         static_cast<unsigned char>(bytes[at + 1]);
}

std::uint64_t be32(std::string_view bytes, std::size_t at) { return (be16(bytes, at) << 16) | be16(bytes, at + 2); }

// An SQLite varint at `at`, not past `end`; false when it runs past it.
bool varint(std::string_view bytes, std::size_t& at, std::size_t end, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= end) return false;
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    if (i == 8) {
      value = (value << 8) | byte;
      return true;
    }
    value = (value << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) return true;
  }
  return true;
}

// The bytes a record column of this serial type takes.
std::uint64_t serial_size(std::uint64_t type) {
  static constexpr std::uint64_t kSizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  if (type < 12) return kSizes[type];
  return (type - (type % 2 == 0 ? 12 : 13)) / 2;
}

}  // namespace

void DatabasePageWalk::start(std::string_view header) {
  const std::uint64_t raw_size = be16(header, 16);
  page_size_ = raw_size == 1 ? 65536 : raw_size;
  const auto reserved = static_cast<unsigned char>(header[20]);
  usable_ = page_size_ > reserved ? page_size_ - reserved : page_size_;
  page_count_ = declared_size_ / page_size_;
  pointer_maps_ = be32(header, 52) != 0;
  waiting_limit_ = std::max(kWaitingPageBytes / page_size_, kWaitingPagesFloor);
  reached_.assign(page_count_ + 1, false);
  waits_.assign(page_count_ + 1, false);
  schema_.assign(page_count_ + 1, false);
  mark(be32(header, 32));  // the first freelist trunk
  started_ = true;
}

Status DatabasePageWalk::take(std::string_view chunk) {
  while (!chunk.empty()) {
    const std::size_t wanted = started_ ? page_size_ : kHeaderBytes;
    const std::size_t room = wanted - std::min(buffer_.size(), wanted);
    buffer_.append(chunk.substr(0, room));
    chunk.remove_prefix(std::min(room, chunk.size()));
    if (buffer_.size() < wanted) return {};
    if (!started_) {
      start(buffer_);
      // Page 1 goes on filling from what the header began.
      continue;
    }
    if (next_page_ <= page_count_) TH_TRY_VOID(page(buffer_));
    ++next_page_;
    buffer_.clear();
  }
  return {};
}

void DatabasePageWalk::mark(std::uint64_t number) {
  if (number < 2 || number > page_count_ || reached_[number]) return;
  reached_[number] = true;
  if (waits_[number]) {
    waits_[number] = false;
    --waiting_;
  }
}

bool DatabasePageWalk::exempt(std::uint64_t number) const {
  if (number == kLockByteOffset / page_size_ + 1) return true;
  if (!pointer_maps_) return false;
  const std::uint64_t span = usable_ / 5 + 1;
  return number >= 2 && (number - 2) % span == 0;
}

// Collects what a b-tree page points to; false when the bytes are no b-tree
// page, and then nothing of them counts.
bool DatabasePageWalk::walk_btree(std::string_view bytes, std::size_t header_at, bool schema,
                                  std::vector<std::uint64_t>& marks,
                                  std::vector<std::uint64_t>& schema_children) const {
  const std::size_t usable = static_cast<std::size_t>(usable_);
  if (header_at + 12 > usable) return false;
  const auto type = static_cast<unsigned char>(bytes[header_at]);
  if (type != 2 && type != 5 && type != 10 && type != 13) return false;
  const bool interior = type == 2 || type == 5;
  const bool table = type == 5 || type == 13;
  const std::size_t header_size = interior ? 12 : 8;
  const std::size_t cells = static_cast<std::size_t>(be16(bytes, header_at + 3));
  const std::size_t pointers = header_at + header_size;
  if (pointers + 2 * cells > usable) return false;
  if (interior) {
    marks.push_back(be32(bytes, header_at + 8));
    if (schema) schema_children.push_back(marks.back());
  }
  // What of a payload stays on the page before its overflow chain begins.
  const std::uint64_t most = table ? usable_ - 35 : (usable_ - 12) * 64 / 255 - 23;
  const std::uint64_t least = (usable_ - 12) * 32 / 255 - 23;
  for (std::size_t i = 0; i < cells; ++i) {
    std::size_t at = static_cast<std::size_t>(be16(bytes, pointers + 2 * i));
    if (at < pointers + 2 * cells || at >= usable) return false;
    if (interior) {
      if (at + 4 > usable) return false;
      marks.push_back(be32(bytes, at));
      if (schema) schema_children.push_back(marks.back());
      at += 4;
      if (table) continue;  // a child and a key: no payload
    }
    std::uint64_t payload = 0;
    if (!varint(bytes, at, usable, payload)) return false;
    if (table) {
      std::uint64_t rowid = 0;
      if (!varint(bytes, at, usable, rowid)) return false;
    }
    std::uint64_t local = payload;
    if (payload > most) {
      const std::uint64_t kept = least + (payload - least) % (usable_ - 4);
      local = kept <= most ? kept : least;
      if (at + local + 4 > usable) return false;
      marks.push_back(be32(bytes, at + static_cast<std::size_t>(local)));
    }
    if (at + std::min<std::uint64_t>(local, usable) > usable) return false;
    // A schema row: type, name, table name, root page, sql. Its root page is reached from here.
    if (schema && type == 13) {
      const std::size_t end = at + static_cast<std::size_t>(local);
      std::size_t field = at;
      std::uint64_t header_bytes = 0;
      if (!varint(bytes, field, end, header_bytes) || at + header_bytes > end) continue;
      std::uint64_t types[4] = {};
      bool read = true;
      for (std::uint64_t& serial : types) read = read && varint(bytes, field, at + header_bytes, serial);
      if (!read) continue;
      std::uint64_t offset = at + header_bytes + serial_size(types[0]) + serial_size(types[1]) + serial_size(types[2]);
      const std::uint64_t size = serial_size(types[3]);
      if (types[3] < 1 || types[3] > 6 || offset + size > end) continue;
      std::uint64_t root = 0;
      for (std::uint64_t b = 0; b < size; ++b)
        root = (root << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset + b)]);
      marks.push_back(root);
    }
  }
  return true;
}

Status DatabasePageWalk::page(std::string_view bytes) {
  const std::uint64_t number = next_page_;
  if (number > 1 && exempt(number)) return {};
  if (number > 1 && !reached_[number]) {
    waits_[number] = true;
    if (++waiting_ > waiting_limit_) {
      return fail(Error::message("page " + std::to_string(number) + " of the database is reached from no page, nor " +
                                 std::to_string(waiting_ - 1) + " pages before it"));
    }
  }
  std::vector<std::uint64_t> marks;
  std::vector<std::uint64_t> schema_children;
  const bool schema = number == 1 || schema_[number];
  if (walk_btree(bytes, number == 1 ? kHeaderBytes : 0, schema, marks, schema_children)) {
    for (std::uint64_t child : schema_children) {
      if (child <= page_count_) schema_[child] = true;
    }
    for (std::uint64_t reached : marks) mark(reached);
    return {};
  }
  if (number == 1) return {};
  // An overflow page or a freelist trunk: the next of its chain, and a trunk's leaves.
  mark(be32(bytes, 0));
  const std::uint64_t leaves = be32(bytes, 4);
  if (leaves <= usable_ / 4 - 2) {
    bool all_pages = true;
    for (std::uint64_t i = 0; i < leaves && all_pages; ++i) {
      const std::uint64_t leaf = be32(bytes, 8 + 4 * i);
      all_pages = leaf >= 2 && leaf <= page_count_;
    }
    if (all_pages) {
      for (std::uint64_t i = 0; i < leaves; ++i) mark(be32(bytes, 8 + 4 * i));
    }
  }
  return {};
}

}  // namespace th::exchange::detail
