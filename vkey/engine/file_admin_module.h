// File creation: CREATE FILE (80 E0) by template (EFs and DFs, with their
// sizes and access bytes); and the filter that holds READ and UPDATE BINARY
// to the access bytes of the file's template.
#pragma once

#include "vkey/engine/dispatcher.h"

namespace vkey {

class FileAdminModule : public CommandModule {
 public:
  static constexpr std::uint8_t kCreateFile = 0xE0;

  void install(Dispatcher& dispatcher) override;

  static ResponseApdu create(CommandContext& ctx, const CommandApdu& cmd);
};

}  // namespace vkey
