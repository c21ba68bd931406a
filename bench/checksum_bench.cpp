// Throughput of the two file checksums of the version check, FileByteSum and FileCRC32,
// against the peer that bounds them: a plain read() of the same file in the same block size,
// touching the data. All three run in one process on one file, which a warm-up read puts in
// the page cache, so the figures compare computation, not the disk. Each is measured several
// times and the best run counts. Prints figures and asserts nothing.
//
// Cycles per byte of FileCRC32 are given twice: in time-stamp-counter ticks, which run at the
// processor's nominal clock whatever its real speed, and in core cycles, from the core clock
// measured here with a chain of dependent additions (one cycle each).
#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define QV_HAVE_TSC 1
#endif

#include "engine/QVVersion.h"

#ifndef QV_BUILD_TYPE
#define QV_BUILD_TYPE "unknown"
#endif
#ifndef QV_BUILD_FLAGS
#define QV_BUILD_FLAGS ""
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The peer: the same blocks into a buffer, one 8-byte word of every 64-byte line read, so the
// copy out of the page cache is all the work there is.
uint64_t PlainRead(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    std::exit(1);
  }
  const auto buffer = std::make_unique<unsigned char[]>(kQVChecksumBlockSize);
  uint64_t sink = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer.get(), kQVChecksumBlockSize);
    if (got < 0) {
      std::perror("read");
      std::exit(1);
    }
    if (got == 0) break;
    for (ssize_t i = 0; i + 8 <= got; i += 64) {
      uint64_t word;
      __builtin_memcpy(&word, buffer.get() + i, 8);
      sink ^= word;
    }
  }
  close(fd);
  return sink;
}

struct Best {
  double seconds = 1e300;
  uint64_t ticks = 0;
};

template <typename F>
void Measure(Best& best, uint64_t& sink, F&& f) {
#ifdef QV_HAVE_TSC
  const uint64_t t0 = __rdtsc();
#endif
  const auto c0 = Clock::now();
  sink ^= static_cast<uint64_t>(f());
  const double s = Seconds(Clock::now() - c0);
#ifdef QV_HAVE_TSC
  const uint64_t ticks = __rdtsc() - t0;
#else
  const uint64_t ticks = 0;
#endif
  if (s < best.seconds) best = {s, ticks};
}

// Core clock in GHz: a chain of dependent additions retires one per cycle.
double CoreClockGHz() {
#if defined(__x86_64__)
  const uint64_t n = 1'000'000'000;
  uint64_t x = 0;
  const auto c0 = Clock::now();
  for (uint64_t i = 0; i < n; i += 10) {
    asm volatile(
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
        : "+r"(x));
  }
  return double(n) / Seconds(Clock::now() - c0) / 1e9;
#else
  return 0;
#endif
}

// Time-stamp-counter rate in GHz over a quarter of a second.
double TscGHz() {
#ifdef QV_HAVE_TSC
  const auto c0 = Clock::now();
  const uint64_t t0 = __rdtsc();
  while (Seconds(Clock::now() - c0) < 0.25) {
  }
  const uint64_t t1 = __rdtsc();
  return double(t1 - t0) / Seconds(Clock::now() - c0) / 1e9;
#else
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const QString qpath = QString::fromLocal8Bit(path);

  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  const double bytes = double(lseek(fd, 0, SEEK_END));
  close(fd);

  uint64_t sink = PlainRead(path);  // warm-up: into the page cache
  Best plain, sum, crc;
  for (int r = 0; r < runs; ++r) {
    Measure(plain, sink, [&] { return PlainRead(path); });
    Measure(sum, sink, [&] { return FileByteSum(qpath); });
    Measure(crc, sink, [&] { return FileCRC32(qpath); });
  }
  const double core = CoreClockGHz();
  const double tsc = TscGHz();

  const auto gbs = [&](const Best& b) { return bytes / b.seconds / 1e9; };
  std::printf(
      "checksum_bench: build %s (%s), file %.0f MiB in the page cache, block %lld KiB, "
      "best of %d runs\n",
      QV_BUILD_TYPE, QV_BUILD_FLAGS, bytes / (1 << 20),
      static_cast<long long>(kQVChecksumBlockSize / 1024), runs);
  std::printf("  %-12s %8.2f GB/s  %7.3f s\n", "plain read", gbs(plain), plain.seconds);
  std::printf("  %-12s %8.2f GB/s  %7.3f s  %.2f x plain read\n", "FileByteSum", gbs(sum),
              sum.seconds, gbs(sum) / gbs(plain));
  std::printf("  %-12s %8.2f GB/s  %7.3f s  %.3f x plain read\n", "FileCRC32", gbs(crc),
              crc.seconds, gbs(crc) / gbs(plain));
  if (tsc > 0) {
    std::printf(
        "  FileCRC32 cycles per byte: %.2f TSC ticks (nominal clock %.2f GHz), "
        "%.2f core cycles (core clock measured at %.2f GHz)\n",
        double(crc.ticks) / bytes, tsc, crc.seconds * core * 1e9 / bytes, core);
  } else {
    std::printf("  FileCRC32 cycles per byte: no cycle counter on this processor\n");
  }
  std::printf("  (sink %llx)\n", static_cast<unsigned long long>(sink));
  return 0;
}
