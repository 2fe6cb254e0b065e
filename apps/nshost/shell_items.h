// What nshost, as Explorer, knows of the shell library: its registration
// keys, the module's self-description, the host's own items at the head of
// an absolute list, and the library's item record read for "ls -l".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "command_line.h"
#include "platform/com/module_loader.h"
#include "platform/com/shell_allocator.h"
#include "platform/shell/module_info.h"
#include "platform/shell/shell_interfaces.h"

namespace hub::nshost {

inline constexpr const char* kClassesKey = "Software\\Classes\\CLSID\\";
inline constexpr const char* kJunctionsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace";

using GetClassObjectFn = platform::HRESULT (*)(const platform::CLSID&, const platform::IID&, void**);
using NoArgumentFn = platform::HRESULT (*)();

// "S_OK", "S_FALSE" or the code in hexadecimal.
std::string ResultName(platform::HRESULT hr);

// What the module says of itself; a module that says nothing is an error.
platform::ModuleInfo QueryInfo(const platform::LoadedModule& m);
platform::LoadedModule LoadOrThrow(const std::string& path);

// The default value of a key of the user's registry; empty when not a string.
std::string ReadDefault(const std::string& key);

// The host's own first item of every absolute list ("My Computer"), then the
// junction's item naming the class id: both foreign to the library.
void* MakeJunctionList(const platform::CLSID& clsid);

// A display name the library handed over.
std::string Utf8(const char16_t* w);

// Frees a list the library handed over.
struct FreeList {
  void operator()(platform::ITEMIDLIST* p) const { platform::ShellAllocator().Free(p); }
};
using HeldList = std::unique_ptr<platform::ITEMIDLIST, FreeList>;

// What the host reads of an item it lists: the library's record layout.
struct ItemView {
  uint32_t kind = 0;
  uint32_t position = 0;
  uint32_t count = 0;
  uint32_t key[4] = {};
  bool operator==(const ItemView& o) const;
};
ItemView ReadItem(platform::LPCITEMIDLIST item);

std::string KindName(uint32_t kind);
// A row of a message list, which prints as its line.
bool IsMessageKind(uint32_t kind);
// "F" folder, "S" sub-folders, "D" drop target; "-" where absent.
std::string AttributeLetters(uint32_t a);

// The opened namespace: the library, its folder and what it said at start.
struct OpenNamespace {
  std::string name;  // the Explorer name the registration gave it
  platform::CLSID clsid;
  std::optional<platform::LoadedModule> module;
  platform::ComPtr<platform::IShellFolder> folder;
};

}  // namespace hub::nshost
