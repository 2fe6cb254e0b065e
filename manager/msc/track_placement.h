// TrackPlacement: where a track sent to a mass-storage player goes: the place
// its naming rule gives under the root, a free one among that place and its
// numbered forms claimed for a copy, and the files already at a place or a
// duplicate's path that hold a source's bytes or their start (a copy whose
// record a crash lost, or one a crash cut).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manager/msc/player_connection.h"
#include "manager/msc/track_paths.h"
#include "manager/shoebox/shoebox.h"

namespace hub {

// A file copied onto the player has this name beside its place until it is whole.
inline constexpr std::string_view kCopyPartSuffix = ".hubpart";

// Threading: holds no state of the device; every method works on the
// player's files and is called without the device lock. Two claims must not
// run at once (the device's adds take turns), or both could take one name.
class TrackPlacement {
 public:
  // The naming rule's place of a track (folder, name and extension below the audio root).
  using Rule = std::function<TrackTargetPath(const SBTrackV100&)>;
  // The folder below the root where new tracks go (`MS_AudioRoot`).
  using AudioRoot = std::function<std::string()>;
  // Whether a copy waiting or running writes this native path.
  using Pending = std::function<bool(const std::string& native)>;

  // `noun` names the player in failures; it outlives this.
  TrackPlacement(Rule rule, AudioRoot audioRoot, Pending pending, const std::string& noun)
      : rule_(std::move(rule)), audioRoot_(std::move(audioRoot)), pending_(std::move(pending)), noun_(noun) {}

  // The temporary a copy to `native` is written under: "<native>.hubpart".
  static std::string PartOf(const std::string& native) { return native + std::string(kCopyPartSuffix); }
  // The place the naming rule gives `track` under `root` ("E:\..."), when it
  // fits and lies inside the root; the names keep to the player's code page.
  std::optional<std::string> PlaceUnder(const SBTrackV100& track, const std::string& root) const;
  // Creates the place's folders and finds the first free name among the
  // place and its numbered forms: no file, no copy's temporary and no copy
  // waiting for either. Answers that player path and its native path in
  // `native`; throws when none can be had.
  std::string Claim(const std::string& place, std::string& native, const PlayerConnection::At& at) const;
  // The place and its numbered forms, up to the first free one, that hold a
  // regular file no larger than `size` (copies of a source of that size).
  std::vector<std::string> FilesAt(const std::string& place, uint64_t size, const PlayerConnection::At& at) const;
  // Of `candidates` (player paths), one whose file holds the bytes of
  // `source` (`cut` false), else one that holds their start (`cut` true).
  std::optional<std::string> CopyOf(const std::vector<std::string>& candidates, const std::string& source,
                                    uint64_t size, const PlayerConnection::At& at, bool& cut) const;
  // Of `candidates` (ids and player paths), one whose file holds the start of
  // the source's bytes (a copy a crash cut): its path, and its id in `id`.
  std::optional<std::string> CutCopyOf(const std::vector<std::pair<uint32_t, std::string>>& candidates,
                                       const std::string& source, uint64_t size, const PlayerConnection::At& at,
                                       uint32_t& id) const;

 private:
  Rule rule_;
  AudioRoot audioRoot_;
  Pending pending_;
  const std::string& noun_;
};

}  // namespace hub
