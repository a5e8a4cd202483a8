// Whole numbers typed by people: "42", " -7 ", "+1_000".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantle {

/// Reads a decimal whole number: blanks (spaces, tabs, line ends) around it,
/// an optional sign, and single underscores between digits are accepted; no
/// base prefix. Returns nullopt for anything else, and for a number outside
/// the range of int64 (which no caller could accept anyway).
std::optional<std::int64_t> parse_decimal(std::string_view text);

}  // namespace vantle
