// hubreg: lists, reads and writes values of the per-user settings store.
// It is also the installer of tests and demos (it creates keys).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/program_main.h"

using hub::platform::Hive;
using hub::platform::Registry;
using hub::platform::RegistryValue;
using hub::platform::Status;
using hub::platform::ValueType;

namespace {

// Every malformed command ends here: the summary goes to stderr and the exit code is 2.
int Usage() {
  std::fprintf(stderr,
               "usage: hubreg [--hklm] <command> ...\n"
               "  keys <key>                     list subkeys\n"
               "  list <key>                     list values\n"
               "  get <key> <name>               print a value\n"
               "  set <key> <name> <type> <data> type: sz, dword (decimal or 0x), binary (hex);\n"
               "                                 a missing key is created\n"
               "  create <key>                   create a key and its parents\n"
               "  delete <key> [<name>]          delete a value, or the key with everything below it\n");
  return 2;
}

// A DWORD whose data is not the right size is named rather than shown. Strings are shown as they
// are, and any other type is shown as hex bytes, for example data 01 AB becomes "REG_BINARY 01ab".
std::string Show(const RegistryValue& v) {
  uint32_t d;
  switch (v.type) {
    case ValueType::Dword:
      if (v.GetDword(d)) return "REG_DWORD " + std::to_string(d);
      return "REG_DWORD (bad size)";
    case ValueType::String:
      return "REG_SZ " + v.data;
    default: {
      std::string hex = "REG_BINARY ";
      // Room for two hex digits and the terminating zero.
      char b[4];
      for (unsigned char c : v.data) {
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
      }
      return hex;
    }
  }
}

// Each pair of characters becomes one byte, so "0aff" appends 0x0A and 0xFF. Text of odd length,
// or a pair that is not wholly hex, fails. Empty text succeeds with no bytes, and bytes are
// appended to whatever out already holds.
bool ParseHex(std::string_view text, std::string& out) {
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    std::string byte(text.substr(i, 2));
    long v = std::strtol(byte.c_str(), &end, 16);
    if (*end) return false;
    out += static_cast<char>(v);
  }
  return true;
}

}  // namespace

static int Main(int argc, char** argv) {
  int i = 1;
  Hive hive = Hive::CurrentUser;
  // "--hklm" is recognised only as the first word, before the command.
  if (i < argc && std::string_view(argv[i]) == "--hklm") {
    hive = Hive::LocalMachine;
    ++i;
  }
  if (i >= argc) return Usage();
  std::string_view cmd = argv[i++];
  // Each command is matched together with its exact word count, so a known command given the wrong
  // number of words falls through to Usage.
  int rest = argc - i;
  Registry& reg = Registry::Instance();
  // The store has said once, with its path, why it could not be opened.
  if (!reg.ok()) return 1;
  if (cmd == "keys" && rest == 1) {
    for (const auto& k : reg.ListSubkeys(hive, argv[i])) std::printf("%s\n", k.c_str());
    return 0;
  }
  if (cmd == "list" && rest == 1) {
    // The existence check tells a missing key apart from a key with no values, which would list
    // nothing.
    if (!reg.KeyExists(hive, argv[i])) {
      std::fprintf(stderr, "hubreg: no key %s\n", argv[i]);
      return 1;
    }
    for (const auto& [name, value] : reg.ListValues(hive, argv[i]))
      std::printf("%s\t%s\n", name.empty() ? "(default)" : name.c_str(), Show(value).c_str());
    return 0;
  }
  if (cmd == "get" && rest == 2) {
    auto v = reg.Read(hive, argv[i], argv[i + 1]);
    if (!v) {
      std::fprintf(stderr, "hubreg: no value %s in %s\n", argv[i + 1], argv[i]);
      return 1;
    }
    uint32_t d;
    // get prints bare data: a DWORD as plain decimal and a string as is. For a binary value,
    // Show's text begins with "REG_BINARY ", 11 characters, so the +11 leaves only the hex digits.
    if (v->GetDword(d)) std::printf("%u\n", d);
    else if (v->type == ValueType::String) std::printf("%s\n", v->data.c_str());
    else std::printf("%s\n", Show(*v).c_str() + 11);
    return 0;
  }
  if (cmd == "set" && rest == 4) {
    std::string_view type = argv[i + 2];
    std::string data = argv[i + 3];
    RegistryValue v;
    if (type == "sz") {
      v = RegistryValue::String(data);
    } else if (type == "dword") {
      char* end = nullptr;
      // Base 0 lets strtoull take "0x" hex as well as decimal, and a leading 0 as octal.
      unsigned long long n = std::strtoull(data.c_str(), &end, 0);
      // An empty word, trailing characters and anything above 32 bits all give the usage text;
      // "-1" wraps to a huge value and is refused the same way.
      if (data.empty() || *end || n > 0xFFFFFFFFull) return Usage();
      v = RegistryValue::Dword(static_cast<uint32_t>(n));
    } else if (type == "binary") {
      std::string bytes;
      if (!ParseHex(data, bytes)) return Usage();
      v = RegistryValue::Binary(bytes);
    } else {
      return Usage();
    }
    // As the installer would: a missing key (and its parents) is made first.
    if (!reg.KeyExists(hive, argv[i])) {
      if (Status made = reg.CreateKey(hive, argv[i]); !made.ok()) {
        std::fprintf(stderr, "hubreg: cannot create the key %s: %s\n", argv[i], made.message().c_str());
        return 1;
      }
    }
    // The key exists by now, because it was there already or was just created with its parents.
    if (Status written = reg.Write(hive, argv[i], argv[i + 1], v); !written.ok()) {
      std::fprintf(stderr, "hubreg: cannot write %s in %s: %s\n", argv[i + 1], argv[i], written.message().c_str());
      return 1;
    }
    return 0;
  }
  // Turns a Status into the exit code, printing its message on failure.
  auto done = [](const Status& s) {
    if (s.ok()) return 0;
    std::fprintf(stderr, "hubreg: %s\n", s.message().c_str());
    return 1;
  };
  if (cmd == "create" && rest == 1) return done(reg.CreateKey(hive, argv[i]));
  // The word count chooses between the two deletes: one word removes the key with everything below
  // it, and two words remove a single value.
  if (cmd == "delete" && rest == 1) return done(reg.DeleteKey(hive, argv[i]));
  if (cmd == "delete" && rest == 2) return done(reg.DeleteValue(hive, argv[i], argv[i + 1]));
  // An unknown command, or a known one with the wrong word count, prints the usage.
  return Usage();
}

int main(int argc, char** argv) { return hub::platform::RunProgram(Main, argc, argv); }
