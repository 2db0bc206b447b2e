/*
 * Makes the private temporary folder with mkdtemp, which fills in the six X of the name in place;
 * the finished name serves as both the UTF-8 and the narrow path.
 */
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/temp_folder.h"

namespace telvora::platform {

core::Result<TempFolder> TempFolder::Make() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR gives /tmp.
  std::string base = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
  std::string name = base + "/telvora-XXXXXX";
  // mkdtemp makes it 0700.
  if (::mkdtemp(name.data()) == nullptr) {
    return core::Fail(core::Error::Wrap("dossier temporaire impossible",
                                        core::Error::System("mkdtemp " + base, {errno, std::generic_category()})));
  }
  return TempFolder(name, name);
}

}  // namespace telvora::platform
