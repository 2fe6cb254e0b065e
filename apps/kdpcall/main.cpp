// kdpcall: attaches to the manager as the shell library does and runs one
// device operation, named or numbered, printing its result, notice or error.
// For people at a terminal and for end-to-end tests.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/kdp_request_table.h"
#include "common/product_profile.h"
#include "common/text.h"
#include "common/track_records.h"
#include "shell/client/kdp_operation_catalog.h"
#include "shell/client/kernel_device_client.h"
#include "platform/ascii.h"
#include "platform/program_main.h"
#include "platform/terminal_text.h"

namespace {

using hub::KdpArg;
using Kind = hub::KdpArg::Kind;

// Prints the usage text to stderr and returns 2, the exit status Main also gives for any other
// usage error.
int Usage() {
  std::fprintf(stderr,
               "usage: kdpcall [options] <operation|opcode> [arguments...]\n"
               "       kdpcall --list\n"
               "options:\n"
               "  --product NAME   module or program name that selects the product (default: irivmgr)\n"
               "  --device N       device number sent with every request (default: 10)\n"
               "  --key A          first key word of the device's id A (default: 0)\n"
               "arguments, one per input of the operation, in order:\n"
               "  number           integer argument or window handle\n"
               "  text             text argument\n"
               "  id               record id (decimal), or k0,k1,k2,k3[,name]\n"
               "  record           track: field=value;... (path artist album title genre comment\n"
               "                   composer track year length bitrate size type); SetTrackInfo reads\n"
               "                   the track's record first and changes only the fields given\n"
               "  contact          contact: field=value;... (first last nickname organisation title\n"
               "                   workphone homephone mobile email web note)\n"
               "  records          ids (decimal, separated by ';') for GetTrackRecords 0, '-' for a walk\n"
               "walks (GetFirstTrack, GetNextTrack, ...) continue across the calls of one terminal session\n");
  return 2;
}

// Thrown by the parsers and by Run for bad command-line input; Main prints its text to stderr and
// exits with status 2.
struct UsageError {
  std::string text;
};

// Accepts a whole number no greater than max, writing it to out only on success, so a failed parse
// leaves out unchanged.
bool ParseDecimal(std::string_view text, uint64_t max, uint64_t& out) {
  const std::optional<uint64_t> value = hub::platform::ParseWholeNumber(text, max);
  if (value) out = *value;
  return value.has_value();
}

// A 32-bit unsigned decimal; `what` labels the value in the error, as in "a key word is not a
// decimal number…".
uint32_t ParseWord(std::string_view text, const char* what) {
  uint64_t n = 0;
  if (!ParseDecimal(text, UINT32_MAX, n))
    throw UsageError{std::string(what) + " is not a decimal number from 0 to 4294967295: " + std::string(text)};
  return static_cast<uint32_t>(n);
}

// An integer argument: a decimal of 32 bits, negative ones too, or a window
// handle written as hubplat lists it (0x and up to eight hexadecimal digits).
int ParseInteger(std::string_view text) {
  // A handle such as "0x1A2B" is read as hexadecimal up to 0xFFFFFFFF and cast to int, so
  // 0xFFFFFFFF becomes -1.
  if (text.substr(0, 2) == "0x") {
    if (auto value = hub::platform::ParseWholeNumber(text, UINT32_MAX, /*hex=*/true)) return static_cast<int>(*value);
    throw UsageError{"not a number: " + std::string(text)};
  }
  uint64_t n = 0;
  // The magnitude after '-' may reach 2^31, so "-2147483648" goes through int64 and gives INT_MIN;
  // "-5" gives -5.
  if (!text.empty() && text[0] == '-' && ParseDecimal(text.substr(1), uint64_t{1} << 31, n))
    return static_cast<int>(-static_cast<int64_t>(n));
  // Positives up to 4294967295 are cast through uint32_t, so "4294967295" is passed as -1.
  if (ParseDecimal(text, UINT32_MAX, n)) return static_cast<int>(static_cast<uint32_t>(n));
  throw UsageError{"not a number from -2147483648 to 4294967295: " + std::string(text)};
}

// A single word is a decimal record id; otherwise four comma-separated key words and an optional
// name made of everything after the fourth comma.
hub::KernelId ParseId(std::string_view text) {
  hub::KernelId id;
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at no more than four commas: "1,2,3,4,a,b" gives parts 1,2,3,4 and leaves start at
  // "a,b", so a name may hold commas.
  for (int i = 0; i < 4; ++i) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      start = text.size();
      break;
    }
    parts.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  // No comma at all, e.g. "42": SetRecordId(42) and no key words are parsed.
  if (parts.size() == 1) {
    uint64_t n = 0;
    if (!ParseDecimal(parts[0], UINT64_MAX, n))
      throw UsageError{"not an id (a decimal record id, or k0,k1,k2,k3[,name]): " + std::string(text)};
    id.SetRecordId(n);
    return id;
  }
  // "1,2,3" has three parts and is refused, while "1,2,3,4," leaves start at the end and sets no
  // name.
  if (parts.size() < 4) throw UsageError{"an id needs four key words: " + std::string(text)};
  for (int i = 0; i < 4; ++i) id.key[i] = ParseWord(parts[i], "a key word");
  if (start < text.size()) id.SetName(text.substr(start));
  return id;
}

// field=value pairs separated by ';'.
std::vector<std::pair<std::string, std::string>> ParsePairs(std::string_view text) {
  // Keys are lowercased so "Artist=x" matches "artist", while values are kept as written. The
  // first '=' splits, so a value may contain '=' but never ';'.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> items;
  hub::SplitString(items, text, ";");
  for (const std::string& item : items) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) throw UsageError{"expected field=value: " + item};
    pairs.emplace_back(hub::AsciiLower(item.substr(0, eq)), item.substr(eq + 1));
  }
  return pairs;
}

// Track numbers, year, length, bitrate and size share the 32-bit rule; only "type" is limited to
// one byte.
uint32_t ParseUnsigned(const std::string& text) { return ParseWord(text, "a track field"); }

// Only the fields named are written, so whatever the caller put into r beforehand is kept for the
// rest. A repeated field keeps its last value.
void ParseTrack(std::string_view text, hub::_AUDIODATA& r) {
  for (auto& [field, value] : ParsePairs(text)) {
    if (field == "path") r.path.Set(value);
    else if (field == "artist") r.artist.Set(value);
    else if (field == "album") r.album.Set(value);
    else if (field == "title") r.title.Set(value);
    else if (field == "genre") r.genre.Set(value);
    else if (field == "comment") r.comment.Set(value);
    else if (field == "composer") r.composer.Set(value);
    else if (field == "track") r.trackNumber = ParseUnsigned(value);
    else if (field == "year") r.year = ParseUnsigned(value);
    else if (field == "length") r.length = ParseUnsigned(value);
    else if (field == "bitrate") r.bitrate = ParseUnsigned(value);
    else if (field == "size") r.size = ParseUnsigned(value);
    else if (field == "type") {
      uint64_t n = 0;
      if (!ParseDecimal(value, UINT8_MAX, n)) throw UsageError{"type is not a decimal number from 0 to 255: " + value};
      r.fileType = static_cast<uint8_t>(n);
    }
    else throw UsageError{"unknown track field: " + field};
  }
}

// Maps a command-line field word to an index into KernelContact::field. The table's order is also
// the order PrintContact prints in.
struct ContactName {
  const char* name;
  int field;
};
constexpr ContactName kContactNames[] = {
    {"first", hub::kContactFirstName},      {"last", hub::kContactLastName},
    {"nickname", hub::kContactNickname},    {"organisation", hub::kContactOrganisation},
    {"title", hub::kContactJobTitle},       {"workphone", hub::kContactWorkPhone},
    {"homephone", hub::kContactHomePhone},  {"mobile", hub::kContactMobilePhone},
    {"workfax", hub::kContactWorkFax},      {"homefax", hub::kContactHomeFax},
    {"web", hub::kContactWebAddress},       {"email", hub::kContactEmail},
    {"note", hub::kContactNote},
};

// Each pair is checked against every table entry; a name not in the table is refused, and a
// repeated name keeps its last value.
void ParseContact(std::string_view text, hub::KernelContact& c) {
  for (auto& [field, value] : ParsePairs(text)) {
    bool known = false;
    for (const ContactName& n : kContactNames) {
      if (field == n.name) {
        c.field[n.field].Set(value);
        known = true;
      }
    }
    if (!known) throw UsageError{"unknown contact field: " + field};
  }
}

// A text from the player as the terminal should show it: its control characters visible, not obeyed
// (a message's own line breaks kept with `lines`).
std::string Shown(std::string_view text, bool lines = false) { return hub::platform::TerminalText(text, lines); }

// Prints one line such as "id 1,2,3,4 name", with the name made visible by Shown.
void PrintId(const char* label, const hub::KernelId& id) {
  std::printf("%s %u,%u,%u,%u %s\n", label, id.key[0], id.key[1], id.key[2], id.key[3],
              Shown(std::string(id.Name())).c_str());
}

// One "track field=value" line per field, in a fixed order, so scripts can match them line by
// line.
void PrintTrack(const hub::_AUDIODATA& r) {
  std::printf("track path=%s\ntrack artist=%s\ntrack album=%s\ntrack title=%s\ntrack genre=%s\n",
              Shown(r.path.str()).c_str(), Shown(r.artist.str()).c_str(), Shown(r.album.str()).c_str(),
              Shown(r.title.str()).c_str(), Shown(r.genre.str()).c_str());
  std::printf("track comment=%s\ntrack track=%u\ntrack year=%u\ntrack length=%u\ntrack bitrate=%u\n"
              "track size=%u\ntrack type=%u\n",
              Shown(r.comment.str()).c_str(), r.trackNumber, r.year, r.length, r.bitrate, r.size, r.fileType);
}

// Prints only the non-empty fields, so an empty contact prints nothing.
void PrintContact(const hub::KernelContact& c) {
  for (const ContactName& n : kContactNames) {
    if (!c.field[n.field].empty()) std::printf("contact %s=%s\n", n.name, Shown(c.field[n.field].str()).c_str());
  }
}

// Storage for the values an operation's arguments point at.
struct Values {
  // Each vector is sized once and never grown, so the references and views that Run puts into its
  // arguments stay valid through the request and the printing after it. The sizes bound how many
  // arguments of each kind one operation can be given here.
  std::vector<hub::KernelId> ids = std::vector<hub::KernelId>(4);
  std::vector<hub::_AUDIODATA> tracks = std::vector<hub::_AUDIODATA>(2);
  std::vector<hub::KernelContact> contacts = std::vector<hub::KernelContact>(2);
  std::vector<hub::KernelTextField> fields = std::vector<hub::KernelTextField>(3);
  std::vector<std::string> texts = std::vector<std::string>(4);
  hub::KdpRecordArea area{};
};

// "-" sends no ids, which starts a walk. Otherwise the ids are written into the request area, and
// the area must take all of them.
void ParseRecordIds(std::string_view text, hub::KdpRecordArea& area) {
  std::vector<hub::KernelId> ids;
  if (text != "-") {
    std::vector<std::string> items;
    hub::SplitString(items, text, ";");
    for (const std::string& item : items) ids.push_back(ParseId(item));
  }
  if (ids.size() > hub::kMaxTrackRecordIds) throw UsageError{"at most 128 ids fit one request"};
  // WriteTrackRecordIds reports how many ids it wrote; fewer than given means they did not all fit
  // in the area.
  if (hub::WriteTrackRecordIds(area, ids) != ids.size()) throw UsageError{"the ids do not fit one request"};
}

// Prints a header "records N [ended] total T", then per entry "id …" followed by its track, or
// "gone …" for an id that no longer exists.
void PrintRecords(const hub::KdpRecordArea& area) {
  hub::TrackRecordBatch batch = hub::ReadTrackRecords(area);
  std::printf("records %zu%s total %u\n", batch.entries.size(), batch.ended ? " ended" : "", batch.total);
  for (const hub::TrackRecordEntry& entry : batch.entries) {
    PrintId(entry.exists ? "id" : "gone", entry.id);
    if (entry.exists) PrintTrack(entry.record);
  }
}

// Resolves the operation and builds one argument per parameter kind from the inputs, in order. It
// then sends the request, prints the reply, and finally prints every output argument in parameter
// order.
int Run(hub::KernelDeviceClient& client, std::string_view what, const std::vector<std::string>& inputs) {
  uint64_t number = 0;
  // A wholly decimal word is an opcode; anything else is a name looked up in the catalog, then in
  // the request table.
  const bool numbered = ParseDecimal(what, UINT32_MAX, number);
  const hub::KdpOperation* op =
      numbered ? hub::FindKdpOperation(static_cast<uint32_t>(number)) : hub::FindKdpOperation(what);
  uint32_t opcode = 0;
  std::vector<Kind> kinds;
  if (op) {
    opcode = op->opcode;
    kinds = op->params;
  } else if (numbered) {
    // With no catalog entry, kinds stays empty, so any inputs given make the call fail below with
    // "too many arguments".
    opcode = static_cast<uint32_t>(number);  // a capability or an opcode outside the table: no arguments
  } else {
    const hub::KdpRequestRow* row = nullptr;
    // The name match ignores case, and a later row with the same name replaces an earlier one.
    for (const hub::KdpRequestRow& r : hub::KdpRequestTable())
      if (hub::EqualsNoCase(r.operation, what)) row = &r;
    if (!row) throw UsageError{"unknown operation: " + std::string(what)};
    opcode = row->opcode;
  }
  const hub::KdpRequestRow* row = hub::FindKdpRequest(opcode);
  // An opcode known to the request table but not to the catalog can only be run if the table lists
  // no arguments for it.
  if (row && row->Args().size() != kinds.size()) throw UsageError{"operation takes arguments it cannot be given here"};

  Values v;
  std::vector<KdpArg> args;
  // One slot counter per kind. Inputs and outputs of the same kind share a counter, so slots
  // follow the parameter order.
  size_t next = 0, idN = 0, trackN = 0, contactN = 0, fieldN = 0, textN = 0;
  // Hands out the command-line inputs in order, and throws once they run out.
  auto input = [&]() -> const std::string& {
    if (next >= inputs.size()) throw UsageError{"too few arguments"};
    return inputs[next++];
  };
  for (Kind k : kinds) {
    switch (k) {
      case Kind::Int: args.push_back(hub::MakeKdpArg(ParseInteger(input()))); break;
      case Kind::Text:
        v.texts[textN] = input();
        // The text is copied into v.texts first so the view passed on points at storage that
        // outlives this loop.
        args.push_back(hub::MakeKdpArg(std::string_view(v.texts[textN++])));
        break;
      case Kind::IdIn:
        v.ids[idN] = ParseId(input());
        // The const cast picks MakeKdpArg's const overload for an id that is only read; IdOut
        // below passes a plain reference.
        args.push_back(hub::MakeKdpArg(static_cast<const hub::KernelId&>(v.ids[idN++])));
        break;
      case Kind::IdOut: args.push_back(hub::MakeKdpArg(v.ids[idN++])); break;
      case Kind::TrackIn:
        // A record sent whole would clear every field not given.
        if (opcode == hub::kOpcodeSetTrackInfo && idN > 0) client.GetTrackInfo(v.ids[idN - 1], v.tracks[trackN]);
        // A file added without a type given is of its own kind, not an MP3 by default.
        if (opcode == hub::kOpcodeAddTrackFile && textN > 0)
          if (const uint8_t type = hub::GetFileTypeFromPath(v.texts[textN - 1]); type != hub::kFileTypeUnknown)
            v.tracks[trackN].fileType = type;
        // Parsed after the presets above, so fields given on the command line override the record
        // read from the device and the type taken from the path.
        ParseTrack(input(), v.tracks[trackN]);
        args.push_back(hub::MakeKdpArg(static_cast<const hub::_AUDIODATA&>(v.tracks[trackN++])));
        break;
      case Kind::TrackOut: args.push_back(hub::MakeKdpArg(v.tracks[trackN++])); break;
      case Kind::ContactIn:
        ParseContact(input(), v.contacts[contactN]);
        args.push_back(hub::MakeKdpArg(static_cast<const hub::KernelContact&>(v.contacts[contactN++])));
        break;
      case Kind::ContactOut: args.push_back(hub::MakeKdpArg(v.contacts[contactN++])); break;
      case Kind::TextFieldOut: args.push_back(hub::MakeKdpArg(v.fields[fieldN++])); break;
      case Kind::Records:
        ParseRecordIds(input(), v.area);
        args.push_back(hub::MakeKdpArg(v.area));
        break;
    }
  }
  // Every input must be used by exactly one parameter.
  if (next != inputs.size()) throw UsageError{"too many arguments"};

  hub::KdpReply reply;
  // A query goes as the library sends it: run apart, its answer asked for
  // until it is done, so the block stays free for the other clients.
  if (opcode == hub::kOpcodeRunQuery) reply.r = client.RunQuery(v.texts[0], v.ids[0]);
  else reply = client.Request(opcode, args);

  // An opcode with no request row is printed as a plain R result.
  hub::KdpResult result = row ? row->result : hub::KdpResult::R;
  if (result == hub::KdpResult::R) std::printf("R %d\n", reply.r);
  else if (result == hub::KdpResult::T || result == hub::KdpResult::LongText) std::printf("T %s\n", Shown(reply.text).c_str());
  // Replays the same kinds with fresh counters so each output is printed from the slot the request
  // filled. textN is not needed here and is not reset.
  idN = trackN = contactN = fieldN = 0;
  for (Kind k : kinds) {
    switch (k) {
      case Kind::IdIn: ++idN; break;
      case Kind::IdOut: PrintId("id", v.ids[idN++]); break;
      case Kind::TrackIn: ++trackN; break;
      case Kind::TrackOut: PrintTrack(v.tracks[trackN++]); break;
      case Kind::ContactIn: ++contactN; break;
      case Kind::ContactOut: PrintContact(v.contacts[contactN++]); break;
      case Kind::TextFieldOut: std::printf("S %s\n", Shown(v.fields[fieldN++].str()).c_str()); break;
      case Kind::Records: PrintRecords(v.area); break;
      default: break;
    }
  }
  // A query's failure answers 0 like no rows; the driver error, cleared at
  // each query, says which it was.
  if (opcode == hub::kOpcodeRunQuery && client.GetLastErrorCode() != 0) {
    // The error text keeps its own line breaks.
    std::printf("driver error 0x%X: %s\n", client.GetLastErrorCode(), Shown(client.GetLastErrorText(), true).c_str());
  }
  return 0;
}

// One line per request-table row: the opcode right-aligned in five columns, then the operation
// name.
void List() {
  for (const hub::KdpRequestRow& r : hub::KdpRequestTable()) {
    std::printf("%5u %s\n", r.opcode, std::string(r.operation).c_str());
  }
}

}  // namespace

// Options come first, and the first word that is not an option is the operation; "--list" prints
// the table and exits wherever it appears among the options.
static int Main(int argc, char** argv) {
  std::string product = "irivmgr";
  uint32_t device = 10;
  uint32_t keyA = 0;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--list") {
      List();
      return 0;
    }
    // An option given as the last word has no value, so it falls through to the "--" check and
    // prints the usage.
    if ((a == "--product" || a == "--device" || a == "--key") && i + 1 < argc) {
      std::string value = argv[++i];
      uint64_t n = 0;
      if (a == "--product") {
        product = value;
      } else if (!ParseDecimal(value, UINT32_MAX, n)) {
        std::fprintf(stderr, "kdpcall: %s is not a decimal number from 0 to 4294967295: %s\n", argv[i - 1],
                     Shown(value).c_str());
        return 2;
      } else if (a == "--device") {
        device = static_cast<uint32_t>(n);
      } else {
        keyA = static_cast<uint32_t>(n);
      }
      continue;
    }
    if (a.starts_with("--")) return Usage();
    break;
  }
  // Without an operation word there is nothing to run.
  if (i >= argc) return Usage();

  // The product is chosen before the client is constructed and attached.
  hub::SelectProduct(product, hub::TheProductProfile());
  static hub::KernelDeviceClient client;  // the one client of the process, as in the library
  // The calls of one terminal session continue one walk on the device, each
  // session its own. Inside a container whose session began outside it the
  // session id reads 0: the user's calls then share one walk, under a number
  // above every process id so no thread's own walk is taken.
  const pid_t session = ::getsid(0);
  // With session id 0 and uid 1000, the caller id is 0x80000000 | 1000 = 0x800003E8.
  client.SetCallerId(session > 0 ? static_cast<uint32_t>(session) : 0x80000000u | (::getuid() & 0x7FFFFFFFu));
  // The device's id A carries --key as its first key word; id B is all zero.
  hub::KernelId a(keyA), b(0);
  client.Attach(device, a, b, 0);  // a missing manager shows at the request

  // All words after the operation are its inputs.
  std::vector<std::string> inputs(argv + i + 1, argv + argc);
  // Exit status is 0 after a reply of any value, 2 for a usage error, and 1 for a device error
  // printed to stdout.
  try {
    return Run(client, argv[i], inputs);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kdpcall: %s\n", Shown(e.text).c_str());
    return 2;
  } catch (const hub::KernelDeviceClientException& e) {
    std::printf("error 0x%X %s: %s\n", e.code, Shown(e.title).c_str(), Shown(e.text, true).c_str());
    return 1;
  }
}

// RunProgram runs Main and returns its status.
int main(int argc, char** argv) { return hub::platform::RunProgram(Main, argc, argv); }
