#pragma once
// The homes of a first run, where the program database is not there yet,
// as both programs' tests lay them out: a configuration folder with or
// without an empty Brackle folder in it, or no configuration folder at all,
// nor the folder above it (a home that falls back to "/nonexistent", where
// only "/" is there); and the folder that would take the database
// (Brackle where it is there, else the configuration folder, else the
// nearest folder above that is there) taking new files or not. Only an
// ordinary user is bound by the modes (OrdinaryUser).
#include <filesystem>

#include "support/OrdinaryUser.h"

namespace testsupport {

struct FirstRunHome {
  const char* what;
  bool brackleThere;      // else only the configuration folder is
  bool takesNewFiles;     // the folder that would take the database
  bool farBelow = false;  // not even the configuration folder is, nor its parent
};

inline constexpr FirstRunHome kFirstRunHomes[] = {
    {"no Brackle in a configuration folder that takes no new files", false, false},
    {"an empty Brackle that takes no new files", true, false},
    {"no Brackle in a configuration folder that takes new files", false, true},
    {"an empty Brackle that takes new files", true, true},
    {"no configuration folder nor its parent, below a folder that takes no new files", false, false, true},
    {"no configuration folder nor its parent, below a folder that takes new files", false, true, true},
};

// The configuration folder (XDG_CONFIG_HOME) of a run in `home`, laid out
// in `config`: `config` itself, or where the home lies far below, a folder
// "top/nonexistent/.config" in it, of which only "top" is there.
std::filesystem::path ConfigurationFolder(const FirstRunHome& home, const std::filesystem::path& config);

// Lays out `home` afresh in the folder `config` (whatever it held goes),
// all of it owned by `user`, every folder with mode 755; the folder that
// would take the database.
std::filesystem::path LayOutFirstRunHome(const FirstRunHome& home, const std::filesystem::path& config,
                                         const OrdinaryUser& user);

// While it lives, the folder that `home` lays out to take the database
// takes no new files (mode 555) where the home says so; it has mode 755
// again afterwards.
class FirstRunHomeClosed {
 public:
  FirstRunHomeClosed(const FirstRunHome& home, std::filesystem::path folder);
  ~FirstRunHomeClosed();
  FirstRunHomeClosed(const FirstRunHomeClosed&) = delete;
  FirstRunHomeClosed& operator=(const FirstRunHomeClosed&) = delete;

 private:
  std::filesystem::path folder_;  // empty: nothing closed
};

}  // namespace testsupport
