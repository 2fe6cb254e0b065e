// The served selectors, from the module-name table.
#include "common/kdp_selector.h"

#include <array>
#include <string_view>
#include <vector>

#include "common/kdp_block.h"
#include "common/product_profile.h"

namespace hub {
namespace {

// How a module attaches: NoDevice rows serve no selector, and ClDriver rows serve device 1 as well
// as their own device number.
enum class Load { NoDevice, Device, ClDriver };

struct ModuleRow {
  std::string_view name;
  Load load;
  uint32_t device;
};

// Filled from module_names.def, one row per module, keeping only its name, load kind and device
// number.
constexpr ModuleRow kRows[] = {
#define HUB_MODULE_NAME(name, load, device, idA, idB, classByte) {#name, Load::load, device},
#include "common/module_names.def"
#undef HUB_MODULE_NAME
};

constexpr size_t kProducts = 10;

// Per product number, the device numbers its libraries attach with.
std::array<std::vector<uint32_t>, kProducts> BuildServed() {
  std::array<std::vector<uint32_t>, kProducts> served;
  for (const ModuleRow& row : kRows) {
    if (row.load == Load::NoDevice) continue;
    ProductProfile profile;
    // SelectProduct maps the module name to a profile whose product number picks the list the
    // device joins.
    SelectProduct(row.name, profile);
    if (profile.productNumber < 0 || static_cast<size_t>(profile.productNumber) >= kProducts) continue;
    auto& numbers = served[static_cast<size_t>(profile.productNumber)];
    // A number may be added twice to one product's list; lookup only tests presence.
    numbers.push_back(row.device);
    // JB_UseCLDriver 0 attaches these as device 1.
    if (row.load == Load::ClDriver) numbers.push_back(1);
  }
  return served;
}

}  // namespace

// The request selector is served for every product number, even one outside 0 to 9.
bool ManagerServesSelector(int32_t productNumber, uint32_t selector) {
  if (selector == kKdpSelectorRequest) return true;
  // Built once, on the first call; C++ makes that first initialisation thread-safe.
  static const std::array<std::vector<uint32_t>, kProducts> served = BuildServed();
  if (productNumber < 0 || static_cast<size_t>(productNumber) >= kProducts) return false;
  for (uint32_t n : served[static_cast<size_t>(productNumber)])
    if (n == selector) return true;
  return false;
}

}  // namespace hub
