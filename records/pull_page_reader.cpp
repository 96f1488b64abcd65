// The one-pass pull page reader: parser events put straight into the records by their field tables.
#include "records/pull_page_reader.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json/sax.hpp"
#include "records/pull_fields.hpp"

namespace th::records {
namespace {

using json::Value;

// A scalar as the field rules see it: a string's text, or the parser's value.
struct Token {
  enum class Kind : std::uint8_t { string, null, boolean, signed_integer, unsigned_integer, floating };
  Kind kind;
  std::string_view text{};
  const Value* value = nullptr;
};

Token token_of(const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean: return {Token::Kind::boolean, {}, &value};
    case Value::value_t::number_integer: return {Token::Kind::signed_integer, {}, &value};
    case Value::value_t::number_unsigned: return {Token::Kind::unsigned_integer, {}, &value};
    case Value::value_t::number_float: return {Token::Kind::floating, {}, &value};
    default: return {Token::Kind::null, {}, &value};
  }
}

// The value rules of the record reader's codecs, for the plain form: false
// where the codec would fail, so the page goes to the record reader.
bool take(std::string& out, const Token& token) {
  if (token.kind != Token::Kind::string) return false;
  out.assign(token.text);
  return true;
}

bool take(std::optional<std::string>& out, const Token& token) {
  if (token.kind == Token::Kind::null) {
    out.reset();
    return true;
  }
  if (token.kind != Token::Kind::string) return false;
  out.emplace(token.text);
  return true;
}

bool take(bool& out, const Token& token) {
  if (token.kind != Token::Kind::boolean) return false;
  out = token.value->get<bool>();
  return true;
}

bool take(std::int64_t& out, const Token& token) {
  if (token.kind == Token::Kind::signed_integer) {
    out = token.value->get<std::int64_t>();
    return true;
  }
  if (token.kind != Token::Kind::unsigned_integer) return false;
  const auto number = token.value->get<std::uint64_t>();
  if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  out = static_cast<std::int64_t>(number);
  return true;
}

bool take(std::optional<std::int64_t>& out, const Token& token) {
  if (token.kind == Token::Kind::null) {
    out.reset();
    return true;
  }
  std::int64_t number = 0;
  if (!take(number, token)) return false;
  out = number;
  return true;
}

bool take(std::optional<double>& out, const Token& token) {
  switch (token.kind) {
    case Token::Kind::null: out.reset(); return true;
    case Token::Kind::signed_integer: out = static_cast<double>(token.value->get<std::int64_t>()); return true;
    case Token::Kind::unsigned_integer: out = static_cast<double>(token.value->get<std::uint64_t>()); return true;
    case Token::Kind::floating: out = token.value->get<double>(); return true;
    default: return false;
  }
}

// A list of texts is only read from an array, never from a scalar.
bool take(std::vector<std::string>&, const Token&) { return false; }

// One record's field table as the one pass uses it: the key look-up, the
// value rules, the required fields and the lists of texts.
template <class T, auto& Table>
class FieldTable {
 public:
  static constexpr std::size_t kSize = std::tuple_size_v<std::remove_cvref_t<decltype(Table)>>;
  static_assert(kSize <= 64, "the fields seen are kept as bits");

  FieldTable() {
    std::size_t i = 0;
    std::apply(
        [&](const auto&... each) {
          ((keys_[i] = each.key, required_ |= each.presence == json::Presence::required ? bit(i) : 0, ++i), ...);
        },
        Table);
    // Our server writes keys in byte order, the records list them in their
    // own: the look-up tries the field after the last one in both orders.
    std::array<std::size_t, kSize> sorted{};
    for (std::size_t k = 0; k < kSize; ++k) sorted[k] = k;
    std::sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
    first_sorted_ = sorted[0];
    for (std::size_t k = 0; k < kSize; ++k) next_sorted_[sorted[k]] = k + 1 < kSize ? sorted[k + 1] : 0;
  }

  static constexpr std::uint64_t bit(std::size_t index) { return std::uint64_t{1} << index; }

  // The field named by the key, or kSize; `last` is the field read before it, or kSize.
  std::size_t find(std::string_view key, std::size_t last) const {
    const std::size_t sorted_guess = last == kSize ? first_sorted_ : next_sorted_[last];
    if (keys_[sorted_guess] == key) return sorted_guess;
    const std::size_t order_guess = last == kSize ? 0 : last + 1;
    if (order_guess < kSize && keys_[order_guess] == key) return order_guess;
    for (std::size_t i = 0; i < kSize; ++i) {
      if (keys_[i] == key) return i;
    }
    return kSize;
  }

  bool set(T& record, std::size_t index, const Token& token) const {
    return set_at(record, index, token, std::make_index_sequence<kSize>{});
  }

  // The list of texts the field holds, or none when it holds something else.
  std::vector<std::string>* strings(T& record, std::size_t index) const {
    return strings_at(record, index, std::make_index_sequence<kSize>{});
  }

  std::uint64_t required() const { return required_; }
  std::string_view key(std::size_t index) const { return keys_[index]; }

 private:
  template <std::size_t... I>
  static bool set_at(T& record, std::size_t index, const Token& token, std::index_sequence<I...>) {
    bool taken = false;
    (void)((I == index ? (taken = take(record.*(std::get<I>(Table).member), token), true) : false) || ...);
    return taken;
  }

  template <std::size_t... I>
  static std::vector<std::string>* strings_at(T& record, std::size_t index, std::index_sequence<I...>) {
    std::vector<std::string>* list = nullptr;
    (void)((I == index ? (list = strings_of(record.*(std::get<I>(Table).member)), true) : false) || ...);
    return list;
  }

  static std::vector<std::string>* strings_of(std::vector<std::string>& member) { return &member; }
  template <class F>
  static std::vector<std::string>* strings_of(F&) {
    return nullptr;
  }

  std::array<std::string_view, kSize> keys_{};
  std::array<std::size_t, kSize> next_sorted_{};
  std::size_t first_sorted_ = 0;
  std::uint64_t required_ = 0;
};

using RefFields = FieldTable<RemoteRef, kRemoteRefFields>;
using EntryFields = FieldTable<RemoteEntry, kRemoteEntryFields>;
using SettingsFields = FieldTable<RemoteSettings, kRemoteSettingsFields>;

const RefFields& ref_fields() {
  static const RefFields table;
  return table;
}
const EntryFields& entry_fields() {
  static const EntryFields table;
  return table;
}
const SettingsFields& settings_fields() {
  static const SettingsFields table;
  return table;
}

// The page's own keys, in the record's order.
enum class PageField : std::uint8_t {
  clients,
  projects,
  tags,
  time_entries,
  user_settings,
  server_time,
  revision,
  has_more,
  visibility_reset,
  none
};

PageField page_field(std::string_view key) {
  static constexpr std::pair<std::string_view, PageField> kKeys[] = {
      {"clients", PageField::clients},
      {"projects", PageField::projects},
      {"tags", PageField::tags},
      {"time_entries", PageField::time_entries},
      {"user_settings", PageField::user_settings},
      {"server_time", PageField::server_time},
      {"revision", PageField::revision},
      {"has_more", PageField::has_more},
      {"visibility_reset", PageField::visibility_reset},
  };
  for (const auto& [name, field] : kKeys) {
    if (name == key) return field;
  }
  return PageField::none;
}

// The parser's sink. Any event the plain form does not have stops the
// parse, and the page is then left to the record reader.
class PageSink {
 public:
  explicit PageSink(PullResponse& page) : page_(page) {}

  bool finished() const { return at_ == At::finished; }

  bool scalar(Value&& value, std::size_t) {
    if (skipping()) return true;
    return token(token_of(value));
  }
  bool string(std::string_view text, std::size_t) {
    if (skipping()) return true;
    return token(Token{Token::Kind::string, text});
  }
  bool open(bool object, std::size_t) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (skip_next_) {
      skip_next_ = false;
      skipping_ = 1;
      return true;
    }
    switch (at_) {
      case At::start:
        if (!object) return false;
        at_ = At::page;
        return true;
      case At::page: return open_page_value(object);
      case At::list: return object && start_record();
      case At::record: return !object && start_strings();
      default: return false;
    }
  }
  bool close(std::size_t) {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    switch (at_) {
      case At::page: at_ = At::finished; return true;
      case At::list: at_ = At::page; return true;
      case At::record:
        if (!end_record()) return false;
        at_ = At::list;
        return true;
      case At::strings: at_ = At::record; return true;
      default: return false;
    }
  }
  bool key(std::string_view key, std::size_t) {
    if (skipping_ > 0) return true;
    if (at_ == At::page) return page_key(key);
    return with_record([&](const auto& table, auto& record) { return record_key(table, record, key); });
  }
  std::optional<std::string> stop_message() const { return std::nullopt; }

 private:
  enum class At : std::uint8_t { start, page, list, record, strings, finished };

  // A value no field reads, or inside one: passed over.
  bool skipping() {
    if (skipping_ > 0) return true;
    if (!skip_next_) return false;
    skip_next_ = false;
    return true;
  }

  bool token(const Token& token) {
    switch (at_) {
      case At::page: return page_token(token);
      case At::record:
        return with_record([&](const auto& table, auto& record) { return table.set(record, field_, token); });
      case At::strings:
        if (token.kind != Token::Kind::string) return false;
        strings_->emplace_back(token.text);
        return true;
      default: return false;
    }
  }

  bool page_key(std::string_view key) {
    page_field_ = page_field(key);
    if (page_field_ == PageField::none) {
      skip_next_ = true;
      return true;
    }
    const auto bit = std::uint32_t{1} << static_cast<unsigned>(page_field_);
    if ((page_seen_ & bit) != 0) return false;
    page_seen_ |= bit;
    return true;
  }

  bool page_token(const Token& token) {
    switch (page_field_) {
      case PageField::server_time: return take(page_.server_time, token);
      case PageField::revision: return take(page_.revision, token);
      case PageField::has_more: return take(page_.has_more, token);
      case PageField::visibility_reset: return take(page_.visibility_reset, token);
      default: return false;  // a list needs an array
    }
  }

  bool open_page_value(bool object) {
    if (object || page_field_ > PageField::user_settings) return false;
    list_ = page_field_;
    at_ = At::list;
    return true;
  }

  bool start_record() {
    seen_ = 0;
    field_ = 0;
    last_ = kNone;
    switch (list_) {
      case PageField::clients: ref_ = &page_.clients.emplace_back(); break;
      case PageField::projects: ref_ = &page_.projects.emplace_back(); break;
      case PageField::tags: ref_ = &page_.tags.emplace_back(); break;
      case PageField::time_entries: entry_ = &page_.time_entries.emplace_back(); break;
      default: settings_ = &page_.user_settings.emplace_back(); break;
    }
    at_ = At::record;
    return true;
  }

  bool start_strings() {
    strings_ = with_record([&](const auto& table, auto& record) { return table.strings(record, field_); });
    if (strings_ == nullptr) return false;
    at_ = At::strings;
    return true;
  }

  bool end_record() {
    return with_record([&](const auto& table, auto& record) {
      if ((seen_ & table.required()) != table.required()) return false;
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(record)>, RemoteSettings>) {
        // The keys not carried, in table order, as the record reader leaves them.
        record.absent.clear();
        for (std::size_t i = 0; i < SettingsFields::kSize; ++i) {
          if ((seen_ & SettingsFields::bit(i)) == 0) record.absent.emplace_back(table.key(i));
        }
      }
      return true;
    });
  }

  template <class Table, class T>
  bool record_key(const Table& table, T&, std::string_view key) {
    const std::size_t last = last_ == kNone ? Table::kSize : last_;
    const std::size_t index = table.find(key, last);
    if (index == Table::kSize) {
      skip_next_ = true;
      return true;
    }
    if ((seen_ & Table::bit(index)) != 0) return false;
    seen_ |= Table::bit(index);
    field_ = index;
    last_ = index;
    return true;
  }

  // Calls `work` with the table and the record of the list being read.
  template <class Work>
  std::invoke_result_t<Work&, const RefFields&, RemoteRef&> with_record(Work&& work) {
    switch (list_) {
      case PageField::time_entries: return work(entry_fields(), *entry_);
      case PageField::user_settings: return work(settings_fields(), *settings_);
      default: return work(ref_fields(), *ref_);
    }
  }

  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  PullResponse& page_;
  At at_ = At::start;
  int skipping_ = 0;        // open containers of a value passed over
  bool skip_next_ = false;  // the next value is one no field reads
  PageField page_field_ = PageField::none;
  PageField list_ = PageField::none;
  std::uint32_t page_seen_ = 0;
  std::uint64_t seen_ = 0;  // the record's fields read so far
  std::size_t field_ = 0;   // the record's field whose value comes next
  std::size_t last_ = kNone;
  RemoteRef* ref_ = nullptr;
  RemoteEntry* entry_ = nullptr;
  RemoteSettings* settings_ = nullptr;
  std::vector<std::string>* strings_ = nullptr;
};

}  // namespace

std::optional<PullResponse> read_plain_pull_page(std::string_view text) {
  PullResponse page;
  PageSink sink(page);
  if (json::run_sax(text, sink) || !sink.finished()) return std::nullopt;
  return page;
}

}  // namespace th::records
