// A fresh data root per test, and small helpers for bytes on disk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/types.h"
#include "registry_support.h"
#include "test_support.h"

namespace platform::test {

// A fresh ZANOVAR_HOME and registry (Home()) and a scratch folder outside it.
class FilesTest : public FreshRegistry {
 protected:
  const std::filesystem::path& Scratch() const { return scratch_.path(); }

 private:
  TempDir scratch_;
};

std::u16string Wide(const std::string& utf8);
std::string Narrow(const std::u16string& utf16);
std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
unsigned ModeOf(const std::filesystem::path& path);

// Restores the current folder on scope exit.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::filesystem::path& folder);
  ~ScopedCurrentFolder();

 private:
  std::filesystem::path previous_;
};

}  // namespace platform::test
