#include "foundation/Folders.h"

#include "foundation/FoldersLinux.h"

Folders& Folders::Instance() {
  static FoldersLinux folders;
  return folders;
}
