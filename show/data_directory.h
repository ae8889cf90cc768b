// Where the programs find the data directory, from wherever they are started.
#pragma once

#include <string>
#include <vector>

namespace show {

enum class DataDirectoryStatus {
  Found,
  Missing,     // none of the places looked in holds a directory
  Unreadable,  // the first directory found cannot be read (the message says why)
};

struct DataDirectory {
  DataDirectoryStatus status = DataDirectoryStatus::Missing;
  std::string path;     // absolute, when found
  std::string message;  // one message for the user when not found or not readable
};

// The places looked in, in order: `data` below the current directory, `data` beside the
// program, `../share/quil` from the program's folder (an installed tree moved as a whole),
// then the data directory the build installs to. Absolute paths.
std::vector<std::string> DataDirectoryCandidates();

// `chosen` (from --data) when not empty, and only it; otherwise the first candidate that is a
// directory. A directory that exists but cannot be listed or entered is reported with the
// system's reason rather than passed over.
DataDirectory FindDataDirectory(const std::string& chosen);

}  // namespace show
