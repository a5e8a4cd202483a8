// What the SDO client tests share: a fixture on the simulated bus with a
// dictionary that holds a large domain, and a node of our own making that
// answers whatever a test needs.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "can/frame.hpp"
#include "can/virtual_bus.hpp"
#include "canopen/object_dictionary.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace vantle::canopen::sdo_test {

using Bytes = std::vector<std::uint8_t>;

/// A node of our own making: answers each request on 0x600+id with the
/// frames `script` returns.
class ScriptedServer {
 public:
  using Script = std::function<std::vector<can::Frame>(const can::Frame& request)>;
  ScriptedServer(const std::string& channel, int id, Script script)
      : id_(id), script_(std::move(script)) {
    bus_.open(channel, 1'000'000, [this](const can::Frame& f) {
      if (f.id != 0x600 + id_)
        return;
      requests.push_back(f);
      for (const auto& r : script_(f))
        bus_.send(r);
    });
  }
  void send(const can::Frame& f) { bus_.send(f); }
  std::vector<can::Frame> requests;  // read only once the bus is idle

 private:
  int id_;
  Script script_;
  can::VirtualBus bus_;
};

inline can::Frame response(int id, std::initializer_list<std::uint8_t> bytes) {
  return can::Frame(static_cast<std::uint32_t>(0x580 + id), bytes);
}

class SdoTest : public test::VirtualBusTest {
 protected:
  // A dictionary with a domain big enough for long segmented transfers.
  static std::shared_ptr<const ObjectDictionary> dictionary_with_domain() {
    auto od = std::make_shared<ObjectDictionary>(*vantle_dictionary());
    Object o;
    o.index = 0x2F00;
    o.name = "Blob";
    o.type = ObjectType::Var;
    Variable v;
    v.index = 0x2F00;
    v.name = v.full_name = "Blob";
    v.type = DataType::Domain;
    v.access = Access::ReadWrite;
    o.entries[0] = v;
    od->add(o);
    return od;
  }
};

}  // namespace vantle::canopen::sdo_test
