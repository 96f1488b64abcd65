// The reader's error texts and value rules: how a found value is described, the plain members' codecs, the record walk.
#include "records/json/json_reader.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include "records/text/utf8.hpp"

namespace th::json {
namespace {

// A float as the reader's messages show it: all digits, no exponent, and a
// decimal point always ("1.5", "2.0", "0.0000001").
std::string float_text(double value) {
  // Fixed notation is longest at the ends of the range: DBL_MAX has 309 digits before the point,
  // and the smallest doubles need over 320 characters of mostly zeros. 400 bytes hold either with
  // a sign.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  std::string text(buffer, end);
  // to_chars writes 2.0 as "2", so the point is added here. The search for "n" or "i" keeps "inf"
  // and "nan" from becoming "inf.0" or "nan.0".
  if (text.find('.') == std::string::npos && text.find_first_of("ni") == std::string::npos) text += ".0";
  return text;
}

// A string as the reader's messages quote it: quotes and backslashes escaped,
// control characters shown by their code.
std::string quoted_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  records::for_each_utf8_piece(text, [&](std::string_view piece, bool valid) {
    if (!valid) {
      out.append(records::kReplacementCharacter);
      return;
    }
    unsigned code = static_cast<unsigned char>(piece[0]);
    if (piece.size() == 2) code = ((code & 0x1F) << 6) | (static_cast<unsigned char>(piece[1]) & 0x3F);
    bool control =
        piece.size() == 1 ? (code < 0x20 || code == 0x7F) : (piece.size() == 2 && code >= 0x80 && code < 0xA0);
    // Only one-byte pieces may pick an escape; 0x100 matches no case and sends longer pieces on to
    // the control test.
    switch (piece.size() == 1 ? code : 0x100) {
      case '"': out.append("\\\""); return;
      case '\\': out.append("\\\\"); return;
      case '\n': out.append("\\n"); return;
      case '\r': out.append("\\r"); return;
      case '\t': out.append("\\t"); return;
      case '\0': out.append("\\0"); return;
      default: break;
    }
    if (!control) {
      out.append(piece);
      return;
    }
    out.append("\\u{");
    if (code >= 0x10) out.push_back(kHex[code >> 4]);
    out.push_back(kHex[code & 0xF]);
    out.push_back('}');
  });
  out.push_back('"');
  return out;
}

std::string integer_text(const Value& value) {
  std::string out;
  // Integers above the int64 maximum fit only the unsigned form, so the stored form decides how
  // the number is fetched.
  if (value.is_number_unsigned()) {
    append_unsigned(out, value.get<std::uint64_t>());
  } else {
    append_integer(out, value.get<std::int64_t>());
  }
  return out;
}

}  // namespace

// --- error texts ---

std::string describe(Node node) {
  switch (node.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return node.scalar().get<bool>() ? "boolean `true`" : "boolean `false`";
    case Kind::integer: return "integer `" + integer_text(node.scalar()) + "`";
    case Kind::floating: return "floating point `" + float_text(node.scalar().get<double>()) + "`";
    case Kind::string: return "string " + quoted_text(node.string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "null";
}

Error invalid_type(Node found, std::string_view expected) {
  // Building the error also records its place, so call this only when the read really fails with
  // it.
  detail::note_failure_place(found.place());
  return Error::message("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_value(Node found, std::string_view expected) {
  detail::note_failure_place(found.place());
  return Error::message("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

// Unlike the two errors above, this one gets no node and records no place; read_record notes the
// closing bracket before calling it.
Error invalid_length(std::size_t length, std::string_view expected) {
  std::string text = "invalid length ";
  append_unsigned(text, length);
  return Error::message(text + ", expected " + std::string(expected));
}

Error missing_field(std::string_view key) { return Error::message("missing field `" + std::string(key) + "`"); }

Error duplicate_field(std::string_view key) { return Error::message("duplicate field `" + std::string(key) + "`"); }

Error recursion_limit() { return Error::message(std::string(kRecursionLimitText)); }

// --- value rules ---

Status FieldCodec<std::string>::read(std::string& out, Node node) {
  if (node.kind() != Kind::string) return fail(invalid_type(node, "a string"));
  out = node.string();
  return {};
}

Status FieldCodec<bool>::read(bool& out, Node node) {
  if (node.kind() != Kind::boolean) return fail(invalid_type(node, "a boolean"));
  out = node.scalar().get<bool>();
  return {};
}

Status FieldCodec<double>::read(double& out, Node node) {
  // Fetched before the kind is known, so scalar() must be callable on containers too; the value is
  // used only in the number cases.
  const Value& value = node.scalar();
  switch (node.kind()) {
    // Integers are accepted for a double field. Beyond 2^53 the conversion rounds:
    // 9007199254740993 becomes 9007199254740992.
    case Kind::integer:
      out = value.is_number_unsigned() ? static_cast<double>(value.get<std::uint64_t>())
                                       : static_cast<double>(value.get<std::int64_t>());
      return {};
    case Kind::floating: out = value.get<double>(); return {};
    default: return fail(invalid_type(node, "f64"));
  }
}

Status FieldCodec<Value>::read(Value& out, Node node) {
  out = TH_TRY(node.to_value());
  return {};
}

namespace detail {

Result<std::int64_t> read_signed(Node node, std::int64_t min, std::int64_t max, std::string_view expected) {
  if (node.kind() != Kind::integer) return fail(invalid_type(node, expected));
  const Value& value = node.scalar();
  if (value.is_number_unsigned()) {
    std::uint64_t number = value.get<std::uint64_t>();
    // Compared as unsigned, because narrowing first could turn a huge number negative. max must
    // not be negative for this cast to hold. For an i8 field, 200 > 127 fails with "invalid value:
    // integer `200`, expected i8".
    if (number > static_cast<std::uint64_t>(max)) return fail(invalid_value(node, expected));
    return static_cast<std::int64_t>(number);
  }
  std::int64_t number = value.get<std::int64_t>();
  if (number < min || number > max) return fail(invalid_value(node, expected));
  return number;
}

Result<std::uint64_t> read_unsigned(Node node, std::uint64_t max, std::string_view expected) {
  if (node.kind() != Kind::integer) return fail(invalid_type(node, expected));
  const Value& value = node.scalar();
  if (value.is_number_unsigned()) {
    std::uint64_t number = value.get<std::uint64_t>();
    if (number > max) return fail(invalid_value(node, expected));
    return number;
  }
  std::int64_t number = value.get<std::int64_t>();
  // The sign is tested before the cast: -1 would become 2^64 - 1 and pass when max is the full u64
  // range.
  if (number < 0 || static_cast<std::uint64_t>(number) > max) return fail(invalid_value(node, expected));
  return static_cast<std::uint64_t>(number);
}

// Fields are filled one at a time through read_field, so a failure leaves the earlier ones already
// written. RecordReader::read therefore works on a copy of the defaults and returns it only on
// success.
Status read_record(Node node, std::string_view expecting, std::string_view length_text,
                   const std::vector<FieldEntry>& fields, const std::function<Status(std::size_t, Node)>& read_field) {
  // Must come before the walk: a truncated container is kept empty, so it would otherwise read as
  // a record of defaults or report a missing field.
  if (node.too_deep()) {
    note_failure_place(node.place());
    return fail(recursion_limit());
  }
  switch (node.kind()) {
    case Kind::object: {
      std::vector<bool> seen(fields.size(), false);
      std::size_t member = 0;
      std::size_t next = 0;  // members mostly come in field order: the field after the last one is tried first
      TH_TRY_VOID(node.for_each_member([&](std::string_view key, Node value) -> Status {
        // Counts unknown keys as well, because key_place() expects the position within the object,
        // not the field index.
        const std::size_t index = member++;
        std::size_t i = next;
        // With fields id, name, color and the keys id, color, the guess after id is name; it does
        // not match, so the scan from the start finds color at 2 and the next guess is 3, past the
        // end. Unknown keys leave the guess unchanged.
        if (i >= fields.size() || fields[i].key != key) {
          i = 0;
          while (i < fields.size() && fields[i].key != key) ++i;
          if (i == fields.size()) return {};  // not a field: skipped with its value
        }
        // Tested before read_field, so a repeated key never overwrites the first value. Unknown
        // keys have returned already and may repeat.
        if (seen[i]) {
          note_failure_place(node.key_place(index));
          return fail(duplicate_field(key));
        }
        seen[i] = true;
        next = i + 1;
        return read_field(i, value);
      }));
      // Runs after all members are read, so a bad value is reported ahead of a missing field. Of
      // several missing fields, the first in field order is named.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && fields[i].presence == Presence::required) {
          note_failure_place(node.closing_place());
          return fail(missing_field(fields[i].key));
        }
      }
      return {};
    }
    case Kind::array: {
      // A binary value has no JSON elements to read by position, so it is refused before size()
      // and element() are used.
      if (node.scalar().is_binary()) return fail(invalid_type(node, expecting));
      const std::size_t length = node.size();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < length) {
          TH_TRY_VOID(read_field(i, node.element(i)));
        } else if (fields[i].presence != Presence::defaulted) {
          note_failure_place(node.closing_place());
          // The number reported is the index of the first element that may not be absent. With two
          // elements, field 2 defaulted and field 3 required, the text says "invalid length 3".
          return fail(invalid_length(i, length_text));
        }
      }
      // Surplus elements are checked last, so an unreadable element within the fields is reported
      // first. Five elements for four fields give "invalid length 5, expected fewer elements in
      // array".
      if (length > fields.size()) {
        note_failure_place(node.closing_place());
        return fail(invalid_length(length, "fewer elements in array"));
      }
      return {};
    }
    default: return fail(invalid_type(node, expecting));
  }
}

// The result points into args and lasts only as long as it does. A key holding null still gives a
// pointer, leaving the codec in argument() to accept or refuse the null.
const Value* find_argument(const Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(std::string(key));
  return found == args.end() ? nullptr : &*found;
}

}  // namespace detail

// --- command arguments ---

Error missing_key_error(std::string_view command, std::string_view key) {
  return Error::message("command " + std::string(command) + " missing required key " + std::string(key));
}

Error invalid_args_error(std::string_view key, std::string_view command, const Error& reason) {
  return Error::message("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                        "`: " + reason.text());
}

}  // namespace th::json
