// The command modules of the virtual key, in installation order.
#include "vkey/engine/engine.h"
#include "vkey/engine/device_module.h"
#include "vkey/engine/iso_core_module.h"
#include "vkey/engine/key_write_module.h"
#include "vkey/engine/line_module.h"
#include "vkey/engine/pin_module.h"
#include "vkey/engine/asym_module.h"
#include "vkey/engine/digest_module.h"
#include "vkey/engine/file_admin_module.h"
#include "vkey/engine/symm_module.h"
#include "vkey/engine/trade_module.h"

namespace vkey {

void installStandardModules(Dispatcher& dispatcher, std::vector<std::unique_ptr<CommandModule>>& owned) {
  owned.push_back(std::make_unique<IsoCoreModule>());
  // The protected line's filter comes first: every other filter sees the
  // command unwrapped.
  owned.push_back(std::make_unique<LineModule>());
  owned.push_back(std::make_unique<DeviceModule>());
  owned.push_back(std::make_unique<KeyWriteModule>());
  owned.push_back(std::make_unique<PinModule>());
  owned.push_back(std::make_unique<FileAdminModule>());
  owned.push_back(std::make_unique<AsymModule>());
  owned.push_back(std::make_unique<DigestModule>());
  owned.push_back(std::make_unique<SymmModule>());
  // After the line module: it takes over INS 2A and hands on the language item.
  owned.push_back(std::make_unique<TradeModule>());
  for (auto& m : owned) m->install(dispatcher);
}

}  // namespace vkey
