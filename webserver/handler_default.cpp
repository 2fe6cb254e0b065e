// Default handler: skin files and template pages.
#include "webserver/handler_default.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/kernel_device.h"
#include "common/product_profile.h"
#include "common/text.h"
#include "platform/kernel/thread_info.h"
#include "platform/unique_fd.h"
#include "webserver/http_exception.h"
#include "webserver/http_response.h"
#include "webserver/http_server.h"
#include "webserver/page_cache.h"
#include "webserver/request_variables.h"
#include "webserver/skins.h"
#include "webserver/template_file.h"
#include "webserver/template_text.h"

namespace hub {
namespace {

std::string NotConnectedText() {
  const ProductProfile& p = TheProductProfile();
  return "Your " + HtmlEscape(p.deviceLabel) + " is not connected. Connect using " + HtmlEscape(p.managerName) +
         " in the systray.";
}

std::string NoIndexText() {
  const ProductProfile& p = TheProductProfile();
  return HtmlEscape(p.webServerName) +
         " could not load the main <code>index.html</code> page of the currently selected skin.<br>Please check "
         "your skin setting in the " +
         HtmlEscape(p.managerName) + " options dialog.";
}

std::string ExtensionOf(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot);
}

// A path whose file is a page: ".html", ".htm" or ".m3u" (without regard to
// case), or a folder's index page.
bool LooksLikePage(std::string_view path) {
  path = path.substr(0, path.find('?'));
  if (path.empty() || path.ends_with('/')) return true;
  std::string_view name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view extension = name.substr(dot);
  return EqualsNoCase(extension, ".html") || EqualsNoCase(extension, ".htm") || EqualsNoCase(extension, ".m3u");
}

std::string ReadPage(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) throw HttpException(500, "Could not read the page.");
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxPageBytes) throw HttpException(500, "Could not process tags embedded in the page.");
  }
  return text;
}

}  // namespace

std::shared_ptr<const DeviceFacts> HandlerDefault::ReadFacts(KernelDevice& device, bool forPage,
                                                             uint64_t& changeCount) {
  const auto now = std::chrono::steady_clock::now();
  // Read before anything the page shows, so a kept page is never newer by
  // its count than by its contents.
  changeCount = device.DeviceChangeCount();
  if (std::shared_ptr<const DeviceFacts> kept = keptFacts_.Find(changeCount, now)) return kept;
  std::shared_ptr<DeviceFacts> facts;
  {
    auto lock = device.TryLockFor(lockWait_);
    if (!lock.owns_lock()) throw HttpException(503, "Thread timed out.");
    if (device.IsConnected() == 0) throw HttpException(503, NotConnectedText());
    if (!forPage) return nullptr;
    changeCount = device.DeviceChangeCount();
    facts = std::make_shared<DeviceFacts>(ReadDeviceFacts(device));
  }
  ReadDeviceSpace(device, *facts);
  keptFacts_.Keep(changeCount, now, facts);
  return facts;
}

bool HandlerDefault::CrowdGone() const {
  const auto since = std::chrono::steady_clock::now().time_since_epoch() -
                     std::chrono::steady_clock::duration(crowdSeenAt_.load());
  return pagesMaking_.load() < kPagesMadeAtProcessPriority && since >= kLoweredThreadsOutlastCrowd;
}

void HandlerDefault::HandleRequest(HttpRequest& request, HttpConnection& connection) {
  KernelDevice* device = Server()->Device();
  if (!device) throw HttpException(404);
  // Whether this thread made a page among many and was lowered for it.
  thread_local bool lowered = false;
  // A lowered thread left in the pool would make the next page alone below
  // everything else: it ends once the crowd of pages is gone. Not sooner:
  // ended whenever the count dipped within a crowd, threads were started
  // anew every few pages, and each exit (its stack given back) interrupted
  // every processor running the server's other threads, so a page made
  // beside others cost twice the processor time of one made alone.
  struct EndLoweredThread {
    const HandlerDefault& handler;
    HttpConnection& connection;
    ~EndLoweredThread() {
      if (lowered && handler.CrowdGone()) connection.Net().EndThreadWhenAnswered();
    }
  } endLowered{*this, connection};
  VariableMap variables;
  uint64_t changeCount = 0;
  std::shared_ptr<const DeviceFacts> facts =
      ReadFacts(*device, LooksLikePage(request.path) && request.method == kMethodGet, changeCount);
  if (facts) SetRequestVariables(*facts, request, variables);

  // A new skin is chosen before the path is resolved, so this page is already of it.
  VariableMap pairs = QueryPairs(request.path);
  if (auto it = pairs.find("newskin"); it != pairs.end()) SelectSkin(it->second);

  std::string path = request.path.substr(0, request.path.find('?'));
  if (path.ends_with('/')) path += "index.html";
  std::string cleaned;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path.compare(i, 2, "..") == 0) {
      ++i;
      continue;
    }
    cleaned.push_back(path[i]);
  }
  std::string relative = cleaned.empty() ? cleaned : cleaned.substr(1);
  std::string file;
  // A file the skin lacks answers alike from a folder and from an archive;
  // other failures (a refused name, an archive that cannot be read) say what failed.
  if (!ResolveSkinFile(relative, file)) throw HttpException(404, file == kZippedSkinFileMissing ? NoIndexText() : HtmlEscape(file));
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw HttpException(404, NoIndexText());
  if (S_ISDIR(st.st_mode)) {
    // The folder's index page, found as any other file of the skin (without
    // regard to case, out of an archive too). Only the skin's own first page
    // missing is the server's fault (500); a subfolder without one is not
    // found, with or without its final slash.
    const int status = relative.empty() ? 500 : 404;
    relative += relative.empty() ? "index.html" : "/index.html";
    if (!ResolveSkinFile(relative, file) || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      throw HttpException(status, NoIndexText());
    }
  }
  if (!S_ISREG(st.st_mode)) throw HttpException(404, NoIndexText());

  // The resolved file's own name decides, its extension without regard to case.
  std::string extension = ExtensionOf(file);
  int typeId = MimeIdForExtension(extension);
  if (request.method != kMethodGet && request.method != kMethodHead && request.method != kMethodTrace) {
    throw HttpException(500, "Invalid HTTP method.");
  }
  bool playlist = EqualsNoCase(extension, ".m3u");
  bool isPage = EqualsNoCase(extension, ".html") || EqualsNoCase(extension, ".htm") || playlist;
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &st) != 0) throw HttpException(404, NoIndexText());
  if (!isPage) {
    WriteResponseHead(request, connection, 200, BodyExtent{static_cast<int64_t>(st.st_size)}, typeId, "");
    if (request.method == kMethodGet) connection.SendFile(fd.get(), 0, static_cast<size_t>(st.st_size));
    return;
  }
  if (request.method == kMethodHead) {
    WriteResponseHead(request, connection, 200, BodyExtent{}, typeId, "");
    return;
  }

  std::string text = ReadPage(fd.get());
  std::shared_ptr<const std::string> page;
  RecordingSkinSource source;
  PageEnvironment environment{&source, Server()->Streams()};
  environment.lockWait = lockWait_;
  environment.plainText = playlist;
  environment.listings = &listings_;
  PageState state;
  TemplateOutput output;
  bool whole = false;
  // A page longer than a piece goes out as it is made (the response ends
  // with the connection); one that may still be kept for the page cache is
  // copied aside while the copies of all pages being made come to at most
  // kMaxKeptStreamedPageBytes, so 16 browsers of a long page hold no copy each.
  std::string keptCopy;
  bool keeping = true;
  {
    std::lock_guard lock(tooLongMutex_);
    keeping = tooLong_.count(file) == 0;
  }
  bool wasTooLong = !keeping;
  size_t keptBudget = 0;  // of keepingBytes_, given back at the end
  auto stopKeeping = [&] {
    keeping = false;
    std::string().swap(keptCopy);
    keepingBytes_ -= std::exchange(keptBudget, 0);
  };
  struct GiveBack {
    std::function<void()> run;
    ~GiveBack() { run(); }
  } giveBack{stopKeeping};
  output.SendInPieces(
      kPagePieceBytes, [&] { return !device->Mutex().HeldByThisThread(); },
      [&](std::string_view piece) {
        if (keeping && keptCopy.size() + piece.size() > kMaxKeptStreamedPageBytes) stopKeeping();
        if (keeping) {
          if (keepingBytes_.fetch_add(piece.size()) + piece.size() > kMaxKeptStreamedPageBytes) {
            keepingBytes_ -= piece.size();
            stopKeeping();
          } else {
            keptBudget += piece.size();
            keptCopy.append(piece);
          }
        }
        if (!connection.HeadSent()) WriteResponseHead(request, connection, 200, BodyExtent{}, typeId, "");
        connection.Send(piece);
      });
  // The page's walks keep a place of their own: a client's listing going on
  // meanwhile is neither moved nor ended by them, and the place goes with the page.
  KernelDevice::OwnWalk walk(*device);
  try {
    if (!facts) {
      facts = ReadFacts(*device, true, changeCount);
      SetRequestVariables(*facts, request, variables);
    }
    state = PageState{file, std::move(text), variables, PageSettings(), changeCount};
    page = pages_.Find(state);
    if (!page) {
      // Many pages made at once are made below the threads that answer a
      // person's requests to the device (a folder being opened), which would
      // otherwise wait for the processor behind them all.
      struct Making {
        std::atomic<int>& count;
        const int at = ++count;
        ~Making() { --count; }
      } making{pagesMaking_};
      if (making.at > kPagesMadeAtProcessPriority) {
        crowdSeenAt_ = std::chrono::steady_clock::now().time_since_epoch().count();
        if (!lowered) {
          lowered = true;
          // Refused only where the system forbids it: the page is then made at the process's own priority.
          (void)platform::KeepCallingThreadBelowProcess(kPageNiceSteps);
        }
      }
      // The run takes the device lock itself, for each step's copy of what it shows.
      // With room to spare: a page a little longer than the last (a title
      // edited) is not copied whole to grow by a few bytes.
      const size_t last = lastPageBytes_.load();
      output.Reserve(std::min(last + last / 16 + 4096, 2 * kPagePieceBytes));
      TemplateFile(relative, environment).Run(state.text, output, variables, *device);
      whole = true;
    }
  } catch (const HttpException&) {
    throw;
  } catch (const ConnectionLost&) {
    throw;
  } catch (const TemplateError& e) {
    throw HttpException(500, "Could not process tags embedded in the page.<br>" + HtmlEscape(Utf8Cut(e.what(), 255)));
  } catch (const std::bad_alloc&) {
    throw HttpException(500, "Could not process tags embedded in the page.<br>Out of memory.");
  } catch (const std::exception&) {
    // A device failure ends the page where it stood; what it wrote is sent.
  }
  // A page about an item the player does not hold is not found (while none of it is out yet).
  if (!environment.missingItem.empty() && output.Sent() == 0) throw HttpException(404, environment.missingItem);
  if (!page && output.Sent() != 0) {
    lastPageBytes_ = output.Sent() + output.Text().size();
    // Whether the next page of this file is copied aside from its start.
    if (whole && (output.Sent() + output.Text().size() > kMaxKeptStreamedPageBytes) != wasTooLong) {
      std::lock_guard lock(tooLongMutex_);
      if (wasTooLong) {
        tooLong_.erase(file);
      } else if (tooLong_.size() < 256) {
        tooLong_.insert(file);
      }
    }
    connection.Send(output.Text());
    if (whole && environment.keepable && keeping) {
      keptCopy += output.Text();
      pages_.Store(std::move(state), source.Reads(), std::make_shared<const std::string>(std::move(keptCopy)));
    }
    return;
  }
  if (!page) {
    lastPageBytes_ = output.Text().size();
    if (whole && wasTooLong) {
      std::lock_guard lock(tooLongMutex_);
      tooLong_.erase(file);
    }
    page = std::make_shared<const std::string>(std::move(output.Text()));
    if (whole && environment.keepable) pages_.Store(std::move(state), source.Reads(), page);
  }
  WriteResponseHead(request, connection, 200, BodyExtent{static_cast<int64_t>(page->size())}, typeId, "");
  connection.Send(*page);
}

}  // namespace hub
