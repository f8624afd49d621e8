// The installation steps the phase loop runs: each gives 0 on success and a
// nonzero code on failure, starts from whatever an earlier attempt left and
// does its removals before it writes.
#pragma once

#include "klv2/klv2.h"

namespace viewersetup {

// The payload resource of the program.
constexpr char kArchiveResourceType[] = "ARCHIVE";
constexpr int kArchiveResourceId = 128;

// Writes the program's archive resource (type "ARCHIVE") to the target file:
// 0, or 1 when the resource is missing (no data, 2 bytes or fewer, or a 'B'
// as its first or second byte) or the file cannot be written.
int ExtractArchiveResource(int resourceId, const char* target);

// Replaces the driver files below the viewer folder's "Drivers01\": 0, 1 when
// a file is in use (nothing is written then) or the extraction fails, 2 when
// an element cannot be made.
int InstallDrivers(KLV2::Archive* archive);

// Puts the extension package into every visible Firefox profile of the user:
// 0 (a missing profile or a failed extraction is not a failure), 1 or 2 when
// an element cannot be made.
int InstallFirefoxExtension(KLV2::Archive* archive);

// Replaces the viewer's control "KLVCtrl.dll" and registers it: 0, 1 when a
// control file is in use or the extraction or load fails, 2 when an element
// cannot be made, 12 when the old control survives its deletion.
int InstallActiveXControl(KLV2::Archive* archive);

// Sets the path to the user's roaming application data folder + the relative
// folder: 0, or 1 (the path is left alone) when the folder is unknown.
int SetToAppData(KLV2::FilePath* path, const char* relativeFolder);

// Loads the control library and calls its DllRegisterServer when it has one:
// 0, or 1 when it cannot be loaded.
int RegisterControl(const char* dllPath);

}  // namespace viewersetup
