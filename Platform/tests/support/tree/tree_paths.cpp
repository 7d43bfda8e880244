#include "tree_paths.h"

#include <mutex>
#include <set>
#include <string>

namespace platform::test {
namespace {

const char* Joined(const char* root, const char* relative) {
  // Called from static initialisers too: the set is made on first use.
  static std::mutex lock;
  static std::set<std::string> paths;
  std::string path(root);
  if (*relative != '\0') {
    path += '/';
    path += relative;
  }
  std::lock_guard<std::mutex> hold(lock);
  return paths.insert(std::move(path)).first->c_str();
}

}  // namespace

const char* SourceTreePath(const char* relative) { return Joined(ZL_SOURCE_TREE, relative); }
const char* BuildTreePath(const char* relative) { return Joined(ZL_BUILD_TREE, relative); }

}  // namespace platform::test
