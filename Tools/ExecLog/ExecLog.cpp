// keru-execlog.so: preloaded (LD_PRELOAD) into the processes of a test run, it appends the
// path of every program that one of them is about to start to the file named by
// KERU_EXEC_LOG, one line each. The calls go on to the C library unchanged; a process without
// KERU_EXEC_LOG logs nothing. Only async-signal-safe calls are used, since a child between
// fork and exec may be the caller.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Appends Text to the log with one write, so that lines of concurrent processes stay whole.
void LogLine(const char *Text, size_t Length) {
  const char *Log = getenv("KERU_EXEC_LOG");
  if (Log == nullptr || *Log == '\0' || Length == 0 || Length >= PATH_MAX) {
    return;
  }
  char Line[PATH_MAX + 1];
  memcpy(Line, Text, Length);
  Line[Length] = '\n';
  int File = open(Log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (File < 0) {
    return;
  }
  ssize_t Written = write(File, Line, Length + 1);
  (void)Written;
  close(File);
}

// A path as given, made absolute against the working directory.
void LogPath(const char *Path) {
  if (Path == nullptr || *Path == '\0') {
    return;
  }
  if (Path[0] == '/') {
    LogLine(Path, strlen(Path));
    return;
  }
  char Full[PATH_MAX];
  if (getcwd(Full, sizeof Full) == nullptr) {
    return;
  }
  size_t Cwd = strlen(Full), Rest = strlen(Path);
  if (Cwd + 1 + Rest >= sizeof Full) {
    return;
  }
  Full[Cwd] = '/';
  memcpy(Full + Cwd + 1, Path, Rest + 1);
  LogLine(Full, Cwd + 1 + Rest);
}

// A name looked up on PATH as execvp does: the first executable PATH entry.
void LogSearched(const char *Name) {
  if (Name == nullptr || strchr(Name, '/') != nullptr) {
    LogPath(Name);
    return;
  }
  const char *Search = getenv("PATH");
  if (Search == nullptr) {
    Search = "/usr/local/bin:/usr/bin:/bin";
  }
  size_t NameLength = strlen(Name);
  while (*Search != '\0') {
    const char *End = strchr(Search, ':');
    size_t DirectoryLength = End != nullptr ? size_t(End - Search) : strlen(Search);
    char Candidate[PATH_MAX];
    if (DirectoryLength > 0 && DirectoryLength + 1 + NameLength < sizeof Candidate) {
      memcpy(Candidate, Search, DirectoryLength);
      Candidate[DirectoryLength] = '/';
      memcpy(Candidate + DirectoryLength + 1, Name, NameLength + 1);
      if (access(Candidate, X_OK) == 0) {
        LogPath(Candidate);
        return;
      }
    }
    if (End == nullptr) {
      break;
    }
    Search = End + 1;
  }
}

template <typename Function>
Function Next(const char *Name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, Name));
}

using ExecveFn = int (*)(const char *, char *const[], char *const[]);
using ExecvFn = int (*)(const char *, char *const[]);
using ExecvpeFn = int (*)(const char *, char *const[], char *const[]);
using SpawnFn = int (*)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                        const posix_spawnattr_t *, char *const[], char *const[]);

}  // namespace

extern "C" {

int execve(const char *Path, char *const Arguments[], char *const Environment[]) {
  LogPath(Path);
  return Next<ExecveFn>("execve")(Path, Arguments, Environment);
}

int execv(const char *Path, char *const Arguments[]) {
  LogPath(Path);
  return Next<ExecvFn>("execv")(Path, Arguments);
}

int execvp(const char *File, char *const Arguments[]) {
  LogSearched(File);
  return Next<ExecvFn>("execvp")(File, Arguments);
}

int execvpe(const char *File, char *const Arguments[], char *const Environment[]) {
  LogSearched(File);
  return Next<ExecvpeFn>("execvpe")(File, Arguments, Environment);
}

int posix_spawn(pid_t *Pid, const char *Path, const posix_spawn_file_actions_t *Actions,
                const posix_spawnattr_t *Attributes, char *const Arguments[],
                char *const Environment[]) {
  LogPath(Path);
  return Next<SpawnFn>("posix_spawn")(Pid, Path, Actions, Attributes, Arguments, Environment);
}

int posix_spawnp(pid_t *Pid, const char *File, const posix_spawn_file_actions_t *Actions,
                 const posix_spawnattr_t *Attributes, char *const Arguments[],
                 char *const Environment[]) {
  LogSearched(File);
  return Next<SpawnFn>("posix_spawnp")(Pid, File, Actions, Attributes, Arguments, Environment);
}

}  // extern "C"
