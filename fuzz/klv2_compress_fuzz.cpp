// Opens one block frame with a CompressStream, both decoded and raw, and packs
// what it read again: the packed block must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "klv2/klv2.h"

namespace {

using namespace KLV2;

std::vector<uint8_t> ReadAll(Stream* stream) {
  int size = 0;
  stream->GetSize(&size);
  std::vector<uint8_t> out(static_cast<size_t>(size > 0 ? size : 0));
  if (size > 0) {
    stream->Seek(0);
    int got = stream->Read(out.data(), size);
    out.resize(static_cast<size_t>(got > 0 ? got : 0));
  }
  return out;
}

}  // namespace

// The first byte chooses the entry: even, the block is the rest of the input;
// odd, the next four bytes give the entry's size (offset 0).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Core* core = StartLibraryCore();
  if (core == nullptr || size < 1) return 0;
  const uint8_t* block = data + 1;
  size_t blockSize = size - 1;
  int entrySize = static_cast<int>(blockSize);
  if (data[0] & 1) {
    if (size < 5) return 0;
    uint32_t declared;
    std::memcpy(&declared, data + 1, 4);
    entrySize = static_cast<int>(declared);
    block = data + 5;
    blockSize = size - 5;
  }

  Held<MemoryStream> source = MakeHeld<MemoryStream>(kTypeMemoryStream);
  Held<ArchiveEntry> entry = MakeHeld<ArchiveEntry>(kTypeArchiveEntry);
  if (!source || !entry) return 0;
  source->SetData(block, static_cast<int>(blockSize));
  entry->SetOffset(0);
  entry->SetSize(entrySize);

  for (int rawMode : {0, 1}) {
    Held<CompressStream> reader = MakeHeld<CompressStream>(kTypeCompressStream);
    if (!reader) return 0;
    reader->SetSource(FacetOf<Stream>(source.get()));
    reader->SetEntry(entry.get());
    reader->SetRawMode(rawMode);
    Stream* in = FacetOf<Stream>(reader.get());
    in->SetMode(kModeRead);
    FacetOf<Stream>(source.get())->Seek(0);
    if (in->Open() != kOk) continue;
    std::vector<uint8_t> content = ReadAll(in);
    in->Close();
    if (rawMode != 0 || content.empty()) continue;

    // Pack the content again and read it back.
    Held<MemoryStream> target = MakeHeld<MemoryStream>(kTypeMemoryStream);
    Held<CompressStream> writer = MakeHeld<CompressStream>(kTypeCompressStream);
    writer->SetTarget(FacetOf<Stream>(target.get()));
    Stream* out = FacetOf<Stream>(writer.get());
    out->SetMode(kModeWrite);
    if (out->Open() != kOk) std::abort();
    out->Write(content.data(), static_cast<int>(content.size()));
    if (out->Close() != kOk) std::abort();
    int packedSize = 0;
    FacetOf<Stream>(target.get())->GetSize(&packedSize);
    Held<ArchiveEntry> packedEntry = MakeHeld<ArchiveEntry>(kTypeArchiveEntry);
    packedEntry->SetSize(packedSize);
    Held<CompressStream> again = MakeHeld<CompressStream>(kTypeCompressStream);
    again->SetSource(FacetOf<Stream>(target.get()));
    again->SetEntry(packedEntry.get());
    Stream* back = FacetOf<Stream>(again.get());
    back->SetMode(kModeRead);
    FacetOf<Stream>(target.get())->Seek(0);
    if (back->Open() != kOk || ReadAll(back) != content) std::abort();
  }
  return 0;
}
