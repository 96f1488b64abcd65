// The PDF file at its lowest level: numbered objects and streams, their offsets, the xref table and trailer,
// and the number, hex and glyph texts the objects and content streams are made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/pdf/pdf.hpp"
#include "records/base/error.hpp"
#include "records/results.hpp"

namespace th::exchange::detail {

// "pdf save: " and what went wrong: how every failure of the writing reads.
Error pdf_save_error(std::string detail);

// A number as content streams take it: at most three decimals, no trailing zeros, never "-0".
void put_number(std::string& out, double value);
void put_integer(std::string& out, long long value);
// Thousandths as a decimal number: 12345 is "12.345", -500 is "-0.5".
void put_thousandths(std::string& out, long long value);
// Four upper-case hex digits.
void put_hex4(std::string& out, unsigned value);
// A character as UTF-16BE hex digits, a pair of surrogates past the BMP; U+FFFD for what is no character.
void put_utf16_hex(std::string& out, char32_t c);

// A glyph number as the two bytes of an Identity-H string, at most four
// written at `out`; the bytes a literal string cannot hold as they are get
// their escapes (a bare CR would be read as a line end). Inline: it runs
// once for every glyph of a document.
inline char* put_glyph(char* out, unsigned glyph) {
  for (const char byte : {static_cast<char>(glyph >> 8), static_cast<char>(glyph & 0xFF)}) {
    if (byte == '(' || byte == ')' || byte == '\\') {
      *out++ = '\\';
      *out++ = byte;
    } else if (byte == '\r') {
      *out++ = '\\';
      *out++ = 'r';
    } else {
      *out++ = byte;
    }
  }
  return out;
}

// The bytes as a FlateDecode stream holds them (zlib's wrapping), packed at libdeflate's `level`.
Result<std::string> deflated(std::string_view bytes, int level);

// The file's bytes in order, object by object. Each object's offset is noted
// for the xref table; the bytes go to the sink in chunks of kSinkChunk, or
// are kept for `finish` when there is no sink. After the sink's first
// failure nothing more is handed over and `finish` answers that failure.
class PdfObjects {
 public:
  // Writes the file's header. Objects 1 to `reserved` - 1 are numbered
  // before they are written; `new_object` goes on from `reserved`.
  PdfObjects(PdfSink sink, int reserved);

  void put(std::string_view bytes);
  int new_object();
  void put_object(int number, std::string_view body);
  // `deflated_bytes` as a FlateDecode stream; `dictionary_extra` goes into its dictionary.
  void put_stream(int number, std::string_view dictionary_extra, std::string_view deflated_bytes);
  // Kept for `finish` unless an earlier failure is kept already.
  void note_failure(Error error);
  // The xref table of every object numbered and the trailer naming the catalog and the info dictionary.
  void put_xref_and_trailer(int catalog, int info);
  // The whole file when there is no sink, else an empty text; or the first failure.
  Result<std::string> finish();

 private:
  void begin_object(int number);
  void flush_to_sink();

  PdfSink sink_;
  std::string memory_;
  std::string pending_;
  std::uint64_t written_ = 0;
  std::optional<Error> failure_;
  std::vector<std::uint64_t> offsets_;  // by object number; 0 is the free head
};

}  // namespace th::exchange::detail
