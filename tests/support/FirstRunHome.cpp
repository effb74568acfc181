#include "support/FirstRunHome.h"

#include <utility>

namespace testsupport {

std::filesystem::path ConfigurationFolder(const FirstRunHome& home, const std::filesystem::path& config) {
  return home.farBelow ? config / "top" / "nonexistent" / ".config" : config;
}

std::filesystem::path LayOutFirstRunHome(const FirstRunHome& home, const std::filesystem::path& config,
                                         const OrdinaryUser& user) {
  const std::filesystem::path brackle = config / "Brackle";
  const std::filesystem::path there = home.farBelow ? config / "top" : home.brackleThere ? brackle : config;
  std::filesystem::remove_all(config);
  std::filesystem::create_directories(there);
  user.Own(config);
  return there;
}

FirstRunHomeClosed::FirstRunHomeClosed(const FirstRunHome& home, std::filesystem::path folder) {
  if (home.takesNewFiles) return;
  folder_ = std::move(folder);
  std::filesystem::permissions(folder_, std::filesystem::perms(0555));
}

FirstRunHomeClosed::~FirstRunHomeClosed() {
  std::error_code error;  // a folder the test removed meanwhile has nothing to open
  if (!folder_.empty()) std::filesystem::permissions(folder_, std::filesystem::perms(0755), error);
}

}  // namespace testsupport
