// Preview, execution (with its journal) and undo of 10,000 files, each beside the plain
// system loop that does the same bare work on the same files: listing with a metadata read
// for the preview, one rename per file for the execution and for the undo. Prints the ratios
// after the table (goal: the three phases together at most 2 times their loops).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "organizer/organizer.hpp"
#include "organizer/file_ops.hpp"
#include "ratio_reporter.hpp"

namespace fs = std::filesystem;
using namespace kel::organizer;

namespace {

constexpr int kFiles = 10'000;
// The extension is picked by i % 10, so each gets 1,000 files: file-13 becomes file-13.mp3.
constexpr const char* kExtensions[] = {"pdf", "png", "mp4", "mp3", "docx", "xlsx", "pptx", "zip", "cpp", "bin"};

// One folder of kFiles small files, made once for the whole run and removed at exit.
struct Corpus {
  fs::path base;
  fs::path root;
  // Taken from the organizer's own preview, so the plain rename loops move the same files to the
  // same places as the execution does.
  std::vector<std::pair<fs::path, fs::path>> moves;  // source, destination

  Corpus() {
    std::string pattern = (fs::temp_directory_path() / "kel-bench-organizer-XXXXXX").string();
    // mkdtemp replaces the X's inside `pattern` itself, which is why the string is not const and
    // is read again below.
    if (!::mkdtemp(pattern.data())) std::abort();
    base = fs::canonical(pattern);
    // The state directory is set beside root and not inside it, so whatever is written there adds
    // no entry to the folder being organized.
    root = base / "root";
    fs::create_directory(root);
    ::setenv("KELVANTO_STATE_DIR", (base / "state").c_str(), 1);
    for (int i = 0; i < kFiles; ++i) {
      const auto name = "file-" + std::to_string(i) + "." + kExtensions[i % std::size(kExtensions)];
      std::ofstream(root / name) << name;
    }
    OrganizerPlans plans;
    auto preview = plan_file_organization(root.string(), plans);
    // Unless every file is ready to move, the organizer and the rename loops would do different
    // amounts of work, so the run stops here.
    if (!preview || preview->plan.ready_count != kFiles) std::abort();
    for (const auto& item : preview->plan.items) moves.emplace_back(item.source, item.destination);
  }
  // A run leaves its category folders; they go between runs so that the root holds exactly
  // kFiles entries, the most a preview accepts.
  void make_folders() {
    // Many files share a category folder; creating one that already exists does nothing.
    for (const auto& [source, destination] : moves) fs::create_directories(destination.parent_path());
  }
  void remove_folders() {
    // fs::remove deletes only an empty folder and throws on a full one, so the files must be back
    // in root before this is called. Later files of the same category find the folder gone, which
    // is no error.
    for (const auto& [source, destination] : moves) fs::remove(destination.parent_path());
  }
  ~Corpus() {
    // With an error code remove_all reports failure without throwing, so no exception leaves the
    // destructor.
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
};

// All benchmarks share this one folder, so each has to leave the files at their sources for the
// next.
Corpus& corpus() {
  static Corpus c;
  return c;
}

// Makes a preview and stores it; skips the benchmark when that fails.
std::string preview_id(benchmark::State& state, OrganizerPlans& plans) {
  // The plan is kept in `plans` under the returned id, so execution must be given the same object.
  // An empty id tells the caller that the benchmark was already marked as skipped.
  auto preview = plan_file_organization(corpus().root.string(), plans);
  if (!preview) {
    state.SkipWithError(preview.error().c_str());
    return {};
  }
  return preview->plan_id;
}

void rename_all(bool forward) {
  for (const auto& [source, destination] : corpus().moves) {
    const auto& from = forward ? source : destination;
    const auto& to = forward ? destination : source;
    // A failed rename would leave the files split between both places and spoil every later
    // measurement, so the program aborts.
    if (std::rename(from.c_str(), to.c_str()) != 0) std::abort();
  }
}

// A preview moves no files, so iterations need no clean-up between them.
void BM_Plan(benchmark::State& state) {
  OrganizerPlans plans;
  for (auto _ : state) {
    benchmark::DoNotOptimize(preview_id(state, plans));
  }
}

void BM_ListAndStatLoop(benchmark::State& state) {
  for (auto _ : state) {
    DIR* dir = ::opendir(corpus().root.c_str());
    std::uint64_t bytes = 0;
    while (const dirent* entry = ::readdir(dir)) {
      struct stat st {};
      // Reads metadata relative to the open folder, without following links. The sum gives the
      // loop a result to keep.
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) bytes += st.st_size;
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(bytes);
  }
}

// Only the execution is timed. The preview before it, and the undo and folder removal after it,
// run with the clock paused.
void BM_Execute(benchmark::State& state) {
  OrganizerPlans plans;
  for (auto _ : state) {
    state.PauseTiming();
    auto plan_id = preview_id(state, plans);
    if (plan_id.empty()) break;
    state.ResumeTiming();
    auto journal = execute_file_organization(plan_id, plans, system_file_ops());
    state.PauseTiming();
    // The undo puts the files back, so the next preview again finds all of them; only then are the
    // folders empty enough to remove.
    if (!journal || !undo_file_organization(journal->journal_id, system_file_ops())) {
      state.SkipWithError(journal ? "undo failed" : journal.error().c_str());
      break;
    }
    corpus().remove_folders();
    state.ResumeTiming();
  }
}

// The reverse of BM_Execute: preview and execution run with the clock paused, and only the undo by
// journal id is timed.
void BM_Undo(benchmark::State& state) {
  OrganizerPlans plans;
  for (auto _ : state) {
    state.PauseTiming();
    auto plan_id = preview_id(state, plans);
    if (plan_id.empty()) break;
    auto journal = execute_file_organization(plan_id, plans, system_file_ops());
    if (!journal) {
      state.SkipWithError(journal.error().c_str());
      break;
    }
    state.ResumeTiming();
    auto undone = undo_file_organization(journal->journal_id, system_file_ops());
    state.PauseTiming();
    if (!undone) state.SkipWithError(undone.error().c_str());
    corpus().remove_folders();
    state.ResumeTiming();
  }
}

void BM_RenameLoopForward(benchmark::State& state) {
  // rename does not create folders, so they are made once before the loop and stay until it ends.
  corpus().make_folders();
  for (auto _ : state) {
    rename_all(true);
    state.PauseTiming();
    // Moves the files back off the clock, so each timed pass starts from the sources.
    rename_all(false);
    state.ResumeTiming();
  }
  corpus().remove_folders();
}

// Here the forward pass is off the clock and the way back is timed, to set against BM_Undo.
void BM_RenameLoopBack(benchmark::State& state) {
  corpus().make_folders();
  for (auto _ : state) {
    state.PauseTiming();
    rename_all(true);
    state.ResumeTiming();
    rename_all(false);
  }
  corpus().remove_folders();
}

}  // namespace

// Ten iterations, three times over; the reporter keeps the median of the three under the plain
// function name, which main uses to look it up.
BENCHMARK(BM_Plan)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ListAndStatLoop)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Execute)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_RenameLoopForward)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Undo)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_RenameLoopBack)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plan = reporter.time("BM_Plan"), list = reporter.time("BM_ListAndStatLoop");
  const double execute = reporter.time("BM_Execute"), forward = reporter.time("BM_RenameLoopForward");
  const double undo = reporter.time("BM_Undo"), back = reporter.time("BM_RenameLoopBack");
  std::printf("\nOrganizer over the plain loops (goal: all three phases at most 2.00):\n");
  // A benchmark left out by a filter has time 0, so each ratio is printed only when its divisor is
  // above 0.
  if (list > 0) std::printf("  plan/list+stat      %.3f\n", plan / list);
  if (forward > 0) std::printf("  execute/renames     %.3f\n", execute / forward);
  if (back > 0) std::printf("  undo/renames        %.3f\n", undo / back);
  // This divides the sums and does not average the three ratios, so long phases weigh more: 30 +
  // 200 + 170 ms over 20 + 100 + 80 ms gives 2.000.
  if (list + forward + back > 0 && plan > 0 && execute > 0 && undo > 0)
    std::printf("  all three phases    %.3f\n", (plan + execute + undo) / (list + forward + back));
  benchmark::Shutdown();
  return 0;
}
