// The command modules of the virtual key, in installation order.
#include "vkey/engine/engine.h"
#include "vkey/engine/iso_core_module.h"

namespace vkey {

void installStandardModules(Dispatcher& dispatcher, std::vector<std::unique_ptr<CommandModule>>& owned) {
  owned.push_back(std::make_unique<IsoCoreModule>());
  for (auto& m : owned) m->install(dispatcher);
}

}  // namespace vkey
