// vantle-sim's memory under a long run: one client writes a parameter of one
// node 400,000 times over socketcand (each write waits for its answer, as a
// master's does), with no wire time, and vantle-sim's resident set size is
// read from /proc at the start, every 50,000 writes and at the end. Prints the
// figures; a server that keeps something per write grows by its size each
// time.
//
//   build/release/bench/sim_memory_bench [WRITES] [VANTLE_SIM]
//
// WRITES (default 400,000) and another vantle-sim build to measure (an older
// one, say) are optional.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "can/frame.hpp"
#include "can/socketcand_protocol.hpp"
#include "canopen/sdo_protocol.hpp"
#include "support/child_process.hpp"
#include "support/raw_socketcand_client.hpp"

namespace {

using namespace vantle;
namespace sdo = canopen::sdo;

constexpr long kDefaultWrites = 400'000;
constexpr long kSampleEvery = 50'000;
constexpr int kNode = 3;
// ProfileVelocity (UNSIGNED32): a plain parameter, nothing in the drive moves
// when it changes.
constexpr std::uint16_t kIndex = 0x6081;
constexpr std::uint8_t kSubindex = 0;

// VmRSS of `pid` in KiB; -1 when it cannot be read.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::string write_request(std::uint32_t value) {
  auto data =
      sdo::initiate_frame(static_cast<std::uint8_t>(sdo::command_bits(sdo::kCcsInitiateDownload) |
                                                    sdo::expedited_size_bits(4) | sdo::kExpedited |
                                                    sdo::kSizeIndicated),
                          kIndex, kSubindex);
  sdo::put_data_word(&data[4], value);
  return can::socketcand::format_send(can::Frame(sdo::kRequestBase + kNode, data));
}

// Waits for the node's answer to a download; false on an abort or none.
bool answered(test::RawSocketcandClient& client) {
  char expect[16];
  std::snprintf(expect, sizeof expect, "< frame %03X ", sdo::kResponseBase + kNode);
  for (;;) {
    const std::string m = client.next();
    if (m.empty())
      return false;
    if (!m.starts_with(expect))
      continue;  // another node's frame, or a heartbeat
    const auto data = m.substr(m.rfind(' ', m.size() - 3) + 1, 2);
    return sdo::command_specifier(static_cast<std::uint8_t>(std::stoul(data, nullptr, 16))) ==
           sdo::kScsInitiateDownload;
  }
}

struct Sample {
  long writes;
  long rss;
  double seconds;
};

}  // namespace

int main(int argc, char** argv) {
  const long writes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : kDefaultWrites;
  const std::string sim = argc > 2 ? argv[2] : VANTLE_SIM_PATH;
  if (writes <= 0) {
    std::cerr << "usage: sim_memory_bench [WRITES] [VANTLE_SIM]\n";
    return 2;
  }
  test::ChildProcess server(
      {sim, "--port", "0", "--nodes", std::to_string(kNode), "--no-wire-time"});
  test::RawSocketcandClient client(test::announced_port(server));
  if (!client.join("can0", true)) {
    std::cerr << "vantle-sim refused the bus\n";
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<Sample> samples;
  const auto sample = [&](long done) {
    samples.push_back(
        {done, rss_kib(server.pid()),
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
  };
  sample(0);
  for (long i = 1; i <= writes; ++i) {
    client.send(write_request(static_cast<std::uint32_t>(i)));
    if (!answered(client)) {
      std::cerr << "write " << i << " was not answered, or was refused\n";
      return 1;
    }
    if (i % kSampleEvery == 0 || i == writes)
      sample(i);
  }
  const auto last = test::independent_sdo_read(client, kNode, kIndex, kSubindex);
  if (last != static_cast<std::uint32_t>(writes)) {
    std::cerr << "the node does not hold the last value written\n";
    return 1;
  }

  std::printf("%s: %ld expedited writes to node %d from one client\n", sim.c_str(), writes, kNode);
  std::printf("%10s %12s %10s\n", "writes", "VmRSS KiB", "seconds");
  for (const auto& s : samples)
    std::printf("%10ld %12ld %10.1f\n", s.writes, s.rss, s.seconds);
  const auto& first = samples.front();
  const auto& middle = samples[samples.size() / 2];
  const auto& end = samples.back();
  std::printf(
      "start %ld KiB, middle (%ld writes) %ld KiB, end %ld KiB: %+ld KiB over the run, "
      "%+ld KiB over its second half\n",
      first.rss, middle.writes, middle.rss, end.rss, end.rss - first.rss, end.rss - middle.rss);
  return 0;
}
