/*
 * Implements the shared helpers of the update-control suites: a bounded message pump, a raw LZMA
 * packer that writes its own 13-byte header, a manifest text builder, and the recording page,
 * document and fixture behind the tests. A control reaches the test page either by a direct script
 * call through TestDocument::CallFunction or by an event through DoScriptFunc. Both end in
 * TestPage::Handle, which records the call and answers CheckPlayerVersion by pushing versions back
 * into the control. ControlFixture::Start must link page and control before the control window is
 * created. KeptMachineState snapshots the control's folders and clears the settings key, so each
 * test leaves those folders and the key as it found them.
 */
#include "updater_support.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace updtest {

// Checks the condition before each dispatch, so it returns as soon as a handled message makes it
// true. The condition is checked before the deadline, so a condition that holds at the end still
// counts, and a timeout of 0 still drains the queue once.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    platform::Message message;
    while (!condition() && platform::PeekMessage(&message)) platform::DispatchMessage(message);
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    // Calls platform::WaitMessage(50) between rounds instead of spinning, then re-checks both the
    // condition and the deadline.
    platform::WaitMessage(50);
  }
}

// The result is a 13-byte header followed by the raw LZMA1 stream: byte 0 holds the properties,
// and bytes 1-4 (dictionary size) and 5-12 (uncompressed length) are both little-endian.
std::vector<uint8_t> PackLzma(const std::vector<uint8_t>& data) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  // lc, lp and pb are set explicitly after the preset because the header byte below is computed
  // from these same three values; changing one without the other would make the header disagree
  // with the stream.
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  options.dict_size = 1u << 20;
  options.ext_flags = 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
  std::vector<uint8_t> out(13);
  // The properties byte is (pb * 5 + lp) * 9 + lc; with pb 2, lp 0 and lc 3 this gives 93.
  out[0] = (2 * 5 + 0) * 9 + 3;
  // The dictionary size is written little-endian: 1 << 20 is 0x00100000, written as 00 00 10 00.
  for (size_t i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(options.dict_size >> (8 * i));
  const uint64_t size = data.size();
  // For example, 300 input bytes give 2C 01 followed by six zero bytes.
  for (size_t i = 0; i < 8; ++i) out[5 + i] = static_cast<uint8_t>(size >> (8 * i));
  stream.next_in = data.data();
  stream.avail_in = data.size();
  uint8_t buffer[65536];
  for (;;) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    // Each pass appends up to 64 KiB of output to out. LZMA_FINISH says no more input follows, so
    // the encoder returns LZMA_OK until it has flushed everything, then LZMA_STREAM_END.
    lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    if (ret == LZMA_STREAM_END) break;
    // On any other result the test is marked failed, but the output gathered so far is still
    // returned; the encoder state is released below in both cases.
    if (ret != LZMA_OK) {
      ADD_FAILURE() << "lzma_code " << ret;
      break;
    }
  }
  lzma_end(&stream);
  return out;
}

// DestPath, Version and Length are always written; Name, LocalName, Unzip, Register, CheckVersion
// and OPType appear only when non-empty, true or non-zero. For example, a default ManifestFile
// with name "a.dll" yields
// <File><Name>a.dll</Name><DestPath>0</DestPath><Version>1001</Version><Length>0</Length></File>.
// Values are inserted verbatim.
std::string ManifestXml(const std::vector<ManifestFile>& files, const std::string& tempFile) {
  std::string xml = "<?xml version=\"1.0\"?>\n<KOVFiles temp_file=\"" + tempFile + "\">\n";
  for (const ManifestFile& f : files) {
    xml += "  <File>";
    if (!f.name.empty()) xml += "<Name>" + f.name + "</Name>";
    xml += "<DestPath>" + std::to_string(f.destPath) + "</DestPath>";
    if (!f.localName.empty()) xml += "<LocalName>" + f.localName + "</LocalName>";
    xml += "<Version>" + std::to_string(f.version) + "</Version>";
    xml += "<Length>" + std::to_string(f.length) + "</Length>";
    if (f.unzip) xml += "<Unzip>1</Unzip>";
    if (f.registerServer) xml += "<Register>1</Register>";
    if (f.checkVersion) xml += "<CheckVersion>1</CheckVersion>";
    if (f.opType) xml += "<OPType>" + std::to_string(f.opType) + "</OPType>";
    xml += "</File>\n";
  }
  return xml + "</KOVFiles>\n";
}

// Counts exact matches only, so "pos 50" is counted separately from "pos 5".
int ViewLog::Count(const std::string& event) const {
  return static_cast<int>(std::count(events.begin(), events.end(), event));
}

// Every lookup is recorded in tried, even on a document without the page's functions; such a
// document reports false and records nothing on the page.
bool TestDocument::CallFunction(const std::string& name, const ScriptArguments& arguments) {
  tried.push_back(name);
  if (!hasFunctions_) return false;
  page_->Handle("script", name, arguments);
  return true;
}

int32_t TestPage::DoScriptFunc(const ScriptArguments& arguments) {
  // The function name is taken from the first argument only when it is a string variant; otherwise
  // the call is recorded with an empty name.
  std::string name = !arguments.empty() && arguments[0].vt == ScriptVariant::kVtBstr ? arguments[0].bstrVal : "";
  Handle("event", name, arguments);
  return 0;
}

void TestPage::Handle(const std::string& how, const std::string& name, const ScriptArguments& arguments) {
  // Recording comes first, so an onCall callback already sees this call in calls.
  calls.push_back({how, name, arguments});
  // Without an attached control (before Start), CheckPlayerVersion is still recorded but nothing
  // is answered.
  if (name == "CheckPlayerVersion" && control) {
    control->SetEngineVersion(engineVersion);
    if (!updatePath.empty()) control->SetUpdatePath(updatePath);
  }
  if (onCall) onCall(name);
}

// Counts OnKOVReady whether it arrived as a script call or as an event.
int TestPage::ReadyCount() const {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [](const PageCall& c) { return c.name == "OnKOVReady"; }));
}

bool TestPage::Ready() const { return ReadyCount() > 0; }

void ControlFixture::Start(int32_t wbType) {
  // page_->control must be set before the window is created, so that a CheckPlayerVersion raised
  // during startup can reach the control. A failed window creation ends Start but not the calling
  // test.
  control_ = std::make_unique<CKOVInstaller>(page_.get());
  page_->control = control_.get();
  control_->put_wbType(wbType);
  control_->GetEventSource().Advise(page_);
  ASSERT_TRUE(control_->CreateControlWindow());
}

std::string ControlFixture::SystemNative(const std::string& name) const {
  // The name is appended to the folder string as it stands; no separator is added.
  return platform::NativePath(folders_.m_systemFolder + name);
}

std::string ControlFixture::DownloadNative(const std::string& name) const {
  return platform::NativePath(folders_.m_downloadFolder + name);
}

void ControlFixture::WriteWindows(const std::string& windowsPath, const std::vector<uint8_t>& bytes) const {
  kovtest::WriteNativeFile(platform::NativePath(windowsPath), bytes);
}

bool ControlFixture::ExistsWindows(const std::string& windowsPath) const {
  return std::filesystem::exists(platform::NativePath(windowsPath));
}

KeptMachineState::KeptMachineState(const CKOVUpdateManifest& folders) {
#ifdef _WIN32
  namespace fs = std::filesystem;
  std::error_code ec;
  folders_ = {platform::NativePath(folders.m_systemFolder), platform::NativePath(folders.m_downloadFolder)};
  // State files left in the system folder are removed before the snapshot, so they are not treated
  // as kept and the destructor deletes any that reappear. Errors go to ec and are ignored.
  for (const char* state : {"kovupdate.xml", "kovupdate_tmp.xml"}) fs::remove(folders_[0] + state, ec);
  platform::reg::DeleteTree(platform::reg::CurrentUser(), CKOVInstaller::kSettingsKey);
  platform::reg::DeleteTree(platform::reg::LocalMachine(), CKOVInstaller::kSettingsKey);
  for (const std::string& folder : folders_) {
    // Only top-level entries are recorded, as full host path strings.
    for (const auto& entry : fs::directory_iterator(folder, ec)) entries_.push_back(entry.path().string());
  }
#else
  (void)folders;
#endif
}

KeptMachineState::~KeptMachineState() {
#ifdef _WIN32
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const std::string& folder : folders_) {
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string path = entry.path().string();
      // An entry is removed whole when its path string was not in the snapshot; files added inside
      // a folder that already existed stay.
      if (std::find(entries_.begin(), entries_.end(), path) == entries_.end()) fs::remove_all(path, ec);
    }
  }
  // The settings key is deleted in both hives again, so one test's settings do not reach the next.
  platform::reg::DeleteTree(platform::reg::CurrentUser(), CKOVInstaller::kSettingsKey);
  platform::reg::DeleteTree(platform::reg::LocalMachine(), CKOVInstaller::kSettingsKey);
#endif
}

// Copies one byte per character, with no terminator.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void SetMarkerVariable(const std::string& value) {
#ifdef _WIN32
  // An empty value removes the variable here too, matching the unsetenv branch.
  _putenv_s("KOV_TEST_REGISTER_MARKER", value.c_str());
#else
  if (value.empty()) ::unsetenv("KOV_TEST_REGISTER_MARKER");
  else ::setenv("KOV_TEST_REGISTER_MARKER", value.c_str(), 1);
#endif
}

}  // namespace updtest
