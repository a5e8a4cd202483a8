#include "runner/execute.hpp"

#include <chrono>
#include <string>

#include "canopen/errors.hpp"
#include "canopen/remote_node.hpp"
#include "runner/command.hpp"
#include "runner/datatype.hpp"
#include "runner/format.hpp"
#include "runner/output.hpp"
#include "runner/state.hpp"
#include "runner/text.hpp"
#include "runner/validate.hpp"
#include "runner/value.hpp"
#include "util/clock.hpp"

namespace canopen_runner {

std::shared_ptr<vantle::canopen::RemoteNode> node;

namespace {

namespace co = vantle::canopen;

// The object whose write makes the drive restart at once: its missing answer
// is expected.
constexpr unsigned kRestartIndex = 0x21B0;

void wait_ms(const mpz_class& ms) {
  if (ms <= 0)
    return;
  vantle::clock().sleep_for(std::chrono::milliseconds(ms.get_si()));
}

std::string value_text(const ParsedData& parsed) {
  if (!parsed.value)
    return std::get<std::string>(parsed.payload);  // a text word
  if (const auto* i = std::get_if<mpz_class>(&*parsed.value))
    return hex_text(*i);
  return real_text(std::get<double>(*parsed.value));  // a REAL32 given as a real
}

mpz_class integer_of(const ParsedData& parsed) {
  if (parsed.value) {
    if (const auto* i = std::get_if<mpz_class>(&*parsed.value))
      return *i;
  }
  return 0;
}

// An address the script wrote but a CANopen object cannot have: the stack
// refuses the transfer, which ends the run like any other failure it raises.
template <typename T>
T address(const mpz_class& v, long max, const char* what) {
  if (v < 0 || v > max) {
    throw co::Error(std::string(what) + " " + v.get_str() + " is outside 0 to " +
                    std::to_string(max));
  }
  return static_cast<T>(v.get_ui());
}

void write_object(const Record& r, const std::string& index_text, const std::string& sub_text,
                  const ParsedData& parsed, int line, long b2b_ms) {
  printout("Setting index " + index_text + ", subindex " + sub_text + " to " + value_text(parsed) +
           ". Comment: " + r[0]);
  const auto index = address<std::uint16_t>(*parse_int(index_text), 0xFFFF, "index");
  const auto sub = address<std::uint8_t>(*parse_int(sub_text), 0xFF, "subindex");
  if (!node)
    throw co::Error("no node to write to");
  try {
    node->download(index, sub, parsed.bytes());
  } catch (const co::DeviceUnavailableError&) {
    printout("ERROR: Could not connect to CAN device", true);
    ++errors;
    return;
  } catch (const co::SdoNoResponseError&) {
    if (index == kRestartIndex && sub == 0)
      return;
    printout("ERROR: SDO Communication Error on line " + std::to_string(line) + ".", true);
    ++errors;
    return;
  } catch (const co::SdoAbortError& e) {
    printout("ERROR: SDO Aborted Error on line " + std::to_string(line) + ". Error code " +
                 std::to_string(e.code()),
             true);
    ++errors;
    return;
  }
  // The delay counts from the node's answer: a thread that woke late to it
  // has already waited that much of the delay, and the bus sees the gap the
  // script asks for.
  if (b2b_ms > 0) {
    const auto now = vantle::clock().now();
    const auto answered = node->sdo().answered_at();
    const auto from = answered == vantle::TimePoint{} || answered > now ? now : answered;
    vantle::clock().sleep_until(from + std::chrono::milliseconds(b2b_ms));
  }
}

}  // namespace

void execute_canopen_runner(const std::vector<Record>& records, int replace_id, int start_id,
                            const co::ObjectDictionary* dictionary) {
  (void)start_id;  // command lines name node IDs; writes go to `node`
  printout("Starting runner...");
  long b2b_ms = 1;
  int line = 0;
  for (const Record& raw : records) {
    ++line;
    if (record_kind(raw) != RecordKind::ScriptLine)
      continue;
    if (line_error(raw, replace_id, dictionary)) {
      printout("Skipping line " + std::to_string(line) + ": not a valid script line");
      continue;
    }
    Record r = raw;
    for (auto& field : r)
      field = std::string(trim(field));
    const std::string& first = raw[0];  // progress lines show it as read
    const auto parsed = parse_data(r[4], r[5], replace_id);
    const auto command = COMMAND::from_word(r[1]);
    const bool write = r[1].empty();
    // Accepted lines parse; an unknown key (a warning) may still carry any
    // data type word, which goes out as text.
    if (!parsed || (!write && !command)) {
      printout("Skipping line " + std::to_string(line) + ": not a valid script line");
      continue;
    }
    if (write) {
      write_object(raw, r[2], r[3], *parsed, line, b2b_ms);
      continue;
    }
    const mpz_class value = integer_of(*parsed);
    switch (*command) {
      case COMMAND::FILE_INFO:
        printout("File Information: " + std::get<std::string>(parsed->payload));
        break;
      case COMMAND::FILE_VERSION:
        printout("File Version: " + std::get<std::string>(parsed->payload));
        break;
      case COMMAND::SETTING_NODE_ID:
        printout("Setting node id to " + decimal_text(value) + ". Comment: " + r[0]);
        break;
      case COMMAND::SETTING_NODE_ID_ADD:
        printout("Setting node id to " + decimal_text(value) + ". Comment: " + first);
        break;
      case COMMAND::SETTING_B2B_TIMEOUT:
        printout("Setting SDO B2B time to " + decimal_text(value) + "ms. Comment: " + first);
        b2b_ms = value.get_si();
        break;
      case COMMAND::SETTING_SDO_TIMEOUT:
        printout("Setting SDO timeout to " + decimal_text(value) + "ms. Comment: " + first);
        break;
      case COMMAND::SETTING_RETRIES:
        printout("Setting SDO retries to " + decimal_text(value + 1) + ". Comment: " + first);
        break;
      case COMMAND::CONTROL_PAUSE:
        printout("Pausing for " + real_text(value.get_d() / 1000) + " seconds. Commend:" + first);
        wait_ms(value);
        break;
      case COMMAND::CONTROL_NMT: {
        const auto bytes = parsed->bytes();
        printout("Sending NMT Message to " + std::to_string(bytes.at(1)) + ", value " +
                 hex_text(bytes.at(0)) + ". Comment: " + first);
        break;
      }
      case COMMAND::CONTROL_WAIT_FOR:
      case COMMAND::CONTROL_LSSM:
      case COMMAND::CONTROL_SDO_READ:
      case COMMAND::CONTROL_SDO_BUFFER:
        break;
    }
  }
  print_line("Done");
}

}  // namespace canopen_runner
