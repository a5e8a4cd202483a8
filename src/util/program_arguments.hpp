// The program's command line as UTF-8 text. On Windows main's argv is in the
// ANSI code page, which cannot hold every file name; the wide command line
// can, and is used there.
#pragma once

#include <string>
#include <vector>

namespace vantle {

/// argv[0..argc) as UTF-8, the program's name first.
std::vector<std::string> utf8_arguments(int argc, char** argv);

/// Standard output and error carry bytes as written: on Windows they are
/// set to binary, so that a line ends in "\n" there too.
void use_binary_standard_streams();

}  // namespace vantle
