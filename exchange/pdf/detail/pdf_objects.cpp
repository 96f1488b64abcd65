// The PDF file at its lowest level: objects, streams, the xref table and the number and hex texts.
#include "exchange/pdf/detail/pdf_objects.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

namespace th::exchange::detail {
namespace {

// Bytes gathered before they are handed to the sink.
constexpr std::size_t kSinkChunk = 1 << 16;

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, CompressorFree>;

}  // namespace

Error pdf_save_error(std::string detail) { return Error::of_kind(ErrorKind::save_failed, "pdf save: " + detail); }

void put_number(std::string& out, double value) {
  // Rounding comes first so that a tiny negative such as -0.0004 has already become a zero when
  // the sign is dropped below.
  double rounded = std::round(value * 1000) / 1000;
  if (rounded == 0) rounded = 0;  // no "-0"
  char buffer[48];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, 3);
  // A value too long for the buffer, such as 1e60, is written as 0.
  if (error != std::errc{}) {
    out += '0';
    return;
  }
  while (end[-1] == '0') --end;
  // The zeros stop at the point, so 100.000 becomes "100" and not "1", while 2.500 becomes "2.5".
  if (end[-1] == '.') --end;
  out.append(buffer, end);
}

void put_integer(std::string& out, long long value) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, error == std::errc{} ? end : buffer);
}

void put_thousandths(std::string& out, long long value) {
  char buffer[32];
  // The digits are laid down from the buffer's end towards its start: fraction, point, whole part,
  // sign.
  char* const end = buffer + sizeof buffer;
  char* p = end;
  const bool negative = value < 0;
  // Negated as an unsigned number, because the lowest long long has no positive counterpart.
  unsigned long long rest = negative ? 0ull - static_cast<unsigned long long>(value) : value;
  // For 12050 the fraction is 50, its digits "050", trimmed to "05", and the text "12.05". A
  // fraction of 0 writes no point at all, and a nonzero one ends the trimming.
  if (const unsigned fraction = static_cast<unsigned>(rest % 1000); fraction != 0) {
    const char digits[3] = {static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                            static_cast<char>('0' + fraction % 10)};
    int length = 3;
    while (digits[length - 1] == '0') --length;
    p -= length;
    std::copy(digits, digits + length, p);
    *--p = '.';
  }
  rest /= 1000;
  // Runs at least once, so 500 gets its leading zero: "0.5".
  do {
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) *--p = '-';
  out.append(p, end);
}

void put_hex4(std::string& out, unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The highest four bits come first, so 0x1F4 gives "01F4"; bits above the sixteenth are dropped.
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

void put_utf16_hex(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x10000) {
    put_hex4(out, static_cast<unsigned>(c));
    return;
  }
  // U+1F600 leaves 0xF600 here: its upper ten bits give D83D and its lower ten DE00.
  const char32_t v = c - 0x10000;
  put_hex4(out, static_cast<unsigned>(0xD800 + (v >> 10)));
  put_hex4(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
}

Result<std::string> deflated(std::string_view bytes, int level) {
  CompressorPtr compressor(libdeflate_alloc_compressor(level));
  if (!compressor) return fail(pdf_save_error("deflate: out of memory"));
  // Room for the worst case is set aside first and cut to the real size after packing.
  std::string out(libdeflate_zlib_compress_bound(compressor.get(), bytes.size()), '\0');
  const std::size_t size =
      libdeflate_zlib_compress(compressor.get(), bytes.data(), bytes.size(), out.data(), out.size());
  if (size == 0) return fail(pdf_save_error("deflate: the output did not fit"));
  out.resize(size);
  return out;
}

PdfObjects::PdfObjects(PdfSink sink, int reserved) : sink_(std::move(sink)) {
  // Slot 0 belongs to the xref table's free head, so `reserved` must be at least 1 for
  // `new_object` never to hand out number 0.
  offsets_.resize(static_cast<std::size_t>(reserved), 0);
  // The second line's high bytes mark the file as binary for tools that guess.
  put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

void PdfObjects::put(std::string_view bytes) {
  // Counted before the bytes go anywhere, and still after a failure, so this is the file offset of
  // the next byte whether earlier ones are kept, pending or handed over.
  written_ += bytes.size();
  if (!sink_) {
    memory_.append(bytes);
    return;
  }
  pending_.append(bytes);
  if (pending_.size() >= kSinkChunk) flush_to_sink();
}

void PdfObjects::flush_to_sink() {
  if (!sink_ || pending_.empty()) return;
  if (!failure_) {
    if (Status written = sink_(pending_); !written) failure_ = std::move(written).error();
  }
  // Cleared after a failure too, so the rest of the document does not pile up in memory.
  pending_.clear();
}

int PdfObjects::new_object() {
  offsets_.push_back(0);
  return static_cast<int>(offsets_.size() - 1);
}

void PdfObjects::begin_object(int number) {
  // Noted before the head is put, since the xref entry must point at the first digit of "12 0
  // obj".
  offsets_[static_cast<std::size_t>(number)] = written_;
  std::string head;
  put_integer(head, number);
  head += " 0 obj\n";
  put(head);
}

void PdfObjects::put_object(int number, std::string_view body) {
  begin_object(number);
  put(body);
  put("\nendobj\n");
}

void PdfObjects::put_stream(int number, std::string_view dictionary_extra, std::string_view deflated_bytes) {
  begin_object(number);
  std::string head = "<< /Length ";
  // The length covers the packed bytes alone, not the line end put before "endstream".
  put_integer(head, static_cast<long long>(deflated_bytes.size()));
  head += " /Filter /FlateDecode";
  head += dictionary_extra;
  head += " >>\nstream\n";
  put(head);
  put(deflated_bytes);
  put("\nendstream\nendobj\n");
}

void PdfObjects::note_failure(Error error) {
  if (!failure_) failure_ = std::move(error);
}

void PdfObjects::put_xref_and_trailer(int catalog, int info) {
  // Taken before any of the table is put, as startxref must give the place of the word "xref".
  const std::uint64_t xref = written_;
  std::string table = "xref\n0 ";
  put_integer(table, static_cast<long long>(offsets_.size()));
  table += "\n0000000000 65535 f \n";
  for (std::size_t i = 1; i < offsets_.size(); ++i) {
    char line[24];
    // An xref entry is exactly 20 bytes, which readers use to jump straight to an object's entry;
    // the space before the line end is part of that.
    std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets_[i]));
    table += line;
    if (table.size() >= kSinkChunk) {
      put(table);
      table.clear();
    }
  }
  table += "trailer\n<< /Size ";
  // Size is one more than the highest object number, which is the length of `offsets_` with its
  // slot 0.
  put_integer(table, static_cast<long long>(offsets_.size()));
  table += " /Root ";
  put_integer(table, catalog);
  table += " 0 R /Info ";
  put_integer(table, info);
  table += " 0 R >>\nstartxref\n";
  put_integer(table, static_cast<long long>(xref));
  table += "\n%%EOF\n";
  put(table);
}

Result<std::string> PdfObjects::finish() {
  // The last bytes may not fill a chunk, and handing them over can itself fail, so this comes
  // before the failure is looked at.
  flush_to_sink();
  // The failure, like the kept file below, is moved out, so `finish` is for one call at the end. A
  // noted failure counts without a sink too.
  if (failure_) return fail(std::move(*failure_));
  if (!sink_) return std::move(memory_);
  return std::string();
}

}  // namespace th::exchange::detail
