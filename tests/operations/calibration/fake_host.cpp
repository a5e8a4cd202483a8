/*
 * Simulates a calibration node for the tests. A read answers from the object's script first, then
 * its formula, then the stored value or EDS default; a write changes the stored value, so formulas
 * that look at written objects react to the procedure under test. Construction replaces the
 * process clock and destruction puts the system one back, so the lifetimes of two hosts must not
 * overlap.
 */
#include "operations/calibration/fake_host.hpp"

#include <gtest/gtest.h>

#include "canopen/eds.hpp"
#include "canopen/errors.hpp"
#include "canopen/object_dictionary.hpp"
#include "util/real_text.hpp"

namespace vantle::calibration::testing {
namespace {

constexpr int kNodeId = 3;

const canopen::ObjectDictionary& dictionary() {
  static const canopen::ObjectDictionary od = canopen::import_eds("vantle4.eds");
  return od;
}

/// `v` as an object of `name`'s type holds it: the stack's conversion.
canopen::Value typed(std::string_view name, const canopen::Value& v) {
  // The round trip gives the value the width and kind of the object's type, so tests compare
  // against what a node could hold.
  const canopen::DataType t = dictionary().at(name).type;
  return canopen::decode(t, canopen::encode(t, v));
}

}  // namespace

std::string shown(const canopen::Value& v) {
  if (const auto* d = std::get_if<double>(&v))
    return format_real(*d);
  if (const auto* i = std::get_if<std::int64_t>(&v))
    return std::to_string(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&v))
    return std::to_string(*u);
  return std::get<std::string>(v);
}

FakeHost::FakeHost() : clock_(std::make_shared<VirtualClock>()) {
  set_clock(clock_);
  start_ = clock_->now();
}

FakeHost::~FakeHost() {
  set_clock(nullptr);
}

void FakeHost::set(const std::string& name, const canopen::Value& v) {
  store_[name] = typed(name, v);
}

canopen::Value FakeHost::get(const std::string& name) const {
  // Scripts and formulas are not consulted here, so a formula may look up its own object without
  // recursing.
  if (const auto it = store_.find(name); it != store_.end())
    return it->second;
  return canopen::default_value(dictionary().at(name), kNodeId);
}

std::int64_t FakeHost::whole(const std::string& name) const {
  return canopen::to_int64(get(name));
}

void FakeHost::script(const std::string& name, const std::vector<canopen::Value>& reads) {
  auto& queue = scripts_[name];
  // An empty list therefore removes the script, and reads fall through to the formula or the
  // stored value.
  queue.clear();
  for (const auto& v : reads)
    queue.push_back(typed(name, v));
}

void FakeHost::formula(const std::string& name, Formula f) {
  formulas_[name] = std::move(f);
}

std::vector<std::string> FakeHost::actions() const {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (!e.starts_with("read "))
      out.push_back(e);
  }
  return out;
}

std::vector<std::string> FakeHost::writes_to(std::string_view name) const {
  return only("write " + std::string(name) + "=");
}

double FakeHost::elapsed() const {
  return std::chrono::duration<double>(clock_->now() - start_).count();
}

void FakeHost::check_reachable(const std::string& name) const {
  if (failing.contains(name)) {
    const canopen::Variable& v = dictionary().at(name);
    throw canopen::SdoNoResponseError(kNodeId, v.index, v.subindex);
  }
}

canopen::Value FakeHost::read(std::string_view name_view) {
  const std::string name(name_view);
  // Recorded ahead of the reachability check, so a failed read still shows in the transcript; it
  // takes no clock time, because the clock advances only after the check.
  events.push_back("read " + name);
  check_reachable(name);
  EXPECT_TRUE(canopen::readable(dictionary().at(name).access)) << name << " is not readable";
  clock_->advance(vantle::seconds(read_time));
  // A used-up script stays in the map as an empty queue, hence the second condition.
  if (auto it = scripts_.find(name); it != scripts_.end() && !it->second.empty()) {
    canopen::Value v = it->second.front();
    it->second.pop_front();
    return v;
  }
  if (const auto it = formulas_.find(name); it != formulas_.end())
    return typed(name, it->second(*this));
  return get(name);
}

void FakeHost::write(std::string_view name_view, const canopen::Value& value) {
  const std::string name(name_view);
  events.push_back("write " + name + "=" + shown(value));
  check_reachable(name);
  EXPECT_TRUE(canopen::writable(dictionary().at(name).access)) << name << " is not writable";
  set(name, value);
}

Answer FakeHost::warn(const std::string& message) {
  events.push_back("warn " + message);
  // An unplanned warning fails the test but still returns an answer, since taking the front of an
  // empty deque is undefined.
  if (answers.empty()) {
    ADD_FAILURE() << "unexpected warning: " << message;
    return Answer::no;
  }
  const Answer a = answers.front();
  answers.pop_front();
  return a;
}

void FakeHost::idle_first() {
  events.push_back("idle-first");
}

void FakeHost::suspend_monitor() {
  events.push_back("suspend");
}

void FakeHost::resume_monitor() {
  events.push_back("resume");
}

TimePoint FakeHost::now() const {
  if (!clock_jumps.empty()) {
    clock_->advance(vantle::seconds(clock_jumps.front()));
    clock_jumps.pop_front();
  }
  return clock().now();
}

void FakeHost::select_position(std::size_t position) {
  events.push_back("select " + std::to_string(position));
  // On failure ASSERT_LT returns from this function, leaving the selection as it was.
  ASSERT_LT(position, scan.size());
  selected = scan[position];
}

}  // namespace vantle::calibration::testing
