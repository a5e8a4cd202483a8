// Where the programs find the files they read: vantle4.eds, images/, config/,
// firmware/ and the flashing script flashv4. The working directory comes
// first, as always; then the installed data folder, so that an installed
// program works from any folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantle {

/// The folder of the running program, where the system tells it (Linux,
/// Windows); empty elsewhere.
std::filesystem::path program_folder();

/// The installed data folder: share/vantle-utility under the prefix the
/// program is installed in. On Linux it is found from the program's own
/// location through the bin-to-data path known at build time, so that the
/// Debian package (under /usr) and a `cmake --install --prefix` copy each
/// find their own. On Windows it is the program's own folder, where the
/// installer puts vantle4.eds and images\ beside the programs; elsewhere it
/// is the build's install prefix. Empty when that folder does not exist.
std::filesystem::path installed_data_folder();

/// `name` as it is to be opened: as given when it is absolute or exists
/// relative to the working directory, else in the first of `folders` that
/// holds it, else as given (so that a message about it names it as the
/// user gave it).
std::string find_data(const std::string& name, const std::vector<std::filesystem::path>& folders);

/// find_data in the installed data folder.
std::string data_path(const std::string& name);

}  // namespace vantle
