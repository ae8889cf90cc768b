/*
 * Finds the data directory by sorting each place into Found, Missing or Unreadable and stopping at
 * the first that is not Missing. An unreadable directory therefore ends the search with the
 * system's reason. Filesystem errors are taken as error codes and become part of the result.
 */
#include "data_directory.h"

#include <filesystem>
#include <system_error>

#include "windows.h"

namespace show {
namespace {

namespace fs = std::filesystem;

// Whether `path` can be listed, and entered by what lists it: the error when not.
std::error_code CheckReadable(const fs::path& path) {
  std::error_code ec;
  fs::directory_iterator listing(path, ec);
  if (ec) {
    return ec;
  }
  // Listing needs read permission, opening files inside needs search (execute) permission:
  // a file of the directory that cannot be looked up shows the second.
  if (listing != fs::directory_iterator()) {
    // Only the error matters, and only a refusal: a dangling link, for example, does not make the
    // directory unreadable. An empty directory passes on the listing alone.
    [[maybe_unused]] const fs::file_status entry = fs::status(listing->path(), ec);
    if (ec == std::errc::permission_denied) {
      return ec;
    }
  }
  return {};
}

DataDirectory Check(const fs::path& path) {
  DataDirectory result;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // The two excluded errors mean that nothing is there, which is Missing; with any other, such as
  // a locked parent folder, that cannot be told.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    result.status = DataDirectoryStatus::Unreadable;
    result.message = "cannot reach the data directory " + path.string() + ": " + ec.message();
    return result;
  }
  // A plain file ends here too. The message stays empty for FindDataDirectory to fill in.
  if (!fs::is_directory(status)) {
    return result;  // Missing
  }
  if (const std::error_code unreadable = CheckReadable(path)) {
    result.status = DataDirectoryStatus::Unreadable;
    result.message = "cannot read the data directory " + path.string() + ": " + unreadable.message();
    return result;
  }
  result.status = DataDirectoryStatus::Found;
  result.path = path.string();
  return result;
}

}  // namespace

std::vector<std::string> DataDirectoryCandidates() {
  std::vector<std::string> candidates;
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  if (!ec) {
    candidates.push_back((here / "data").string());
  }
  char program[4096];
  // A program in /opt/quil/bin gives /opt/quil/bin/data and /opt/quil/share/quil.
  if (GetModuleFileNameA(nullptr, program, sizeof program) > 0) {
    const fs::path folder = fs::path(program).parent_path();
    candidates.push_back((folder / "data").string());
    candidates.push_back((folder.parent_path() / "share" / "quil").string());
  }
#ifdef QUIL_INSTALL_DATADIR
  const std::string installed = QUIL_INSTALL_DATADIR;
  bool known = false;
  // Compared in normal form, by text only, so that the same place is not tried and named twice.
  for (const std::string& candidate : candidates) {
    known = known || fs::path(candidate).lexically_normal() == fs::path(installed).lexically_normal();
  }
  if (!known) {
    candidates.push_back(installed);
  }
#endif
  return candidates;
}

DataDirectory FindDataDirectory(const std::string& chosen) {
  if (!chosen.empty()) {
    std::error_code ec;
    // Made absolute because the path of a found directory is promised to be; if that fails, the
    // name is checked as given.
    const fs::path path = fs::absolute(chosen, ec);
    DataDirectory result = Check(ec ? fs::path(chosen) : path);
    if (result.status == DataDirectoryStatus::Missing) {
      result.message = "no data directory at " + chosen;
    }
    return result;
  }
  const std::vector<std::string> candidates = DataDirectoryCandidates();
  for (const std::string& candidate : candidates) {
    DataDirectory result = Check(fs::path(candidate).lexically_normal());
    if (result.status != DataDirectoryStatus::Missing) {
      return result;
    }
  }
  DataDirectory missing;
  missing.message = "no data directory found; looked in";
  for (const std::string& candidate : candidates) {
    missing.message += "\n  " + fs::path(candidate).lexically_normal().string();
  }
  missing.message += "\n(--data DIR names one)";
  return missing;
}

}  // namespace show
