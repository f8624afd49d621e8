/*
 * Runs the installation inside the core's lifetime: StartCore, then a SetupRunner built from the
 * options, then the runner's deletion and StopCore. Only when Run returns 0 is a non-empty command
 * line handed to SystemApp's Open; any failure gives -1.
 */
#include "InstallerMain.h"

#include <new>

#include "klv2/klv2.h"

namespace viewersetup {

int InstallerMain(KLV2::InstanceHandle instance, const char* commandLine, int showCommand,
                  SetupRunner::Options options) {
  KLV2::Core* core = KLV2::StartCore(instance, commandLine, showCommand, nullptr);
  if (core == nullptr) return -1;
  int result = 0;
  auto* runner = new (std::nothrow) SetupRunner(std::move(options));
  if (runner == nullptr || runner->Run() != 0) {
    result = -1;
  } else if (commandLine != nullptr && *commandLine != '\0') {
    if (auto* app = static_cast<KLV2::SystemApp*>(core->GetSingleton(KLV2::kTypeSystemApp))) {
      app->Open(commandLine);
    }
  }
  delete runner;
  KLV2::StopCore(core);
  return result;
}

}  // namespace viewersetup
