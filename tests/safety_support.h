// What the fault, interrupt and hostile-name tests share: running a program
// as a child with its output captured, and small file and folder helpers.
#ifndef QUEVIS_TESTS_SAFETY_SUPPORT_H_
#define QUEVIS_TESTS_SAFETY_SUPPORT_H_

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/user_file_builder.h"

namespace quevis::safety {

extern "C" char** environ;

struct RunResult {
  bool exited = false;  // ended by exit, with exit_code
  int exit_code = -1;
  int signal = 0;   // the signal that ended it, when not exited
  std::string out;  // standard output
  std::string err;  // standard error

  std::string Describe() const {
    std::ostringstream text;
    if (exited) {
      text << "exit " << exit_code;
    } else {
      text << "signal " << signal;
    }
    text << "\n--- stdout:\n" << out << "\n--- stderr:\n" << err;
    return text.str();
  }
};

// A child process with standard input from /dev/null and its standard
// output and error read through pipes.
class Child {
 public:
  // extra_env entries ("NAME=value") are added to, or replace, this
  // process's environment; a bare "NAME" removes NAME from it. A child still running after the guard is killed,
  // so a hang fails the test rather than the whole suite.
  Child(const std::vector<std::string>& argv, const std::string& folder,
        const std::vector<std::string>& extra_env = {}) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
      return;
    std::vector<std::string> environment = MergedEnvironment(extra_env);
    std::vector<char*> env_pointers, arg_pointers;
    for (auto& entry : environment) env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    for (auto& argument : arguments) arg_pointers.push_back(argument.data());
    arg_pointers.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
      if (chdir(folder.c_str()) != 0) _exit(126);
      execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
      _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  pid_t pid() const { return pid_; }
  void Signal(int signal_number) { kill(pid_, signal_number); }

  // Reads the pipes for the given time, so the child never waits on a
  // full pipe while the test waits on it.
  void ReadFor(std::chrono::microseconds duration) {
    Pump(std::chrono::steady_clock::now() + duration, false);
  }

  // Reads both pipes to their end and reaps the child.
  RunResult Wait(std::chrono::seconds guard = std::chrono::seconds(60)) {
    Pump(std::chrono::steady_clock::now() + guard, true);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    RunResult result;
    result.out = std::move(out_);
    result.err = std::move(err_);
    if (WIFEXITED(status)) {
      result.exited = true;
      result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
    return result;
  }

 private:
  static std::vector<std::string> MergedEnvironment(
      const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    auto name_of = [](const std::string& entry) {
      return entry.substr(0, entry.find('='));
    };
    std::set<std::string> replaced;
    for (const auto& entry : extra) replaced.insert(name_of(entry));
    for (char** entry = environ; *entry; ++entry) {
      std::string text(*entry);
      if (!replaced.count(name_of(text))) merged.push_back(text);
    }
    for (const auto& entry : extra) {
      if (entry.find('=') != std::string::npos) merged.push_back(entry);
    }
    return merged;
  }

  static void Drain(const pollfd& polled, int& fd, std::string& into) {
    if (fd < 0 || !(polled.revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buffer[65536];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      close(fd);
      fd = -1;
    }
  }

  // Until both pipes end, or until the deadline: then the child is killed
  // when kill_at_deadline is set, else reading stops.
  void Pump(std::chrono::steady_clock::time_point deadline,
            bool kill_at_deadline) {
    while (out_fd_ >= 0 || err_fd_ >= 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        if (!kill_at_deadline) return;
        kill(pid_, SIGKILL);
        deadline = now + std::chrono::seconds(5);
      }
      const auto left = std::min<std::chrono::nanoseconds>(
          deadline - now, std::chrono::milliseconds(200));
      const timespec timeout = {0, static_cast<long>(left.count())};
      pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
      if (ppoll(fds, 2, &timeout, nullptr) <= 0) continue;
      Drain(fds[0], out_fd_, out_);
      Drain(fds[1], err_fd_, err_);
    }
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string out_;
  std::string err_;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

inline RunResult RunProgram(const std::vector<std::string>& argv,
                            const std::string& folder,
                            const std::vector<std::string>& extra_env = {}) {
  Child child(argv, folder, extra_env);
  return child.Wait();
}

#ifdef QUEVIS_FAULT_SHIM
// The LD_PRELOAD entry that loads the fault shim into a program of this
// build: under the sanitizer build the shim goes after the sanitizer's
// runtime, which must come first among the preloaded libraries.
inline std::string ShimPreload() {
  std::string preload;
#ifdef QUEVIS_ASAN_RUNTIME
  preload = std::string(QUEVIS_ASAN_RUNTIME) + ":";
#endif
  return "LD_PRELOAD=" + preload + QUEVIS_FAULT_SHIM;
}
#endif

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempFolder {
 public:
  // In memory (/dev/shm) where there is one, as these tests make many runs
  // and the disk's syncs are not what they test.
  explicit TempFolder(const std::string& stem = "quevis-safety") {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (access("/dev/shm", W_OK) == 0) base = "/dev/shm";
    std::string pattern = (base / (stem + "-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) {
      path_ = std::filesystem::canonical(name.data()).string();
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

inline bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// Whole files in one read: these tests read many large files, and a
// character-by-character read is slow under the sanitizers.
inline std::string ReadBytes(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat status;
  if (fstat(fd, &status) == 0)
    bytes.resize(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  close(fd);
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A folder's files by name.
using FolderImage = std::map<std::string, std::string>;

inline void PlaceFiles(const std::string& folder, const FolderImage& files) {
  for (const auto& [name, bytes] : files)
    WriteBytes(folder + "/" + name, bytes);
}

// The regular files of a folder and their bytes.
inline FolderImage ReadFolder(const std::string& folder) {
  FolderImage files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadBytes(entry.path().string());
  }
  return files;
}

inline std::string NamesOf(const FolderImage& files) {
  std::string text;
  for (const auto& entry : files)
    text += (text.empty() ? "" : " ") + entry.first;
  return text;
}

// Empty when every 400-byte record of actual is the one in before or the
// one in after (both the same size); else what differs.
inline std::string RecordsOldOrNew(const std::string& before,
                                   const std::string& after,
                                   const std::string& actual) {
  constexpr size_t kRecord = 400;
  if (actual.size() != before.size()) {
    return "size " + std::to_string(actual.size()) + " instead of " +
           std::to_string(before.size());
  }
  for (size_t at = 0; at < actual.size(); at += kRecord) {
    const size_t length = std::min(kRecord, actual.size() - at);
    if (actual.compare(at, length, before, at, length) != 0 &&
        actual.compare(at, length, after, at, length) != 0) {
      return "record " + std::to_string(at / kRecord) +
             " is neither the old nor the new one";
    }
  }
  return {};
}

inline std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A bulletin-board folder as a run finds it: the demo configuration, users
// made-up users after record 0, an older backup with other bytes, and older
// bulletins, so a test can tell every old file from a new one.
inline FolderImage DemoBbsFolder(size_t users, uint64_t seed) {
  return {
      {"QUEVIS.CFG", DemoConfigurationText()},
      {"USERS", AsText(BuildUserFileImage(GenerateDemoUsers(users, seed)))},
      {"USERS.BAK", AsText(BuildUserFileImage(GenerateDemoUsers(3, seed + 1)))},
      {"BLT3", "an older plain bulletin\r\n"},
      {"BLT3G", "an older colour bulletin\r\n"},
  };
}

// A file's bytes as the configuration reader expects them: five lines, CR LF.
inline std::string ConfigurationText(const std::string& users_path,
                                     const std::string& bulletin_path,
                                     const std::string& threshold,
                                     const std::string& ratio,
                                     const std::string& levels) {
  return users_path + "\r\n" + bulletin_path + "\r\n" + threshold + "\r\n" +
         ratio + "\r\n" + levels + "\r\n";
}

}  // namespace quevis::safety

#endif  // QUEVIS_TESTS_SAFETY_SUPPORT_H_
