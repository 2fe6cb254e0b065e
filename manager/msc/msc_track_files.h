// Small pieces shared by the track and data-file operations of mass-storage
// players: paths on the computer and the player, a record's times, and the
// naming rule's limits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "manager/shoebox/shoebox.h"

namespace hub::msc {

inline constexpr std::string_view kDataFolder = "!DATA";
// A place taken by another file gets " (2)" ... up to this number.
inline constexpr int kMaxNumberedPlaces = 999;

// A path on this computer: native, or in drive form ("C:\...").
std::string ComputerPath(std::string_view path);
// A new record's times: its file's modification time, added now.
void StampTimes(SBTrackV100& track, int64_t modified);
// "E:\a\b.mp3" -> "E:\a".
std::string FolderOfPlayerPath(std::string_view path);
// "/x/a/b.mp3" -> "/x/a".
std::string NativeFolderOf(const std::string& native);
// `MS_Tx_FilenameFormat`: the naming rule's pattern.
std::string FilenameFormat();
// A path longer than the protocol's fields holds is never handed out cut.
std::string FitOrEmpty(std::string text);
// Whether the track's path is its place or a numbered form of it.
bool IsPlaceOrNumbered(std::string_view path, const std::string& place);

}  // namespace hub::msc
