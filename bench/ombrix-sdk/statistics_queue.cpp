// The statistics queue's append-and-persist cost: recording N events from an empty queue, each
// append storing the whole queue in the standard defaults store (per_event: the mean time one
// recorded event took, printed with its unit).
#include "ombrix-sdk/OmbrixLogger.h"
#include "ombrix-sdk/OmbrixStatistics.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Sandbox.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using ombrix::OmbrixStatistics;

/// A data root of its own for the run, removed at the end.
struct TemporaryRoot {
  TemporaryRoot() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ombrix-statistics-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      std::abort();
    path = pattern;
    platform::Sandbox::setDataRoot(path / "data");
    platform::UserDefaults::resetForTesting();
  }
  ~TemporaryRoot() {
    platform::UserDefaults::resetForTesting();
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

void appendAndPersist(benchmark::State& state) {
  TemporaryRoot root;
  ombrix::OmbrixLogger::setIsConsoleEnabled(false);
  const auto count = state.range(0);
  std::vector<ombrix::OmbrixNotificationData> notifications;
  for (std::int64_t i = 0; i < count; ++i)
    notifications.emplace_back(platform::Dictionary{{"dedup_key", "key-" + std::to_string(i)},
                                                    {"push_log_id", 1000000 + i}});
  for (auto _ : state) {
    state.PauseTiming();
    platform::UserDefaults::standard().remove(OmbrixStatistics::pendingStatisticsKey);
    platform::UserDefaults::standard().synchronize();
    auto statistics = OmbrixStatistics::make();
    state.ResumeTiming();
    for (const auto& notification : notifications)
      statistics->recordNotificationClick(notification, {});
    state.PauseTiming();
    statistics.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["per_event"] = benchmark::Counter(
      static_cast<double>(state.iterations() * count),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

BENCHMARK(appendAndPersist)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(appendAndPersist)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
