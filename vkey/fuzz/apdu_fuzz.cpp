// Fuzz target of the key's command parsers: a sequence of command APDUs
// (each a 2-byte big-endian length and the bytes) sent to a protected-line key
// that holds the application as the host creates it (DF 4D01, PINs, keys) and
// a second DF 4D0F, current at the start, with free key files, a session key
// and a key pair, so that the parsers behind the access checks (templates,
// key imports, the key exchange, transaction items, SM3 blocks, PIN and line
// commands after a SELECT of 4D01) are reached.
#include <cstddef>
#include <cstdint>

#include "vkey/control/app_fixture.h"
#include "vkey/engine/engine.h"

namespace {

using vkey::Bytes;

void send(vkey::Engine& key, const char* hex) { key.transmit(*vkey::fromHex(hex)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vkey::EngineOptions options = [] {
    vkey::EngineOptions o;
    o.profile.devInfo = vkey::KeyModel::kLine;
    o.profile.confirmTimeoutMs = 0;  // no wait for a press on PIN commands
    return o;
  }();
  vkey::Engine key{options};
  key.editState([&key](vkey::FileSystem& fs) {
    vkey::makeApplication(fs, key.atr(), key.profile().settings, vkey::AppFixture{});
  });
  send(key, "80E04D0F11385200F0F0FFFFFF46757A7A4B65794150");
  send(key, "00A40000024D0F");
  send(key, "80E000110A3D028AF0F0EFDF0101EF");
  send(key, "80E000120A3E0107F0F0F1DFFF01FF");
  send(key, "80E000130A3D028AF0F0EFDF0101EF");
  send(key, "80E000140A3E0107F0F0F1DFFF01FF");
  send(key, "804E001100");
  send(key, "804E000000");
  send(key, "807915FF100123456789ABCDEFFEDCBA9876543210");
  key.editState([](vkey::FileSystem& fs) {
    fs.resolve("3F00/4D0F")->records["key.F6FF"] = Bytes(16, 0x42);
  });
  std::size_t off = 0;
  while (off + 2 <= size) {
    const std::size_t len = static_cast<std::size_t>(data[off] << 8 | data[off + 1]);
    off += 2;
    if (len > size - off) break;
    Bytes command(data + off, data + off + len);
    off += len;
    // Key generation is slow and parses nothing.
    if (command.size() >= 2 && command[1] == 0xCE) continue;
    key.transmit(command);
  }
  return 0;
}
