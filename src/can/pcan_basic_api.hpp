// The part of the PCAN-Basic C interface (PEAK-System's driver library) this
// program uses, declared after the vendor's API documentation: types, channel
// handles, bit-rate codes, status codes, the one parameter we set, the
// message layout and the entry points' types. DWORD is 32 bits on every
// supported system.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define VANTLE_PCAN_CALL __stdcall
#else
#define VANTLE_PCAN_CALL
#endif

namespace vantle::can::pcan {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;

using TPCANHandle = WORD;
using TPCANStatus = DWORD;
using TPCANParameter = BYTE;
using TPCANBaudrate = WORD;
using TPCANType = BYTE;
using TPCANMessageType = BYTE;

struct TPCANMsg {
  DWORD ID;
  TPCANMessageType MSGTYPE;
  BYTE LEN;
  BYTE DATA[8];
};

struct TPCANTimestamp {
  DWORD millis;
  WORD millis_overflow;
  WORD micros;
};

// Every channel at once, for CAN_Uninitialize.
constexpr TPCANHandle PCAN_NONEBUS = 0x00;
constexpr TPCANHandle PCAN_USBBUS1 = 0x51;  // channels 1 to 8: 0x51 to 0x58
constexpr TPCANHandle PCAN_USBBUS8 = 0x58;
constexpr TPCANHandle PCAN_USBBUS9 = 0x509;  // channels 9 to 16: 0x509 to 0x510
constexpr TPCANHandle PCAN_USBBUS16 = 0x510;

constexpr TPCANBaudrate PCAN_BAUD_1M = 0x0014;
constexpr TPCANBaudrate PCAN_BAUD_500K = 0x001C;
constexpr TPCANBaudrate PCAN_BAUD_250K = 0x011C;
constexpr TPCANBaudrate PCAN_BAUD_125K = 0x031C;

constexpr TPCANStatus PCAN_ERROR_OK = 0x00000;
constexpr TPCANStatus PCAN_ERROR_QRCVEMPTY = 0x00020;     // receive queue empty
constexpr TPCANStatus PCAN_ERROR_QOVERRUN = 0x00040;      // receive queue read too late
constexpr TPCANStatus PCAN_ERROR_QXMTFULL = 0x00080;      // transmit queue full
constexpr TPCANStatus PCAN_ERROR_ILLHW = 0x01400;         // no such hardware (adapter missing)
constexpr TPCANStatus PCAN_ERROR_ILLPARAMTYPE = 0x04000;  // parameter not supported
constexpr TPCANStatus PCAN_ERROR_ILLPARAMVAL = 0x08000;   // bad parameter value
constexpr TPCANStatus PCAN_ERROR_ILLDATA = 0x20000;       // bad message data
constexpr TPCANStatus PCAN_ERROR_INITIALIZE = 0x4000000;  // channel not initialized
constexpr TPCANStatus PCAN_ERROR_ILLOPERATION = 0x8000000;

// The Win32 event the library sets whenever a message reaches the channel's
// receive queue; the value buffer holds the event's HANDLE (0 to clear).
constexpr TPCANParameter PCAN_RECEIVE_EVENT = 0x03;

constexpr TPCANMessageType PCAN_MESSAGE_STANDARD = 0x00;

// CAN_GetErrorText's language: English. Its buffer holds at least 256 bytes.
constexpr WORD kLanguageEnglish = 0x09;
constexpr unsigned kErrorTextSize = 256;

using InitializeFn = TPCANStatus(VANTLE_PCAN_CALL*)(TPCANHandle, TPCANBaudrate, TPCANType, DWORD,
                                                    WORD);
using UninitializeFn = TPCANStatus(VANTLE_PCAN_CALL*)(TPCANHandle);
using ReadFn = TPCANStatus(VANTLE_PCAN_CALL*)(TPCANHandle, TPCANMsg*, TPCANTimestamp*);
using WriteFn = TPCANStatus(VANTLE_PCAN_CALL*)(TPCANHandle, TPCANMsg*);
using GetErrorTextFn = TPCANStatus(VANTLE_PCAN_CALL*)(TPCANStatus, WORD, char*);
using SetValueFn = TPCANStatus(VANTLE_PCAN_CALL*)(TPCANHandle, TPCANParameter, void*, DWORD);
using GetValueFn = TPCANStatus(VANTLE_PCAN_CALL*)(TPCANHandle, TPCANParameter, void*, DWORD);

}  // namespace vantle::can::pcan
