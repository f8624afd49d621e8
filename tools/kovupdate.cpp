// kovupdate: runs one whole engine update from the command line, playing the
// web page and the container of the update control.
//
//   kovupdate --update-path URL [--engine-version N] [--wb-type N] [--root DIR]
//
// The control's window is created on this thread; when the control asks the
// page's CheckPlayerVersion, the page answers with SetEngineVersion(N) and
// SetUpdatePath(URL). The update runs while this thread dispatches the
// window's messages; "OnKOVReady(1)" goes to standard output when the page is
// told ready, and the program ends once the handler that told it has
// returned. Exit codes: 0 the update completed (the page was told ready and
// no file failed), 1 failure (no manifest, or none that can be read, a file
// that could not be fetched or installed, or an interruption), 2 usage error.
// The page is told ready in every case the control ends, as the page
// expects.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "KOVInstaller.h"
#include "cli.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace {

using cli::Fail;
using cli::UsageError;

const char kUsage[] =
    "usage: kovupdate --update-path URL [--engine-version N] [--wb-type N] [--root DIR]\n"
    "\n"
    "Runs one update of the KOV engine as a web page would: fetches URL + \"kovupdate.xml\",\n"
    "downloads the files that are due, installs and registers them, and ends when\n"
    "the page is told ready.\n"
    "\n"
    "  --update-path URL     the update folder, http://host[:port]/path/ (ends with \"/\")\n"
    "  --engine-version N    the engine version the page reports (default 2)\n"
    "  --wb-type N           0 (default): the control calls the page's functions;\n"
    "                        other values: the control fires DoScriptFunc events\n"
    "  --root DIR            Linux: the root folder of the Windows prefix (sets\n"
    "                        KOV_ROOT); made when missing\n"
    "  -h, --help            show this help\n"
    "\n"
    "Progress goes to standard error, \"OnKOVReady(1)\" to standard output.\n"
    "Exit status: 0 the update completed, 1 failure (no manifest, or none that\n"
    "can be read, a file that could not be fetched or installed, or an\n"
    "interruption), 2 usage error.\n";

struct Options {
  std::string updatePath;
  int32_t engineVersion = 2;
  int32_t wbType = 0;
  std::string root;
};

bool ParseInt(const std::string& text, int32_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0])) || value < INT32_MIN ||
      value > INT32_MAX)
    return false;
  *out = static_cast<int32_t>(value);
  return true;
}

bool StartsWithHttp(const std::string& url) {
  static const char kScheme[] = "http://";
  if (url.size() < sizeof kScheme - 1) return false;
  for (size_t i = 0; i < sizeof kScheme - 1; ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

Options ParseArguments(int argc, char** argv) {
  Options o;
  bool havePath = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') UsageError("unexpected argument %s", arg.c_str());
    const cli::Option option = cli::ReadOption(arg, kUsage);
    const std::string& name = option.name;
    auto takeValue = [&] { return cli::TakeValue(option, argc, argv, &i); };
    if (name == "--update-path") {
      o.updatePath = takeValue();
      havePath = true;
    } else if (name == "--engine-version") {
      if (!ParseInt(takeValue(), &o.engineVersion)) UsageError("--engine-version takes a whole number");
    } else if (name == "--wb-type") {
      if (!ParseInt(takeValue(), &o.wbType)) UsageError("--wb-type takes a whole number");
    } else if (name == "--root") {
      o.root = takeValue();
      if (o.root.empty()) UsageError("--root needs a folder");
      if (!platform::MapsWindowsPaths())
        UsageError("--root applies to the Linux prefix only: Windows paths are real here");
    } else {
      UsageError("unknown option %s", arg.c_str());
    }
  }
  if (!havePath) UsageError("--update-path is required");
  if (!StartsWithHttp(o.updatePath) || o.updatePath.size() <= 7 || o.updatePath.back() != '/')
    UsageError("--update-path takes an http:// URL that ends with \"/\": %s", o.updatePath.c_str());
  return o;
}

// The page and the container: answers CheckPlayerVersion and notes
// OnKOVReady, whether the control calls the page's functions itself
// (wbType 0) or fires DoScriptFunc to its event sinks.
class HostPage : public CHeadlessContainer,
                 public IPageSite,
                 public IPageBrowser,
                 public IPageDocument,
                 public IKOVEventSink,
                 public std::enable_shared_from_this<HostPage> {
 public:
  explicit HostPage(const Options& options) : options_(options) {}

  void Attach(CKOVInstaller* control) { control_ = control; }
  bool Ready() const { return ready_; }
  int32_t ReadyValue() const { return readyValue_; }

  // The container.
  IPageSite* GetClientSite() override { return this; }
  // The site's web browser and its document: this page.
  std::shared_ptr<IPageBrowser> QueryWebBrowser() override { return shared_from_this(); }
  std::shared_ptr<IPageDocument> GetDocument() override { return shared_from_this(); }
  int32_t GetFrameCount() override { return 0; }
  std::shared_ptr<IPageDocument> GetFrameDocument(int32_t) override { return nullptr; }

  // Direct calls (wbType 0).
  bool CallFunction(const std::string& name, const ScriptArguments& arguments) override {
    return Run(name, arguments.empty() ? nullptr : &arguments[0]);
  }

  // DoScriptFunc (other wbType values): element 0 is the function's name,
  // element 1 its argument when it has one.
  int32_t DoScriptFunc(const ScriptArguments& arguments) override {
    if (arguments.empty() || arguments[0].vt != ScriptVariant::kVtBstr) return 0;
    Run(arguments[0].bstrVal, arguments.size() > 1 ? &arguments[1] : nullptr);
    return 0;
  }

 private:
  bool Run(const std::string& name, const ScriptVariant* argument) {
    if (name == "CheckPlayerVersion") {
      std::fprintf(stderr, "kovupdate: CheckPlayerVersion: engine version %d, update path %s\n",
                   static_cast<int>(options_.engineVersion), options_.updatePath.c_str());
      control_->SetEngineVersion(options_.engineVersion);
      control_->SetUpdatePath(options_.updatePath);
      return true;
    }
    if (name == "OnKOVReady") {
      readyValue_ = argument && argument->IsInteger() ? argument->intVal : 0;
      std::fprintf(stdout, "OnKOVReady(%d)\n", static_cast<int>(readyValue_));
      std::fflush(stdout);
      ready_ = true;
      return true;
    }
    return false;
  }

  const Options& options_;
  CKOVInstaller* control_ = nullptr;
  bool ready_ = false;
  int32_t readyValue_ = 0;
};

void PrintSummary(const CKOVInstaller::UpdateStats& s, const std::string& manifestUrl) {
  if (!s.manifestFetched) {
    std::fprintf(stderr, "kovupdate: no manifest from %s; nothing changed\n", manifestUrl.c_str());
    return;
  }
  if (!s.manifestRead) {
    std::fprintf(stderr, "kovupdate: the manifest from %s is not one that can be read; nothing changed\n",
                 manifestUrl.c_str());
    return;
  }
  std::string line = "kovupdate: ";
  if (s.due == 0)
    line += "nothing to update";
  else
    line += std::to_string(s.due) + " due, " + std::to_string(s.installed) + " installed, " +
            std::to_string(s.failed) + " failed";
  line += ", " + std::to_string(s.removed) + " removed, " + std::to_string(s.registered) + " registered";
  if (s.refused > 0) line += ", " + std::to_string(s.refused) + " not registered (signature not verified)";
  std::fprintf(stderr, "%s\n", line.c_str());
}

int Run(const Options& o) {
  if (!o.root.empty()) {
    const std::string windows = platform::WindowsPath(o.root);
    if (!platform::IsDirectory(windows)) platform::CreateDirectory(windows);
    if (!platform::SetPrefixRoot(o.root)) return Fail("cannot use " + o.root + " as the root folder");
  }

  std::atomic<bool> interrupted{false};
  platform::OnInterrupt([&interrupted] { interrupted = true; });

  auto page = std::make_shared<HostPage>(o);
  auto control = std::make_unique<CKOVInstaller>(page.get());
  page->Attach(control.get());
  control->put_wbType(o.wbType);
  if (o.wbType != 0) control->GetEventSource().Advise(page);

  platform::EnsureMessageQueue();
  if (!control->CreateControlWindow()) return Fail("cannot create the control's window");

  // The handler that tells the page has returned once its dispatch returns.
  while (!page->Ready() && !interrupted) {
    platform::WaitMessage(200);
    platform::Message message;
    while (!page->Ready() && platform::PeekMessage(&message)) platform::DispatchMessage(message);
  }
  control->DestroyControlWindow();
  const CKOVInstaller::UpdateStats stats = control->GetStats();
  control.reset();

  if (!page->Ready()) return Fail("interrupted before the update finished");
  PrintSummary(stats, o.updatePath + "kovupdate.xml");
  // The page's engine stays as it was where the update fell short: say so.
  return stats.manifestFetched && stats.manifestRead && stats.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  cli::SetProgram("kovupdate");
  return Run(ParseArguments(argc, argv));
}
