// PC/SC reader driver (IFD handler) for the test stack. Each entry of pcscd's
// reader folder with LIBPATH this library and DEVICENAME "vkey:PORT" is one
// single-slot reader; the virtual key (qx_vkey --port PORT) connects to it
// over the loopback and counts as inserted while connected: a key pulled out
// of its reader (qx_vkeyctl CTL pull) drops its connection, and the next
// presence poll reports the card gone while pcscd and the other readers go
// on; put back, it connects again and is powered up anew. Unlike vpcd,
// whose readers share per-slot state, every entry here has state of its own,
// so any number of keys get readers of their own.
#pragma GCC visibility push(default)
extern "C" {
#include <PCSC/ifdhandler.h>
}
#pragma GCC visibility pop

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "vkey/ifd/vkey_reader.h"

namespace {

constexpr DWORD kMaxReaders = 16;

std::mutex g_mutex;
std::map<DWORD, std::shared_ptr<vkey::VkeyReader>> g_readers;

std::shared_ptr<vkey::VkeyReader> readerFor(DWORD lun) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_readers.find(lun >> 16);
  return it == g_readers.end() ? nullptr : it->second;
}

RESPONSECODE openReader(DWORD lun, std::uint16_t port) {
  auto reader = std::make_shared<vkey::VkeyReader>();
  if (!reader->open(port)) return IFD_COMMUNICATION_ERROR;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_readers[lun >> 16] = reader;
  return IFD_SUCCESS;
}

}  // namespace

RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
  try {
    std::uint16_t port = 0;
    if (!DeviceName || !vkey::parsePort(DeviceName, port)) return IFD_COMMUNICATION_ERROR;
    return openReader(Lun, port);
  } catch (...) {
    return IFD_COMMUNICATION_ERROR;
  }
}

RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
  try {
    if (Channel == 0 || Channel > 0xFFFF) return IFD_COMMUNICATION_ERROR;
    return openReader(Lun, static_cast<std::uint16_t>(Channel));
  } catch (...) {
    return IFD_COMMUNICATION_ERROR;
  }
}

RESPONSECODE IFDHCloseChannel(DWORD Lun) {
  try {
    std::shared_ptr<vkey::VkeyReader> reader;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      auto it = g_readers.find(Lun >> 16);
      if (it == g_readers.end()) return IFD_SUCCESS;
      reader = it->second;
      g_readers.erase(it);
    }
    reader->close();
    return IFD_SUCCESS;
  } catch (...) {
    return IFD_COMMUNICATION_ERROR;
  }
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
  try {
    if (!Length || !Value) return IFD_COMMUNICATION_ERROR;
    switch (Tag) {
      case TAG_IFD_ATR: {
        auto reader = readerFor(Lun);
        if (!reader) return IFD_COMMUNICATION_ERROR;
        vkey::Bytes atr = reader->atr();
        if (*Length < atr.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(Value, atr.data(), atr.size());
        *Length = static_cast<DWORD>(atr.size());
        return IFD_SUCCESS;
      }
      case TAG_IFD_SIMULTANEOUS_ACCESS:
        if (*Length < 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
        *Length = 1;
        Value[0] = kMaxReaders;
        return IFD_SUCCESS;
      case TAG_IFD_SLOTS_NUMBER:
        if (*Length < 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
        *Length = 1;
        Value[0] = 1;
        return IFD_SUCCESS;
      case TAG_IFD_THREAD_SAFE:
      case TAG_IFD_SLOT_THREAD_SAFE:
        if (*Length < 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
        *Length = 1;
        Value[0] = 1;  // each reader has its own lock
        return IFD_SUCCESS;
      default:
        return IFD_ERROR_TAG;
    }
  } catch (...) {
    return IFD_COMMUNICATION_ERROR;
  }
}

RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) { return IFD_NOT_SUPPORTED; }

RESPONSECODE IFDHSetProtocolParameters(DWORD, DWORD Protocol, UCHAR, UCHAR, UCHAR, UCHAR) {
  return (Protocol == SCARD_PROTOCOL_T0 || Protocol == SCARD_PROTOCOL_T1) ? IFD_SUCCESS
                                                                        : IFD_PROTOCOL_NOT_SUPPORTED;
}

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
  try {
    auto reader = readerFor(Lun);
    if (!reader) return IFD_COMMUNICATION_ERROR;
    if (Action == IFD_POWER_DOWN) {
      reader->powerDown();
      if (AtrLength) *AtrLength = 0;
      return IFD_SUCCESS;
    }
    if (Action != IFD_POWER_UP && Action != IFD_RESET) return IFD_NOT_SUPPORTED;
    vkey::Bytes atr;
    if (!reader->powerUp(Action == IFD_RESET, atr)) return IFD_ERROR_POWER_ACTION;
    if (Atr && AtrLength) {
      const std::size_t n = atr.size() < MAX_ATR_SIZE ? atr.size() : MAX_ATR_SIZE;
      std::memcpy(Atr, atr.data(), n);
      *AtrLength = static_cast<DWORD>(n);
    }
    return IFD_SUCCESS;
  } catch (...) {
    return IFD_COMMUNICATION_ERROR;
  }
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER, PUCHAR TxBuffer, DWORD TxLength, PUCHAR RxBuffer,
                               PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
  try {
    if (!TxBuffer || !RxBuffer || !RxLength) return IFD_COMMUNICATION_ERROR;
    auto reader = readerFor(Lun);
    if (!reader) return IFD_COMMUNICATION_ERROR;
    vkey::Bytes command(TxBuffer, TxBuffer + TxLength), response;
    if (!reader->transmit(command, response)) {
      *RxLength = 0;
      return IFD_COMMUNICATION_ERROR;
    }
    if (response.size() > *RxLength) {
      *RxLength = 0;
      return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(RxBuffer, response.data(), response.size());
    *RxLength = static_cast<DWORD>(response.size());
    if (RecvPci) RecvPci->Protocol = 1;
    return IFD_SUCCESS;
  } catch (...) {
    return IFD_COMMUNICATION_ERROR;
  }
}

RESPONSECODE IFDHControl(DWORD, DWORD, PUCHAR, DWORD, PUCHAR, DWORD, LPDWORD pdwBytesReturned) {
  if (pdwBytesReturned) *pdwBytesReturned = 0;
  return IFD_ERROR_NOT_SUPPORTED;
}

RESPONSECODE IFDHICCPresence(DWORD Lun) {
  try {
    auto reader = readerFor(Lun);
    if (!reader) return IFD_COMMUNICATION_ERROR;
    return reader->present() ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
  } catch (...) {
    return IFD_COMMUNICATION_ERROR;
  }
}
