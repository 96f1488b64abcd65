// The entries PDF of a whole list of rows at once, as the tests draw it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/export.hpp"
#include "exchange/pdf/pdf.hpp"

namespace th::exchange {

// Draws rows into an entries PDF in the order given, on the caller's canvas or on a new document
// made for the title.
inline Result<std::string> draw_entries_pdf(PdfCanvas& canvas, std::string_view title,
                                            const std::vector<records::ReportRow>& rows, const records::Zone& zone,
                                            const std::vector<std::string>& column_keys) {
  // The start call needs to know whether payments are in several currencies, so the whole list is
  // scanned before the first row is added.
  EntriesPdf pdf = TH_TRY(EntriesPdf::start(canvas, title, zone, column_keys, several_payment_currencies(rows)));
  for (const records::ReportRow& row : rows) pdf.add(row);
  return pdf.finish();
}

inline Result<std::string> write_entries_pdf(std::string_view title, const std::vector<records::ReportRow>& rows,
                                             const records::Zone& zone, const std::vector<std::string>& column_keys) {
  std::unique_ptr<PdfCanvas> canvas = new_pdf_document(title);
  return draw_entries_pdf(*canvas, title, rows, zone, column_keys);
}

}  // namespace th::exchange
