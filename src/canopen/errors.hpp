// Failure kinds of the device link. Handlers catch the kind they can act on;
// what() is the text the user and the log see.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "canopen/sdo_protocol.hpp"

namespace vantle::canopen {

/// The CiA 301 description of an abort code ("Unknown abort code" otherwise).
std::string_view abort_description(std::uint32_t code);

/// "0xIIII", an object index the way messages show it.
std::string object_index_text(std::uint16_t index);
/// "0xIIII:SS", an object address the way messages show it.
std::string object_address_text(std::uint16_t index, std::uint8_t subindex);

/// Any failure of the device link that is not one of the kinds below.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The CAN channel is gone or cannot carry the transfer (adapter unplugged,
/// connection lost, network not connected).
class DeviceUnavailableError : public Error {
 public:
  using Error::Error;
};

/// A failed SDO transfer; carries the node and the object addressed.
class SdoError : public Error {
 public:
  SdoError(const std::string& message, int node, std::uint16_t index, std::uint8_t subindex);
  int node() const { return node_; }
  std::uint16_t index() const { return index_; }
  std::uint8_t subindex() const { return subindex_; }

 private:
  int node_;
  std::uint16_t index_;
  std::uint8_t subindex_;
};

/// The node did not answer within the SDO response timeout.
class SdoNoResponseError : public SdoError {
 public:
  SdoNoResponseError(int node, std::uint16_t index, std::uint8_t subindex);
};

/// The node aborted the transfer; code() is its 32-bit abort code.
class SdoAbortError : public SdoError {
 public:
  SdoAbortError(std::uint32_t code, int node, std::uint16_t index, std::uint8_t subindex);
  std::uint32_t code() const { return code_; }

 private:
  std::uint32_t code_;
};

/// The node answered with something this client cannot accept; the client
/// has aborted the transfer with code() sent to the node.
class SdoProtocolError : public SdoError {
 public:
  SdoProtocolError(std::uint32_t code, const std::string& what, int node, std::uint16_t index,
                   std::uint8_t subindex);
  std::uint32_t code() const { return code_; }

 private:
  std::uint32_t code_;
};

/// The node sent a boot-up message while a procedure worked on it: it was
/// reset and has lost what the procedure had set, so the procedure stops.
class NodeResetError : public Error {
 public:
  NodeResetError(int node, std::string procedure)
      : Error("Node " + std::to_string(node) + " was reset during " + procedure),
        node_(node),
        procedure_(std::move(procedure)) {}
  int node() const { return node_; }
  const std::string& procedure() const { return procedure_; }

 private:
  int node_;
  std::string procedure_;
};

/// A name or address that the object dictionary lacks.
class ObjectNotFoundError : public Error {
 public:
  using Error::Error;
};

/// A value that its data type cannot hold, or of the wrong kind.
class ValueError : public Error {
 public:
  using Error::Error;
};

/// An EDS file that cannot be read or parsed; the text names file and line.
class EdsError : public Error {
 public:
  using Error::Error;
};

}  // namespace vantle::canopen
