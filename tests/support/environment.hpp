// Environment variables set and cleared by tests, on every system (Windows
// has no setenv).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vantle::test {

/// Sets `name` to `value` in this process's environment, which programs it
/// starts inherit. On Windows an empty value removes the variable.
inline void set_environment(const std::string& name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void clear_environment(const std::string& name) {
#if defined(_WIN32)
  _putenv_s(name.c_str(), "");
#else
  unsetenv(name.c_str());
#endif
}

/// Sets (or, with nullopt, clears) a variable for its lifetime, then puts
/// back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str()))
      old_ = old;
    if (value)
      set_environment(name_, *value);
    else
      clear_environment(name_);
  }
  ~ScopedEnvironment() {
    if (old_)
      set_environment(name_, *old_);
    else
      clear_environment(name_);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vantle::test
