// Pins the language of the program's messages for a scope and puts back the one it found,
// so no test leaks its language into the next, whatever that one expects.
#pragma once

#include "state/messages.hpp"

namespace th::state::test {

class MessageLanguageGuard {
 public:
  // Only keeps the language, for a test that switches it itself.
  MessageLanguageGuard() : saved_(message_language()) {}
  explicit MessageLanguageGuard(Language language) : saved_(message_language()) { set_message_language(language); }
  ~MessageLanguageGuard() { set_message_language(saved_); }
  MessageLanguageGuard(const MessageLanguageGuard&) = delete;
  MessageLanguageGuard& operator=(const MessageLanguageGuard&) = delete;

 private:
  Language saved_;
};

}  // namespace th::state::test
