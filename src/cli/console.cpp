/*
 * Keeps log lines, command output and a ticking progress line from mixing on one terminal. Writers
 * take the same mutex, erase the progress line, write and draw it again; the ticker thread does
 * the same once a second. Functions ending in `_locked` expect the mutex to be held.
 */
#include "cli/console.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "util/log_file.hpp"

namespace vantle::cli {

namespace {
std::atomic<int> g_stdout_error{0};
}  // namespace

void write_stdout(const std::string& text) {
  errno = 0;
  std::cout << text << std::flush;
  if (!std::cout.good()) {
    int none = 0;
    // Swaps only while the stored value is 0, so later failures cannot replace the first reason.
    // EIO stands in when the stream failed without setting errno.
    g_stdout_error.compare_exchange_strong(none, errno ? errno : EIO);
  }
}

int stdout_error() {
  return g_stdout_error.load();
}

Console::Console(Lines lines, bool progress) : lines_(lines), progress_(progress) {}

Console::~Console() {
  stop_ticker();
}

void Console::log(const std::string& line) {
  std::lock_guard lock(mutex_);
  kept_.push_back(line);
  copy_to_log_file(line);
  if (lines_ == Lines::kept)
    return;
  clear_progress_locked();
  if (lines_ == Lines::to_stdout)
    write_stdout(line + '\n');
  else
    std::cerr << line << '\n' << std::flush;
  draw_progress_locked();
}

void Console::message(const std::string& text) {
  std::lock_guard lock(mutex_);
  copy_to_log_file(text);
  if (lines_ == Lines::kept)
    return;
  clear_progress_locked();
  std::cerr << text << '\n' << std::flush;
  draw_progress_locked();
}

void Console::print(const std::string& line) {
  std::lock_guard lock(mutex_);
  clear_progress_locked();
  write_stdout(line + '\n');
  draw_progress_locked();
}

void Console::busy(const std::string& text) {
  if (!progress_)
    return;
  // Must come before the lock, which stop_ticker() takes itself, and before the new thread:
  // assigning to a std::thread that is still joinable ends the process.
  stop_ticker();
  std::lock_guard lock(mutex_);
  busy_text_ = text;
  elapsed_s_ = 0;
  ticking_ = true;
  draw_progress_locked();
  ticker_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    // One redraw a second, until done() or the next busy() clears ticking_.
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return !ticking_; })) {
      ++elapsed_s_;
      clear_progress_locked();
      draw_progress_locked();
    }
  });
}

void Console::done() {
  stop_ticker();
}

void Console::stop_ticker() {
  {
    std::lock_guard lock(mutex_);
    ticking_ = false;
    clear_progress_locked();
  }
  wake_.notify_all();
  // Joined with the mutex released, since the ticker needs it to wake and see that ticking_ is
  // false.
  if (ticker_.joinable())
    ticker_.join();
}

void Console::clear_progress_locked() {
  if (!drawn_)
    return;
  std::cerr << "\r\033[K" << std::flush;
  drawn_ = false;
}

void Console::draw_progress_locked() {
  if (!progress_ || !ticking_)
    return;
  std::cerr << busy_text_ << ' ' << elapsed_s_ << " s" << std::flush;
  drawn_ = true;
}

}  // namespace vantle::cli
