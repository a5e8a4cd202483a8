// Reading a desktop entry as a desktop environment does: the keys of its
// [Desktop Entry] group with their escapes undone, and the Exec key split
// into the program and its arguments.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle::test {

/// The keys of the [Desktop Entry] group, string escapes (\s \n \t \r \\)
/// undone. Throws when a line of the group is neither comment nor key.
inline std::map<std::string, std::string> desktop_entry(const std::string& text) {
  std::map<std::string, std::string> keys;
  bool in_group = false;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos)
      nl = text.size();
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty() || line[0] == '#')
      continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group)
      continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos)
      throw std::runtime_error("not a key: " + line);
    std::string value;
    const std::string raw = line.substr(eq + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        value += raw[i];
        continue;
      }
      const char e = raw[++i];
      value += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    // Keys up to the first blank; blanks around '=' are allowed.
    std::string key = line.substr(0, eq);
    key.erase(key.find_last_not_of(' ') + 1);
    value.erase(0, value.find_first_not_of(' ') == std::string::npos
                       ? value.size()
                       : value.find_first_not_of(' '));
    keys[key] = value;
  }
  return keys;
}

/// An Exec value as a command: arguments split at blanks, double-quoted ones
/// with their backslash escapes undone, field codes (%f, %U, ...) dropped and
/// "%%" read as "%".
inline std::vector<std::string> exec_command(const std::string& exec) {
  std::vector<std::string> argv;
  std::string arg;
  bool have = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == ' ') {
      if (have)
        argv.push_back(arg);
      arg.clear();
      have = false;
    } else if (c == '"') {
      have = true;
      for (++i; i < exec.size() && exec[i] != '"'; ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size())
          ++i;
        arg += exec[i];
      }
      if (i == exec.size())
        throw std::runtime_error("unterminated quote in Exec=" + exec);
    } else if (c == '%' && i + 1 < exec.size()) {
      if (exec[++i] == '%') {
        arg += '%';
        have = true;
      }
    } else {
      arg += c;
      have = true;
    }
  }
  if (have)
    argv.push_back(arg);
  return argv;
}

}  // namespace vantle::test
