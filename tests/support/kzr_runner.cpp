/*
 * Puts together kzr's command line and runs it as a child process, either left running by startKzr
 * or fed its input and waited for by runKzr.
 */
#include "kzr_runner.h"

#include <utility>

namespace harness {

KzrOptions through(std::vector<std::string> program) {
  KzrOptions options;
  options.through = std::move(program);
  return options;
}

const char* kzrPath() { return KZR; }

ChildProcess startKzr(const std::vector<std::string>& args, const KzrOptions& options) {
  // The wrapper's words go first, so argv[0] is the wrapper when there is one and kzr otherwise.
  std::vector<std::string> argv = options.through;
  argv.push_back(options.program.empty() ? kzrPath() : options.program);
  argv.insert(argv.end(), args.begin(), args.end());
  return startChild(argv);
}

ChildResult runKzr(const std::vector<std::string>& args, const KzrOptions& options) {
  ChildProcess child = startKzr(args, options);
  writeAll(child.in, options.input);
  return finishChild(child);
}

}  // namespace harness
