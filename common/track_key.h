// A track's id as KernelId's equality reads it (its key words and name), the
// key of the indexes that map tracks to what they hold of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/records.h"

namespace hub {

struct TrackKey {
  std::array<uint32_t, 4> key;
  std::string name;
  bool operator==(const TrackKey&) const = default;
  static TrackKey Of(const KernelId& id) {
    return {{id.key[0], id.key[1], id.key[2], id.key[3]}, std::string(id.Name())};
  }
};

struct TrackKeyHash {
  size_t operator()(const TrackKey& k) const { return (size_t{k.key[1]} << 32 | k.key[0]) ^ k.key[2] ^ k.key[3]; }
};

}  // namespace hub
