// A scope in which this thread formats numbers in the "C" locale, whatever the process locale is.
#pragma once

#include <locale.h>

namespace th::exchange::detail {

// C libraries that print numbers with printf (libxlsxwriter writes column
// widths with "%g") would write "24,7" under a Russian LC_NUMERIC and break
// the file. Only the calling thread is switched, and only for the scope.
class ScopedCLocale {
 public:
  ScopedCLocale() : c_locale_(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
    if (c_locale_ != static_cast<locale_t>(0)) previous_ = ::uselocale(c_locale_);
  }
  ~ScopedCLocale() {
    if (c_locale_ == static_cast<locale_t>(0)) return;
    ::uselocale(previous_);
    ::freelocale(c_locale_);
  }
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  locale_t c_locale_;
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace th::exchange::detail
