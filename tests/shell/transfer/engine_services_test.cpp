/*
 * Checks that after InstallTransferEngineServices the table from GetTransferServices reaches the
 * metadata readers. A built MP3 with an ID3v2.3 title gives a 128 kbit/s bitrate and a title that
 * TrimTrackTexts strips of spaces. ReadTrackTags reports success, and TagsFromPath takes the
 * artist from a "Band - Song" file name.
 */
#include "shell/transfer/engine_services.h"

#include "shell/namespace/transfer_services.h"
#include "support/metadata_fixture.h"

namespace hub::test {
namespace {

class EngineServicesTest : public MetadataTest {};

TEST_F(EngineServicesTest, NamespaceReachesTheReaders) {
  InstallTransferEngineServices();
  const TransferServices& services = GetTransferServices();
  std::vector<uint8_t> file = Id3Tag(3, Id3Frame(3, "TIT2", Latin1Body("  Title ")));
  Append(file, MpegFrames());
  file.resize(file.size() + 20000, 0);
  std::string path = MakeTempDir("Band") + "/Song.mp3";
  WriteBytes(path, file);
  _AUDIODATA record;
  services.ReadTrackInfoFromFile(path, record);
  EXPECT_EQ(record.bitrate, 128u);
  services.TrimTrackTexts(record);
  EXPECT_EQ(record.title.str(), "Title");
  _AUDIODATA tags;
  EXPECT_NE(services.ReadTrackTags(path, tags), 0);
  EXPECT_EQ(tags.album.str(), "Single");
  _AUDIODATA named;
  services.TagsFromPath("/m/Band - Song.mp3", named);
  EXPECT_EQ(named.artist.str(), "Band");
}

}  // namespace
}  // namespace hub::test
