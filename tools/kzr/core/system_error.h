// The errno a system call failed with, carried as a value of its own rather than a bare int, so
// that what it means to a user is said in one place.
#pragma once

#include <string>

namespace kzr::core {

// Descriptors kzr opens for one archive at a time beyond those it was started with, measured
// on the one that needs most (a .gltf export: the pool's pipes, the .gltf, the .bin, the spill
// file, the archive and the folder's lock).
constexpr int DESCRIPTORS_OF_ONE_ARCHIVE = 10;

class SystemError {
 public:
  constexpr SystemError() = default;
  constexpr explicit SystemError(int number) : number_(number) {}
  // errno as it is now.
  static SystemError last();

  // Whether a call failed: the number is not 0.
  constexpr explicit operator bool() const { return number_ != 0; }
  constexpr int number() const { return number_; }
  constexpr bool operator==(SystemError other) const { return number_ == other.number_; }
  constexpr bool operator!=(SystemError other) const { return number_ != other.number_; }

  // The system's reason; past the limit of open files, the limit too, which a user can see
  // nowhere else, and how many would do: those kzr was started with and `needed` more.
  std::string reason(int needed = DESCRIPTORS_OF_ONE_ARCHIVE) const;
  // The same for a process that cannot be started (fork): EAGAIN is the limit of processes.
  std::string processReason() const;

 private:
  int number_ = 0;
};

}  // namespace kzr::core
