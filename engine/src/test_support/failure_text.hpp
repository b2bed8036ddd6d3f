// Test helper: the text of the internal failure a body raises.
#pragma once

#include <string>

#include "platform/failure.hpp"

namespace kvd::test_support {

// The failure's text, or "<no failure>" when the body does not fail.
template <class F>
std::string failure_text(F&& body) {
  try {
    body();
  } catch (const InternalFailure& e) {
    return e.text();
  }
  return "<no failure>";
}

}  // namespace kvd::test_support
