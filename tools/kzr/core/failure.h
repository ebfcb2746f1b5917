// The one way kzr fails: a Status that is either success or the Failure of one archive or one
// output, for one reason. What can fail for one path returns one (the archive input, the output
// writer, the spill file, the scene and its files, the page, a pool client's steps); the pool
// and the subcommands turn them into lines and an exit status. Exceptions are caught where a
// third-party library throws them, and once more in main.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kzr::core {

struct Failure {
  std::string path;    // the archive or output it concerns, as the user named it
  std::string reason;  // what the line "kzr: PATH: reason" says after the path
};

class [[nodiscard]] Status {
 public:
  Status() = default;                                        // success
  Status(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: a failure is a status

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only for a status that is not ok().
  const Failure& failure() const { return *failure_; }
  const std::string& reason() const { return failure_->reason; }

 private:
  std::optional<Failure> failure_;
};

inline Status failed(std::string path, std::string reason) {
  return Failure{std::move(path), std::move(reason)};
}

}  // namespace kzr::core
