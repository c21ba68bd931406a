// Time and peak memory of extracting one archive with ExtractDownloadedArchive, next to unzip
// and bsdtar extracting the same archive in the same run. Each extraction runs in a child
// process of its own, so its peak resident set size (ru_maxrss from wait4) is its alone; the
// best wall time of the runs counts, the highest peak counts. Prints figures and ratios and
// asserts nothing.
//
// Our extraction flushes every file to the disk before renaming it into place; the peers do
// not. So the peers are given twice: as they run, and with an fsync of their output added.
//
//   zip_bench ARCHIVE WORKDIR [RUNS]    measure (WORKDIR receives the outputs, one at a time)
//   zip_bench --extract ARCHIVE FOLDER  the child: our extraction into FOLDER
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <QString>

#include "front_end/download_extraction.h"

#ifndef QV_BUILD_TYPE
#define QV_BUILD_TYPE "unknown"
#endif
#ifndef QV_BUILD_FLAGS
#define QV_BUILD_FLAGS ""
#endif

namespace {

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "zip_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Run {
  double seconds = 0;
  long peakKiB = 0;
};

// Runs argv in a child process and waits for it. The child is forked from this small
// process, which has touched little memory, and its figure is read from the kernel's own
// accounting of the child.
Run Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const double t0 = Now();
  const pid_t pid = fork();
  if (pid < 0) Die(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "zip_bench: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) Die(std::string("wait4: ") + std::strerror(errno));
  const double t1 = Now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(args[0] + " failed");
  return {t1 - t0, usage.ru_maxrss};
}

long long FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) Die("no output " + path);
  return st.st_size;
}

double Fsync(const std::string& path) {
  const double t0 = Now();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || fsync(fd) != 0) Die("fsync " + path);
  close(fd);
  return Now() - t0;
}

struct Tool {
  std::string name;
  std::vector<std::string> command;  // "{out}" stands for the output folder
  bool flushes;                      // writes its output to the disk itself
  double bestSeconds = 1e300;
  double bestWithFsync = 1e300;
  long peakKiB = 0;
};

bool OnPath(const char* program) {
  const std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

int ChildExtract(const char* archive, const char* folder) {
  try {
    // No updater name: the running benchmark is not the program being updated.
    const QString out = QString::fromLocal8Bit(folder);
    const int n = ExtractDownloadedArchive(QString::fromLocal8Bit(archive), out, out, QString(), {},
                                           nullptr, QString());
    return n > 0 ? 0 : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zip_bench: %s\n", e.what());
    return 1;
  }
}

std::string MiB(long kib) {
  char s[32];
  std::snprintf(s, sizeof s, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) return ChildExtract(argv[2], argv[3]);
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: zip_bench ARCHIVE WORKDIR [RUNS]\n");
    return 2;
  }
  const std::string archive = argv[1];
  const std::string work = argv[2];
  const int runs = argc == 4 ? std::max(1, std::atoi(argv[3])) : 2;
  const std::string entry =
      std::getenv("QV_ZIP_BENCH_ENTRY") ? std::getenv("QV_ZIP_BENCH_ENTRY") : "corpus.dat";
  char self[4096];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0) Die("cannot find this program's file");
  self[selfLength] = '\0';

  std::vector<Tool> tools = {
      {"ExtractDownloadedArchive", {self, "--extract", archive, "{out}"}, true}};
  if (OnPath("unzip"))
    tools.push_back({"unzip", {"unzip", "-qq", "-o", archive, "-d", "{out}"}, false});
  if (OnPath("bsdtar"))
    tools.push_back({"bsdtar", {"bsdtar", "-xf", archive, "-C", "{out}"}, false});

  // What a child costs before it does anything: its figure includes what fork copied of this
  // process, so no figure below can be less than this one.
  const long floorKiB = Spawn({"/bin/true"}).peakKiB;

  long long size = 0;
  for (int r = 0; r < runs; ++r) {
    for (Tool& t : tools) {
      const std::string out = work + "/" + std::to_string(&t - tools.data());
      mkdir(out.c_str(), 0700);
      std::vector<std::string> cmd = t.command;
      for (std::string& a : cmd) {
        if (a == "{out}") a = out;
      }
      // Dirty pages of the previous run must not slow this one down.
      sync();
      const Run run = Spawn(cmd);
      const std::string file = out + "/" + entry;
      size = FileSize(file);
      const double flush = t.flushes ? 0.0 : Fsync(file);
      t.bestSeconds = std::min(t.bestSeconds, run.seconds);
      t.bestWithFsync = std::min(t.bestWithFsync, run.seconds + flush);
      t.peakKiB = std::max(t.peakKiB, run.peakKiB);
      unlink(file.c_str());
      rmdir(out.c_str());
    }
  }

  std::printf("build: %s (%s)\n", QV_BUILD_TYPE, QV_BUILD_FLAGS);
  std::printf("archive: %s, entry %s of %lld bytes (%.0f MiB); best of %d runs\n", archive.c_str(),
              entry.c_str(), size, static_cast<double>(size) / (1 << 20), runs);
  std::printf("child floor (what fork copies of the benchmark): %s\n\n", MiB(floorKiB).c_str());
  std::printf("%-26s %10s %12s %10s %12s\n", "extractor", "wall s", "+fsync s", "MiB/s",
              "peak RSS");
  for (const Tool& t : tools) {
    std::printf("%-26s %10.3f %12.3f %10.0f %12s\n", t.name.c_str(), t.bestSeconds, t.bestWithFsync,
                static_cast<double>(size) / (1 << 20) / t.bestWithFsync, MiB(t.peakKiB).c_str());
  }
  std::printf("\n");
  const Tool& ours = tools.front();
  for (std::size_t i = 1; i < tools.size(); ++i) {
    const Tool& peer = tools[i];
    std::printf("ours / %-8s time %.2f (against %s with fsync: %.2f), peak RSS %.2f\n",
                peer.name.c_str(), ours.bestSeconds / peer.bestSeconds, peer.name.c_str(),
                ours.bestSeconds / peer.bestWithFsync,
                static_cast<double>(ours.peakKiB) / static_cast<double>(peer.peakKiB));
  }
  std::printf("goal: our peak RSS under 64 MiB: %s (%s)\n",
              ours.peakKiB < 64 * 1024 ? "met" : "NOT met", MiB(ours.peakKiB).c_str());
  return 0;
}
