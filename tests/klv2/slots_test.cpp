// The virtual slot order of every interface: the destructor first, then the
// operations in the order callers of the binary interface count them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "klv2/klv2.h"

namespace {

using namespace KLV2;

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

// The numbered slot of a virtual member. A pointer to a virtual member holds
// 1 + its byte offset in the table; the destructor takes the table's first two
// entries (complete and deleting), so the operation numbered n sits at n + 1.
template <class M>
long Slot(M member) {
  struct {
    // raw mirrors the two-word member-pointer layout that GCC and Clang use on x86 under the
    // Itanium C++ ABI: a function word followed by a this-adjustment.
    uintptr_t pointer;
    // The adjustment is unused here, but it keeps raw the same size as the member pointer it is
    // copied from.
    ptrdiff_t adjust;
  } raw;
  // Stops the build if a member pointer is not two words, so memcpy never reads some other layout
  // into raw.
  static_assert(sizeof(M) == sizeof raw);
  std::memcpy(&raw, &member, sizeof raw);
  // A non-virtual member reports -1, which matches no expected number, so its row fails under its
  // own name.
  if ((raw.pointer & 1u) == 0) return -1;  // not virtual
  // Worked example on x86-64: the operation numbered 1 sits in entry 2, at byte offset 16, so the
  // pointer holds 17; (17 - 1) / 8 = 2, minus 1 gives 1. Dividing by sizeof(void*) makes the same
  // rule hold on 32-bit x86, where the offset is 8 and the pointer holds 9.
  return static_cast<long>((raw.pointer - 1) / sizeof(void*)) - 1;
}

// One row of the check: the member's spelled name for the failure message, the slot Slot measured,
// and the number callers expect.
struct Expect {
  const char* name;
  long slot;
  // In the numbering callers use, 1 is the first entry after the destructor's two.
  long number;
};
// #member turns the qualified name into the message text, so a failing row names its member;
// &member is the pointer Slot decodes.
#define SLOT(member, number) Expect{#member, Slot(&member), number}

// This test is compiled only for GCC-compatible compilers on x86, where Slot's reading of member
// pointers holds; on other targets the test does not exist.
TEST(SlotsTest, InterfacesKeepTheirSlotOrder) {
  // Rows numbered from 10 expect nine operations ahead of their own, as many as Element lists, and
  // Core continues straight on from Element's 9. Crunch, Iterator, Stream and IO start at 1, so
  // only the destructor comes before their operations. Reserved members are listed so that the
  // members after them keep their numbers.
  const Expect expected[] = {
      SLOT(Element::Init, 1), SLOT(Element::Destroy, 2), SLOT(Element::GetRefCount, 3),
      SLOT(Element::AddRef, 4), SLOT(Element::Release, 5), SLOT(Element::GetType, 6),
      SLOT(Element::GetParameter, 7), SLOT(Element::SetParameter, 8), SLOT(Element::GetFacet, 9),

      SLOT(Core::Create, 10), SLOT(Core::ReleaseElement, 11), SLOT(Core::GetSingleton, 12),
      SLOT(Core::SetSingleton, 13), SLOT(Core::SetModulePath, 14), SLOT(Core::GetModulePath, 15),
      SLOT(Core::GetTypeName, 16), SLOT(Core::IsSingletonType, 17),

      SLOT(Crunch::GetFormat, 1), SLOT(Crunch::Reserved, 2), SLOT(Crunch::GetIndex, 3),
      SLOT(Crunch::SetIndex, 4), SLOT(Crunch::CompareTo, 5),

      SLOT(Iterator::First, 1), SLOT(Iterator::Next, 2), SLOT(Iterator::IsEnd, 3),
      SLOT(Iterator::Last, 4), SLOT(Iterator::Previous, 5), SLOT(Iterator::IsBeforeFirst, 6),
      SLOT(Iterator::Current, 7), SLOT(Iterator::Append, 8), SLOT(Iterator::Insert, 9),
      SLOT(Iterator::RemoveCurrent, 10), SLOT(Iterator::RemoveAll, 11), SLOT(Iterator::GetCount, 12),
      SLOT(Iterator::GetIndex, 13), SLOT(Iterator::MoveTo, 14), SLOT(Iterator::GetAll, 15),
      SLOT(Iterator::SetAll, 16), SLOT(Iterator::GetElement, 17),

      SLOT(Stream::Open, 1), SLOT(Stream::GetStatus, 2), SLOT(Stream::Close, 3),
      SLOT(Stream::HasError, 4), SLOT(Stream::GetSize, 5), SLOT(Stream::GetPosition, 6),
      SLOT(Stream::Seek, 7), SLOT(Stream::GetMode, 8), SLOT(Stream::SetOption, 9),
      SLOT(Stream::SetMode, 10), SLOT(Stream::GetAccessHint, 11), SLOT(Stream::SetAccessHint, 12),
      SLOT(Stream::GetOption, 13), SLOT(Stream::Write16, 14), SLOT(Stream::Write32, 15),
      SLOT(Stream::WriteFloat, 16), SLOT(Stream::WriteDouble, 17), SLOT(Stream::Write, 18),
      SLOT(Stream::Read16, 19), SLOT(Stream::Read32, 20), SLOT(Stream::ReadFloat, 21),
      SLOT(Stream::ReadDouble, 22), SLOT(Stream::Read, 23),

      SLOT(IO::ReadFrom, 1), SLOT(IO::WriteTo, 2),

      SLOT(String::GetText, 10), SLOT(String::Set, 11), SLOT(String::Append, 12),
      SLOT(String::GetLength, 13), SLOT(String::Truncate, 14),

      SLOT(StringUtil::ToUpper, 10), SLOT(StringUtil::ToLower, 11), SLOT(StringUtil::GetLength, 12),
      SLOT(StringUtil::IsEqual, 13), SLOT(StringUtil::CompareNoCase, 14),
      SLOT(StringUtil::MatchWildcard, 15), SLOT(StringUtil::CompareLoose, 16),
      SLOT(StringUtil::SkipPrefix, 17), SLOT(StringUtil::SkipPattern, 18),
      SLOT(StringUtil::ReplaceAll, 19), SLOT(StringUtil::ReadToken, 20),
      SLOT(StringUtil::FindText, 21), SLOT(StringUtil::ParseColor, 22),
      SLOT(StringUtil::FormatColor, 23), SLOT(StringUtil::ParseFloat, 24),
      SLOT(StringUtil::FormatFloat, 25), SLOT(StringUtil::ParseInt, 26),
      SLOT(StringUtil::FormatInt, 27),

      SLOT(BinaryStream::GetPath, 10), SLOT(BinaryStream::SetPath, 11),
      SLOT(MemoryStream::SetData, 10),
      SLOT(Buffer::GetData, 10), SLOT(Buffer::Set, 11), SLOT(Buffer::Append, 12),
      SLOT(Buffer::GetSize, 13), SLOT(Buffer::Resize, 14),

      SLOT(CompressDevice::Compress, 10), SLOT(CompressDevice::Uncompress, 11),
      SLOT(CompressStream::GetSource, 10), SLOT(CompressStream::SetSource, 11),
      SLOT(CompressStream::GetTarget, 12), SLOT(CompressStream::SetTarget, 13),
      SLOT(CompressStream::GetEntry, 14), SLOT(CompressStream::SetEntry, 15),
      SLOT(CompressStream::GetRawMode, 16), SLOT(CompressStream::SetRawMode, 17),

      SLOT(FilePath::GetText, 10), SLOT(FilePath::Set, 11), SLOT(FilePath::Append, 12),
      SLOT(FilePath::GetDrive, 13), SLOT(FilePath::SetDrive, 14), SLOT(FilePath::AppendDrive, 15),
      SLOT(FilePath::GetDirectory, 16), SLOT(FilePath::SetDirectory, 17),
      SLOT(FilePath::AppendDirectory, 18), SLOT(FilePath::GetFileName, 19),
      SLOT(FilePath::SetFileName, 20), SLOT(FilePath::AppendFileName, 21),
      SLOT(FilePath::GetBaseName, 22), SLOT(FilePath::SetBaseName, 23),
      SLOT(FilePath::AppendBaseName, 24), SLOT(FilePath::GetExtension, 25),
      SLOT(FilePath::SetExtension, 26), SLOT(FilePath::AppendExtension, 27),

      SLOT(FileFunc::FolderExists, 10), SLOT(FileFunc::CreateFolders, 11),
      SLOT(FileFunc::RemoveFolder, 12), SLOT(FileFunc::Exists, 13), SLOT(FileFunc::Copy, 14),
      SLOT(FileFunc::Delete, 15), SLOT(FileFunc::Rename, 16), SLOT(FileFunc::CreateEmpty, 17),
      SLOT(FileFunc::WriteWholeFile, 18), SLOT(FileFunc::ReadWholeFile, 19),

      SLOT(FileSystemIterator::GetRoot, 10), SLOT(FileSystemIterator::SetRoot, 11),
      SLOT(FileSystemIterator::GetMaxDepth, 12), SLOT(FileSystemIterator::SetMaxDepth, 13),
      SLOT(FileSystemIterator::GetReportLevel, 14), SLOT(FileSystemIterator::SetReportLevel, 15),
      SLOT(FileSystemIterator::GetFileCallback, 16), SLOT(FileSystemIterator::SetFileCallback, 17),
      SLOT(FileSystemIterator::GetFolderCallback, 18),
      SLOT(FileSystemIterator::SetFolderCallback, 19), SLOT(FileSystemIterator::Run, 20),
      SLOT(FileSystemIterator::GetHiddenSelection, 21),
      SLOT(FileSystemIterator::SetHiddenSelection, 22),
      SLOT(FileSystemIterator::GetReportFolders, 23), SLOT(FileSystemIterator::SetReportFolders, 24),
      SLOT(FileSystemIterator::GetReportFiles, 25), SLOT(FileSystemIterator::SetReportFiles, 26),
      SLOT(FileSystemIterator::GetCollect, 27), SLOT(FileSystemIterator::SetCollect, 28),
      SLOT(FileSystemIterator::GetSuffixFilter, 29), SLOT(FileSystemIterator::SetSuffixFilter, 30),
      SLOT(FileSystemIterator::GetResults, 31), SLOT(FileSystemIterator::ReleaseResults, 32),

      SLOT(ArchiveEntry::GetName, 10), SLOT(ArchiveEntry::SetName, 11),
      SLOT(ArchiveEntry::GetOffset, 12), SLOT(ArchiveEntry::SetOffset, 13),
      SLOT(ArchiveEntry::GetSize, 14), SLOT(ArchiveEntry::SetSize, 15),

      SLOT(Archive::GetVersion, 10), SLOT(Archive::SetVersion, 11), SLOT(Archive::GetRevision, 12),
      SLOT(Archive::SetRevision, 13), SLOT(Archive::GetMode, 14), SLOT(Archive::SetMode, 15),
      SLOT(Archive::Open, 16), SLOT(Archive::GetStatus, 17), SLOT(Archive::Close, 18),
      SLOT(Archive::GetIterator, 19), SLOT(Archive::ReleaseIterator, 20),
      SLOT(Archive::BeginEntry, 21), SLOT(Archive::EndEntry, 22), SLOT(Archive::OpenEntry, 23),
      SLOT(Archive::CloseEntry, 24), SLOT(Archive::Reserved25, 25), SLOT(Archive::HasEntry, 26),
      SLOT(Archive::Reserved27, 27), SLOT(Archive::AddFile, 28), SLOT(Archive::ExtractFile, 29),
      SLOT(Archive::AddFolder, 30), SLOT(Archive::ExtractAll, 31),

      SLOT(ListEntry::GetNext, 10), SLOT(ListEntry::SetNext, 11), SLOT(ListEntry::GetPrevious, 12),
      SLOT(ListEntry::SetPrevious, 13), SLOT(ListEntry::GetContent, 14),
      SLOT(ListEntry::SetContent, 15),

      SLOT(List::GetFirst, 10), SLOT(List::GetLast, 11), SLOT(List::GetCount, 12),
      SLOT(List::AppendEntry, 13), SLOT(List::RemoveEntry, 14), SLOT(List::InsertEntry, 15),
      SLOT(List::SetOwnership, 16), SLOT(List::GetOwnership, 17),

      SLOT(StaticElementArray::SetArray, 10), SLOT(StaticElementArray::GetArray, 11),
      SLOT(StaticElementArray::SetWeak, 12), SLOT(StaticElementArray::GetWeak, 13),

      SLOT(DynamicSizeElementIterator::GetList, 10), SLOT(DynamicSizeElementIterator::SetList, 11),
      SLOT(DynamicSizeElementIterator::GetChanged, 12),
      SLOT(DynamicSizeElementIterator::SetChanged, 13),
      SLOT(DynamicSizeElementIterator::SetContentMode, 14),
      SLOT(DynamicSizeElementIterator::GetContentMode, 15),

      SLOT(StaticSizeElementIterator::GetArrayElement, 10),
      SLOT(StaticSizeElementIterator::SetArrayElement, 11),
      SLOT(StaticSizeElementIterator::GetChanged, 12), SLOT(StaticSizeElementIterator::SetChanged, 13),
      SLOT(StaticSizeElementIterator::GetCountChanged, 14),
      SLOT(StaticSizeElementIterator::SetCountChanged, 15),
      SLOT(StaticSizeElementIterator::GetReadOnly, 16),
      SLOT(StaticSizeElementIterator::SetReadOnly, 17),

      SLOT(ElementFilter::Test, 10),

      SLOT(ElementContainer::GetIterator, 10), SLOT(ElementContainer::ReleaseIterator, 11),
      SLOT(ElementContainer::SetOwnership, 12), SLOT(ElementContainer::GetOwnership, 13),

      SLOT(MemoryProfile::GetValue, 10), SLOT(MemoryProfile::SetValue, 11),
      SLOT(MemoryProfile::GetName, 12), SLOT(MemoryProfile::SetName, 13),
      SLOT(MemoryProfile::GetInteger, 14), SLOT(MemoryProfile::SetInteger, 15),
  };
  // EXPECT_EQ instead of ASSERT_EQ reports every displaced member in one run rather than stopping
  // at the first.
  for (const Expect& e : expected) EXPECT_EQ(e.slot, e.number) << e.name;
}

#undef SLOT

#endif

}  // namespace
