// Where each archive's output goes: OUT itself for one archive, unless OUT is a folder; else
// FOLDER/NAME plus the kind's extension, from the archive's name without its own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/failure.h"

namespace kzr::output {

// Several archives, or an output that is a folder, go into the folder as NAME + extension.
bool intoFolder(const std::vector<std::string>& paths, const std::string& output);

// Whether `path` ends in `suffix` (given in lower case), in any case: "X.PNG" ends in ".png".
bool endsInAnyCase(const std::string& path, const std::string& suffix);
// The last part of `path`, after its last slash.
std::string fileNameOf(const std::string& path);

// Whether one archive's output takes any name: a folder, standard output ("-", /dev/stdout), a
// device or a FIFO. A file's name must say what is written into it (".png", ".glb").
bool takesAnyName(const std::string& output);

class OutputNames {
 public:
  // `kind` names an output in the refusals: "picture".
  OutputNames(const std::vector<std::string>& paths, std::string output, std::string extension,
              std::string kind);

  // Sets `name` to the output for the archive at `path`; fails, naming the archive, when an
  // earlier archive already has that output.
  core::Status nameFor(const std::string& path, std::string& name);

 private:
  std::string output_, extension_, kind_;
  bool intoFolder_;
  std::map<std::string, std::string> taken_;  // output name -> the archive that has it
};

}  // namespace kzr::output
