// The type table: which implementation each type id makes, the type names and
// the singleton types.
#include "internal.h"

namespace KLV2 {

// Makes a new implementation for a type id. Any id not listed here gives null, so a type is
// creatable only once it has a case in this switch.
Element* CreateByType(int typeId) {
  switch (typeId) {
    case kTypeString: return NewStringImp();
    case kTypeElementContainer: return NewElementContainerImp();
    case kTypeStaticSizeElementIterator: return NewStaticSizeElementIteratorImp();
    case kTypeDynamicSizeElementIterator: return NewDynamicSizeElementIteratorImp();
    case kTypeStaticElementArray: return NewStaticElementArrayImp();
    case kTypeList: return NewListImp();
    case kTypeListEntry: return NewListEntryImp();
    case kTypeFilePath: return NewFilePathImp();
    case kTypeFileFunc: return NewFileFuncImp();
    case kTypeFileSystemIterator: return NewFileSystemIteratorImp();
    case kTypeBinaryStream: return NewBinaryStreamImp();
    case kTypeArchive: return NewArchiveImp();
    case kTypeArchiveEntry: return NewArchiveEntryImp();
    case kTypeCompressDevice: return NewCompressDeviceImp();
    case kTypeCompressStream: return NewCompressStreamImp();
    case kTypeMemoryStream: return NewMemoryStreamImp();
    case kTypeStringUtil: return NewStringUtilImp();
    case kTypeBuffer: return NewBufferImp();
    case kTypeMemoryProfile: return NewMemoryProfileImp();
    // Void makes the time too (its type is SystemTime's).
    case kTypeVoid: return NewSystemTimeImp();
    case kTypeSystemTime: return NewSystemTimeImp();
    case kTypeSystemConf: return NewSystemConfImp();
    // Core and SystemApp are made by StartCore only.
    default: return nullptr;
  }
}

// The display name of a type id, or null for an unknown id. Unlike CreateByType it also covers
// Core and SystemApp, and Void keeps its own name although CreateByType makes a SystemTime for it.
const char* TypeNameOf(int typeId) {
  switch (typeId) {
    case kTypeVoid: return "Void";
    case kTypeCore: return "Core";
    case kTypeString: return "String";
    case kTypeElementContainer: return "ElementContainer";
    case kTypeStaticSizeElementIterator: return "StaticSizeElementIterator";
    case kTypeDynamicSizeElementIterator: return "DynamicSizeElementIterator";
    case kTypeStaticElementArray: return "StaticElementArray";
    case kTypeList: return "List";
    case kTypeListEntry: return "ListEntry";
    case kTypeSystemApp: return "SystemApp";
    case kTypeSystemTime: return "SystemTime";
    case kTypeFilePath: return "FilePath";
    case kTypeFileFunc: return "FileFunc";
    case kTypeFileSystemIterator: return "FileSystemIterator";
    case kTypeBinaryStream: return "BinaryStream";
    case kTypeArchive: return "Archive";
    case kTypeArchiveEntry: return "ArchiveEntry";
    case kTypeCompressDevice: return "CompressDevice";
    case kTypeCompressStream: return "CompressStream";
    case kTypeMemoryStream: return "MemoryStream";
    case kTypeStringUtil: return "StringUtil";
    case kTypeSystemConf: return "SystemConf";
    case kTypeBuffer: return "Buffer";
    case kTypeMemoryProfile: return "MemoryProfile";
    default: return nullptr;
  }
}

// True only for the ids listed. They are plain numbers, not the kType constants, so this list does
// not follow any change to those constants.
bool IsSingletonTypeId(int typeId) {
  switch (typeId) {
    case 0: case 11: case 12: case 14: case 23: case 24: case 55: case 63: case 65:
    case 66: case 94: case 95: case 99: case 100: case 102: case 104: case 105:
    case 106: case 107: case 118: case 123: case 126: case 128: case 132: case 138:
    case 140: case 143: case 145: case 146: case 147: case 148: case 153: case 158:
    case 160: case 161: case 165: case 170: case 172: case 174:
      return true;
    default:
      return false;
  }
}

}  // namespace KLV2
