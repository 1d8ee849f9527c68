// The control channel's line protocol, interpreted against an engine.
//
// A request is one line of words. A reply is a status line, "OK" with an
// optional value or "ERR" with a message, then any data lines, then a line
// holding a single ".". Requests:
//   ping                          OK
//   status                        OK powered=0|1 atr_requests=N power_ons=N commands=N
//                                    faults=N buttons=N [link fields]
//   press confirm|cancel          queue a button press
//   display                       OK <text shown on the key, newlines as \n>
//   pull                          take the key out of its reader: the card link drops and
//                                 stays down (the reader reports no card), the key loses power
//   insert                        put the key back: the link connects again and the reader
//                                 powers it up (status field inserted=0|1 tells which)
//   fault sw XXXX [ins HH] [times N]     answer status word XXXX to the next (matching) command
//   fault answer HEX|- [ins HH] [times N] answer exactly these bytes (data and status word; any
//                                 length, "-" for none) instead of running the command
//   fault drop [ins HH] [times N]  drop the connection instead of answering
//   fault delay MS [ins HH] [times N]  answer after MS milliseconds
//                                 (times: how many matching commands the fault takes, default 1,
//                                 0 = every one until "fault clear"; after N: it lets N matching
//                                 commands run first, e.g. "fault sw 6F00 after N times 0" is a key
//                                 that stops answering after N more commands)
//   fault clear                   disarm all faults
//   log                           OK N, then N lines "<command hex> <response hex or -> [<inner
//                                 command hex> <inner response hex>]": the inner pair is the
//                                 command after the protected line unwrapped it and its answer
//                                 before wrapping
//   log clear                     forget the logged APDUs
//   factory-reset                 wipe all state (the key is factory-new)
//   chain key|iso [LIMIT]         chained answers as 1XXX or 61XX; chain answers longer
//                                 than LIMIT bytes (0: only those longer than Le)
//   mkdf PATH [NAME-HEX]          create a DF, e.g. mkdf 3F00/4D01
//   mkef PATH SIZE                create a zero-filled transparent EF
//   cat PATH                      OK <content hex of an EF>
//   rm PATH                       delete a DF or EF
//   model                         OK <device information text>
//   model set plain|line|display|TEXT  change the device information (the model) of the key;
//                                 a token server that cached the old text keeps it until the key
//                                 is taken out
//   confirm MS                    a key with a display asks for confirm/cancel on PIN change,
//                                 unblock, set and a low-tries verification, waiting up to MS
//                                 milliseconds (default 30000; 0: it does not ask)
//   pin DFPATH ROLE               OK limit=N tries=N changed=0|1 (ROLE 1 administrator, 2 user)
//   mkapp DFID USER-PIN|- SO-PIN [TRIES [CHANGED]]
//                                 create an application as the host's creation leaves it
//                                 (control/app_fixture.h); "-": the default user PIN
#pragma once

#include <functional>
#include <string>

#include "vkey/engine/engine.h"

namespace vkey {

class ControlCommands {
 public:
  explicit ControlCommands(Engine& engine) : engine_(engine) {}

  // Extra "name=value" fields for the status reply (e.g. the card link's).
  void setStatusExtra(std::function<std::string()> extra) { statusExtra_ = std::move(extra); }
  // What "pull" (false) and "insert" (true) do to the card link; without it
  // both are refused.
  void setCardSlot(std::function<void(bool inserted)> slot) { cardSlot_ = std::move(slot); }

  // Answers one request line with the full reply text (ending in ".\n").
  std::string handle(const std::string& line);

 private:
  std::string run(const std::vector<std::string>& words);
  Engine& engine_;
  std::function<std::string()> statusExtra_;
  std::function<void(bool)> cardSlot_;
};

}  // namespace vkey
