// The SDO abort a test expects, as one gmock matcher.
#pragma once

#include <gmock/gmock.h>

#include <cstdint>

#include "canopen/errors.hpp"

namespace vantle::test {

/// Matches an action that throws canopen::SdoAbortError with abort `code`.
inline auto aborts_with(std::uint32_t code) {
  return ::testing::Throws<canopen::SdoAbortError>(
      ::testing::Property("code", &canopen::SdoAbortError::code, code));
}

}  // namespace vantle::test
