// Finding the data directory: the places looked in, an explicit choice, one message when
// there is none, and the real reason when one cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "data_directory.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder as its current directory, so that the first candidate, `data`,
// exists only if the test makes it and relative names stay inside. The process id in the name
// keeps test programs running side by side apart.
class DataDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = fs::current_path();
    root_ = fs::temp_directory_path() / ("quil-data-test-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    fs::current_path(root_);
  }
  void TearDown() override {
    // Left before it is removed: the next SetUp in this process asks for the current directory,
    // which fails once that folder is gone.
    fs::current_path(start_);
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    // A test that stopped early may leave a locked folder behind. The iterator enters a folder
    // only when it is advanced, so access restored in the loop body comes in time.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      std::error_code ec;
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_);
  }
  fs::path start_;
  fs::path root_;
};

TEST_F(DataDirectoryTest, LooksBelowTheCurrentDirectoryFirstThenBesideTheProgram) {
  const std::vector<std::string> candidates = show::DataDirectoryCandidates();
  // Fatal, because the first three entries are indexed below. A fourth is there only when the
  // build names an install directory.
  ASSERT_GE(candidates.size(), 3u);
  EXPECT_EQ(fs::path(candidates[0]), root_ / "data");
  char program[4096];
  // readlink adds no terminator, so one byte is kept free for it.
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  ASSERT_GT(length, 0);
  program[length] = '\0';
  const fs::path folder = fs::path(program).parent_path();
  EXPECT_EQ(fs::path(candidates[1]), folder / "data");
  EXPECT_EQ(fs::path(candidates[2]), folder.parent_path() / "share" / "quil");

  fs::create_directories(root_ / "data");
  const show::DataDirectory found = show::FindDataDirectory("");
  EXPECT_EQ(found.status, show::DataDirectoryStatus::Found);
  EXPECT_EQ(fs::path(found.path), root_ / "data");
}

TEST_F(DataDirectoryTest, AChosenDirectoryIsTheOnlyOneLookedIn) {
  fs::create_directories(root_ / "data");
  fs::create_directories(root_ / "mine");
  const show::DataDirectory mine = show::FindDataDirectory("mine");
  EXPECT_EQ(mine.status, show::DataDirectoryStatus::Found);
  EXPECT_EQ(fs::path(mine.path), root_ / "mine");
  // `data` exists at this point, so Missing shows that a wrong choice does not fall back on the
  // candidates.
  const show::DataDirectory missing = show::FindDataDirectory("nowhere");
  EXPECT_EQ(missing.status, show::DataDirectoryStatus::Missing);
  EXPECT_EQ(missing.message, "no data directory at nowhere");
  std::FILE* file = std::fopen("plain-file", "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(show::FindDataDirectory("plain-file").status, show::DataDirectoryStatus::Missing);
}

TEST_F(DataDirectoryTest, NoneAnywhereGivesOneMessageNamingEveryPlace) {
  const std::vector<std::string> candidates = show::DataDirectoryCandidates();
  bool anyExists = false;
  for (const std::string& candidate : candidates) {
    anyExists = anyExists || fs::is_directory(candidate);
  }
  // The candidates outside the test's folder belong to the machine; if one exists, the search
  // rightly finds it and there is nothing to test.
  if (anyExists) {
    GTEST_SKIP() << "a data directory is installed or beside the test program";
  }
  const show::DataDirectory none = show::FindDataDirectory("");
  EXPECT_EQ(none.status, show::DataDirectoryStatus::Missing);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(none.message.rfind("no data directory found; looked in\n", 0), 0u) << none.message;
  for (const std::string& candidate : candidates) {
    EXPECT_NE(none.message.find("\n  " + fs::path(candidate).lexically_normal().string()), std::string::npos)
        << candidate;
  }
}

// Permissions bind only a user without the power to override them: as root, the check runs
// in a child process that gives that power up first.
show::DataDirectoryStatus StatusAsOrdinaryUser(const std::string& chosen, std::string* message) {
  if (::geteuid() != 0) {
    const show::DataDirectory result = show::FindDataDirectory(chosen);
    *message = result.message;
    return result.status;
  }
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    // Found stands for a failed set-up here and below: the caller expects Unreadable, so its check
    // fails instead of passing by accident.
    return show::DataDirectoryStatus::Found;
  }
  const pid_t child = ::fork();
  // The child leaves through _exit on every path, so it neither runs the remaining tests nor the
  // exit handlers it inherited.
  if (child == 0) {
    ::close(pipeFds[0]);
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(3);
    }
    const show::DataDirectory result = show::FindDataDirectory(chosen);
    // The status number, a newline, then the message: an unreadable directory is sent as "2", then
    // its text.
    const std::string text = std::to_string(static_cast<int>(result.status)) + "\n" + result.message;
    const ssize_t written = ::write(pipeFds[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[512];
  ssize_t got = 0;
  // Ends when no write end is open any more, which is why the parent closed its own first. Reading
  // comes before waitpid so that a child with a full pipe is never waited for while it waits to
  // write.
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  // Only the first newline separates; the message may hold more of its own.
  const std::size_t newline = text.find('\n');
  if (newline == std::string::npos) {
    return show::DataDirectoryStatus::Found;
  }
  *message = text.substr(newline + 1);
  return static_cast<show::DataDirectoryStatus>(std::stoi(text.substr(0, newline)));
}

TEST_F(DataDirectoryTest, AnUnreadableDirectorySaysWhyOnce) {
  // The child must be able to reach the test's folder.
  fs::permissions(root_, fs::perms::all, fs::perm_options::replace);
  struct Case {
    const char* label;
    fs::perms perms;
  };
  // The first and last cases already fail at opening the listing. Listing without entering gets
  // past that and fails only when a file inside is looked up.
  for (const Case& c : {Case{"no permission at all", fs::perms::none},
                        Case{"listing only, no entering", fs::perms::owner_read | fs::perms::group_read |
                                                               fs::perms::others_read},
                        Case{"entering only, no listing", fs::perms::owner_exec | fs::perms::group_exec |
                                                               fs::perms::others_exec}}) {
    SCOPED_TRACE(c.label);
    const fs::path data = root_ / "locked";
    fs::create_directories(data);
    // Without a file inside, the listing-only case would have nothing to look up and would count
    // as Found.
    std::FILE* file = std::fopen((data / "music.mp3").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    fs::permissions(data, c.perms, fs::perm_options::replace);
    std::string message;
    EXPECT_EQ(StatusAsOrdinaryUser(data.string(), &message), show::DataDirectoryStatus::Unreadable);
    EXPECT_EQ(message, "cannot read the data directory " + data.string() + ": Permission denied");
    // The owner needs access again to delete the file inside, and the next round makes the folder
    // anew.
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    fs::remove_all(data);
  }
}

}  // namespace
