// CiA 301 vocabulary beyond SDO, shared by the master and the simulated
// device: predefined identifiers, NMT commands, the PDO parameter objects
// and their flag bits, the store signature. No logic.
#pragma once

#include <cstdint>

namespace vantle::canopen::cia301 {

// Predefined identifiers.
inline constexpr std::uint32_t kNmtId = 0x000;
inline constexpr std::uint32_t kSyncId = 0x080;
/// Heartbeat and boot-up: kHeartbeatBase + node.
inline constexpr std::uint32_t kHeartbeatBase = 0x700;

// NMT commands: [command, node] on kNmtId, node 0 meaning every node.
inline constexpr std::uint8_t kNmtStart = 0x01;
inline constexpr std::uint8_t kNmtStop = 0x02;
inline constexpr std::uint8_t kNmtEnterPreOperational = 0x80;
inline constexpr std::uint8_t kNmtResetNode = 0x81;
inline constexpr std::uint8_t kNmtResetCommunication = 0x82;

// Objects.
inline constexpr std::uint16_t kHeartbeatPeriod = 0x1017;  // ms, 0: none
/// The identity object: vendor-ID, product code, revision and serial number
/// at subindices 1 to 4.
inline constexpr std::uint16_t kIdentity = 0x1018;
/// The communication profile area, which a communication reset restores.
inline constexpr std::uint16_t kCommunicationFirst = 0x1000;
inline constexpr std::uint16_t kCommunicationLast = 0x1FFF;

// PDO parameters: communication and mapping objects of PDO n at base + n - 1.
inline constexpr std::uint16_t kRpdoCommunication = 0x1400;
inline constexpr std::uint16_t kRpdoMapping = 0x1600;
inline constexpr std::uint16_t kTpdoCommunication = 0x1800;
inline constexpr std::uint16_t kTpdoMapping = 0x1A00;
/// The mapping object of a communication object and back.
inline constexpr std::uint16_t kMappingOffset = 0x200;
/// PDOs per direction this stack handles.
inline constexpr int kPdoCount = 4;
/// COB-ID bit 31: the PDO does not exist (is disabled).
inline constexpr std::uint32_t kPdoInvalid = 0x80000000;
/// COB-ID bit 30: no remote frame is allowed for the PDO.
inline constexpr std::uint32_t kPdoNoRtr = 0x40000000;
inline constexpr std::uint32_t kCobIdMask = 0x7FF;
/// Transmission types: 0 acyclic synchronous, 1-240 every nth SYNC, 241-253
/// reserved, 254-255 event-driven.
inline constexpr std::uint32_t kLastSyncType = 240;
inline constexpr std::uint32_t kFirstEventType = 254;

/// What a write to "save all parameters" (0x1010) must carry: "save", low byte
/// first.
inline constexpr std::uint32_t kSaveSignature = 0x65766173;

}  // namespace vantle::canopen::cia301
