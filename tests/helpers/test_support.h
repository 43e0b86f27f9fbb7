// Helpers shared by the unit tests: texts as bounded spans and scratch folders.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <span>
#include <string>

// The string as a bounded text: its characters and the NUL behind them.
inline std::span<const char> Text(const std::string& s) { return {s.c_str(), s.size() + 1}; }

// A fresh folder under /tmp named after the pattern's prefix, removed with everything in it when
// the object goes. path() is empty when the folder could not be made.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // A name inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
