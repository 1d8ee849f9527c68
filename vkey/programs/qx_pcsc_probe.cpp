// qx_pcsc_probe: shows through PC/SC each reader whose name begins with a
// prefix (default "QXTokenServerV5"), the ATR of the key in it and the
// answer to GET CHALLENGE (8 bytes). Exit status 0 when at least one key
// answered, 1 otherwise.
//
//   qx_pcsc_probe [PREFIX]
//   qx_pcsc_probe --wait MS READER...   wait until PC/SC shows a key present
//                                        in each named reader (exit 1 on timeout)
//   qx_pcsc_probe --wait-empty MS READER...  wait until PC/SC shows each named
//                                        reader without a key (exit 1 on timeout)
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string hex(const unsigned char* p, unsigned long n) {
  std::string out;
  char buf[4];
  for (unsigned long i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", p[i]);
    out += buf;
  }
  return out;
}

class Context {
 public:
  Context() { rv_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx_); }
  ~Context() {
    if (rv_ == SCARD_S_SUCCESS) SCardReleaseContext(ctx_);
  }
  LONG result() const { return rv_; }
  SCARDCONTEXT get() const { return ctx_; }

 private:
  SCARDCONTEXT ctx_ = 0;
  LONG rv_;
};

class Card {
 public:
  Card(SCARDCONTEXT ctx, const char* reader) {
    rv_ = SCardConnect(ctx, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1 | SCARD_PROTOCOL_T0, &card_, &proto_);
  }
  ~Card() {
    if (rv_ == SCARD_S_SUCCESS) SCardDisconnect(card_, SCARD_LEAVE_CARD);
  }
  LONG result() const { return rv_; }
  SCARDHANDLE get() const { return card_; }
  DWORD protocol() const { return proto_; }

 private:
  SCARDHANDLE card_ = 0;
  DWORD proto_ = 0;
  LONG rv_;
};

bool probe(SCARDCONTEXT ctx, const char* reader) {
  std::printf("reader: %s\n", reader);
  Card card(ctx, reader);
  if (card.result() != SCARD_S_SUCCESS) {
    std::printf("  connect failed: %s\n", pcsc_stringify_error(card.result()));
    return false;
  }
  unsigned char atr[MAX_ATR_SIZE];
  DWORD atrLen = sizeof atr, state = 0, proto = 0;
  char name[512];
  DWORD nameLen = sizeof name;
  LONG rv = SCardStatus(card.get(), name, &nameLen, &state, &proto, atr, &atrLen);
  if (rv != SCARD_S_SUCCESS) {
    std::printf("  status failed: %s\n", pcsc_stringify_error(rv));
    return false;
  }
  std::printf("  ATR: %s (T=%d)\n", hex(atr, atrLen).c_str(), card.protocol() == SCARD_PROTOCOL_T1 ? 1 : 0);
  const unsigned char challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  unsigned char rsp[258];
  DWORD rspLen = sizeof rsp;
  const SCARD_IO_REQUEST* pci = card.protocol() == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
  rv = SCardTransmit(card.get(), pci, challenge, sizeof challenge, nullptr, rsp, &rspLen);
  if (rv != SCARD_S_SUCCESS || rspLen < 2) {
    std::printf("  GET CHALLENGE failed: %s\n", pcsc_stringify_error(rv));
    return false;
  }
  std::printf("  GET CHALLENGE: %s SW %s\n", hex(rsp, rspLen - 2).c_str(), hex(rsp + rspLen - 2, 2).c_str());
  return rsp[rspLen - 2] == 0x90 && rsp[rspLen - 1] == 0x00;
}

// True once every reader in `readers` is known to PC/SC and holds a card that
// answered its ATR (wantPresent), or holds none (!wantPresent).
bool allInState(SCARDCONTEXT ctx, const std::vector<std::string>& readers, bool wantPresent) {
  std::vector<SCARD_READERSTATE> states(readers.size());
  for (std::size_t i = 0; i < readers.size(); ++i) {
    states[i] = SCARD_READERSTATE{};
    states[i].szReader = readers[i].c_str();
    states[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  LONG rv = SCardGetStatusChange(ctx, 0, states.data(), static_cast<DWORD>(states.size()));
  if (rv != SCARD_S_SUCCESS) return false;
  for (const auto& st : states) {
    if (st.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) return false;
    const bool ready = (st.dwEventState & SCARD_STATE_PRESENT) != 0 && (st.dwEventState & SCARD_STATE_MUTE) == 0;
    if (wantPresent ? !ready : (st.dwEventState & SCARD_STATE_EMPTY) == 0) return false;
  }
  return true;
}

int waitState(unsigned long timeoutMs, const std::vector<std::string>& readers, bool wantPresent) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    Context ctx;  // a fresh context each round: pcscd may still be starting
    if (ctx.result() == SCARD_S_SUCCESS && allInState(ctx.get(), readers, wantPresent)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  std::fprintf(stderr, "qx_pcsc_probe: not every reader %s after %lu ms\n",
               wantPresent ? "shows a key" : "is empty", timeoutMs);
  return 1;
}

const char kUsage[] =
    "usage: qx_pcsc_probe [PREFIX]\n"
    "       qx_pcsc_probe --wait MS READER...\n"
    "       qx_pcsc_probe --wait-empty MS READER...\n"
    "       qx_pcsc_probe --help\n"
    "Shows through PC/SC each reader whose name begins with PREFIX (default\n"
    "\"QXTokenServerV5\"), the ATR of the key in it and its answer to GET CHALLENGE;\n"
    "exit status 0 when at least one key answered. With --wait: waits up to MS\n"
    "milliseconds until PC/SC shows a key in each named reader (exit 1 on time-out);\n"
    "with --wait-empty until each named reader is there without a key.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 1 && (std::string(argv[1]) == "--wait" || std::string(argv[1]) == "--wait-empty")) {
    if (argc < 4) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    return waitState(std::strtoul(argv[2], nullptr, 10), std::vector<std::string>(argv + 3, argv + argc),
                     std::string(argv[1]) == "--wait");
  }
  const std::string prefix = argc > 1 ? argv[1] : "QXTokenServerV5";
  Context ctx;
  if (ctx.result() != SCARD_S_SUCCESS) {
    std::printf("PC/SC not reachable: %s\n", pcsc_stringify_error(ctx.result()));
    return 1;
  }
  DWORD len = 0;
  LONG rv = SCardListReaders(ctx.get(), nullptr, nullptr, &len);
  if (rv != SCARD_S_SUCCESS) {
    std::printf("no readers: %s\n", pcsc_stringify_error(rv));
    return 1;
  }
  std::vector<char> names(len);
  rv = SCardListReaders(ctx.get(), nullptr, names.data(), &len);
  if (rv != SCARD_S_SUCCESS) {
    std::printf("no readers: %s\n", pcsc_stringify_error(rv));
    return 1;
  }
  int good = 0;
  for (const char* r = names.data(); *r; r += std::string(r).size() + 1) {
    if (std::string(r).rfind(prefix, 0) != 0) continue;
    if (probe(ctx.get(), r)) ++good;
  }
  std::printf("%d key(s) answered\n", good);
  return good > 0 ? 0 : 1;
}
