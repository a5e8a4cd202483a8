/*
 * Turns version text and settings into the commands and frame bytes of a firmware update, without
 * running or sending anything. A command is a list of words with the program first, so a path with
 * blanks stays one argument.
 */
#include "app/firmware_update.hpp"

#include <sstream>

#include "util/data_folder.hpp"

namespace vantle::app {

bool is_first_bootloader(const std::string& version_text) {
  return version_text == kUnreadBootloaderVersion;
}

// Splits at white space and knows no quoting: "python3 -u" gives two words, blank text gives none.
std::vector<std::string> command_words(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

std::vector<std::vector<std::string>> flashing_commands(bool first_bootloader,
                                                        const std::string& port,
                                                        const std::string& node,
                                                        const std::string& image,
                                                        const std::string& interpreter) {
  if (first_bootloader) {
    const std::string where = port + "," + node;
    // The order matters: flash has to be erased before it is written, and the reset comes after
    // the image is in place.
    return {{"blhost", "-p", where, "flash-erase-all"},
            {"blhost", "-p", where, "write-memory", "0x8000", image},
            {"blhost", "-p", where, "reset"}};
  }
  // A blank interpreter adds no words, which would leave the script's path as the program.
  auto script = command_words(interpreter);
  for (const auto& a : {vantle::data_path("flashv4"), port, node, image})
    script.push_back(a);
  return {script};
}

// Low byte first: 0x1234 gives 0x34, 0x12.
std::array<std::uint8_t, 2> bootloader_entry_data(std::uint16_t code) {
  return {static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8)};
}

}  // namespace vantle::app
