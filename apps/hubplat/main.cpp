// hubplat: lists the user's windows and sends them messages, answers their
// dialogs and clicks their tray icons from a terminal.
#include <cstdio>
#include <cstring>
#include <string>

#include "verbs.h"
#include "platform/ascii.h"
#include "platform/program_main.h"

namespace hub::hubplat {

namespace {
// A function-local static is built on first use, so it already exists when a VerbRegistration in
// another file calls RegisterVerb during static initialisation, whatever order the files are
// initialised in.
std::vector<Verb>& VerbTable() {
  static std::vector<Verb> verbs;  // filled by static registrations, before main
  return verbs;
}
}  // namespace

// Verbs are kept in registration order and a repeated name is not rejected; Main runs the first
// entry whose name matches.
void RegisterVerb(const Verb& verb) { VerbTable().push_back(verb); }
const std::vector<Verb>& AllVerbs() { return VerbTable(); }

std::optional<uint64_t> ParseUnsigned(std::string_view text) {
  return platform::ParseWholeNumber(text, UINT64_MAX, /*hex=*/true);
}

std::optional<int64_t> ParseSigned(std::string_view text) {
  if (!text.empty() && text[0] == '-') {
    auto v = ParseUnsigned(text.substr(1));
    // The magnitude may reach 2^63, one past INT64_MAX, so that "-0x8000000000000000" still parses
    // to INT64_MIN through the wrap in 0 - *v.
    if (!v || *v > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - *v);
  }
  auto v = ParseUnsigned(text);
  if (!v) return std::nullopt;
  return static_cast<int64_t>(*v);  // large hex values keep their bits
}

int Fail(const std::string& text, int code) {
  std::fprintf(stderr, "hubplat: %s\n", text.c_str());
  return code;
}

namespace {

int Help() {
  std::printf("usage: hubplat <verb> [arguments]\n\n");
  for (const Verb& v : AllVerbs()) std::printf("  %s %s\n      %s\n", v.name, v.usage, v.summary);
  return 0;
}

}  // namespace
}  // namespace hub::hubplat

static int Main(int argc, char** argv) {
  using namespace hub::hubplat;
  if (argc < 2 || !std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))
    return argc < 2 ? (Help(), 2) : Help();
  Args args(argv + 2, argv + argc);
  for (const Verb& v : AllVerbs())
    if (v.name == std::string_view(argv[1])) {
      int rc = v.run(args);
      // Every verb reports a usage error as 2, so one place prints the verb's usage line.
      if (rc == 2) std::fprintf(stderr, "usage: hubplat %s %s\n", v.name, v.usage);
      return rc;
    }
  return Fail(std::string("unknown verb '") + argv[1] + "' (try: hubplat help)", 2);
}

int main(int argc, char** argv) { return hub::platform::RunProgram(Main, argc, argv); }
