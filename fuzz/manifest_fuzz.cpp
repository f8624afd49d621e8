// Update manifests as anyone on the network can send them: parsing never
// crashes (however deep or large the text), and every entry it yields has
// paths that stay in their folders.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KOVUpdateManifest.h"

namespace {

bool Below(const std::string& path, const std::string& folder) {
  return path.empty() || (path.compare(0, folder.size(), folder) == 0 &&
                          CKOVUpdateManifest::IsSafeRelativeName(path.substr(folder.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CKOVUpdateManifest manifest;
  manifest.m_systemFolder = "C:\\windows\\system32\\";
  manifest.m_downloadFolder = "C:\\users\\u\\Temp\\kovatl\\";
  manifest.m_baseURL = "http://localhost/kovupdate/";
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)CKOVUpdateManifest::WithinNesting(text, CKOVUpdateManifest::kMaxManifestDepth);
  if (!manifest.ParseManifestText(text, manifest.m_serverList)) {
    if (!manifest.m_serverList.empty()) __builtin_trap();
    return 0;
  }
  for (const auto& entry : manifest.m_serverList) {
    if (!Below(entry->DownloadPath, manifest.m_downloadFolder)) __builtin_trap();
    if (!Below(entry->LocalPath, manifest.m_systemFolder) && !Below(entry->LocalPath, manifest.m_downloadFolder))
      __builtin_trap();
  }
  if (!CKOVUpdateManifest::IsSafeRelativeName(manifest.m_savedManifestName)) __builtin_trap();
  manifest.CheckSavedManifestName();
  return 0;
}
