#include "pipewire_source_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vad {
namespace {

// A model of the path: each cycle the sink takes in a quantum, the device
// answers every whole block it has, and the service writes each block back
// (in the same cycle, after the sink, unless the cycle is listed as late:
// then the write comes after the next cycle's source). The source runs
// before or after the sink as `source_first` says, cycle by cycle. The
// graph's clock advances by a quantum each cycle; a node that does not run
// in a cycle sees the jump the next time it runs, and the sink counts it.
struct Path {
  size_t quantum;
  size_t block;
  std::vector<bool> source_first;  // repeated over the cycles
  std::set<int> late_cycles;       // cycles whose write comes a cycle late
  std::set<int> missed_cycles;     // cycles in which the sink is not run (it runs twice in the next)
  std::set<int> sink_lost = {};    // cycles in which the sink is not run and their audio is lost
  std::set<int> source_missed = {};  // cycles in which the source is not run
  std::map<int, size_t> quanta = {};  // the quantum from these cycles on
};

struct Outcome {
  uint64_t underruns = 0;
  uint64_t trims = 0;
  // Frames the sink had taken in when the source read, minus the index of
  // the first frame it handed out: the path's latency, per cycle read whole.
  std::vector<uint64_t> lags;
  std::map<int, uint64_t> lag_by_cycle;  // the same, by cycle
  std::set<int> trimmed_cycles, underrun_cycles;
  size_t margin = 0;
};

Outcome Simulate(const Path& path, int cycles, size_t new_quantum_at = 0, int change_cycle = -1,
                 size_t margin = 0) {
  Outcome outcome;
  SourceFill fill(margin);
  size_t quantum = path.quantum;
  uint64_t position = 0;      // the graph's clock
  uint64_t sink_total = 0;    // frames taken in by the sink
  uint64_t answered = 0;      // frames the device answered (in whole blocks)
  uint64_t written = 0;       // frames written back to the queue
  uint64_t read_pos = 0;      // index of the next frame in the queue
  uint64_t pending_late = 0;  // a late write, written after the next source
  uint64_t sink_gaps = 0;
  int sink_last_ran = -1;
  for (int c = 0; c < cycles; ++c) {
    if (c == change_cycle) quantum = new_quantum_at;
    if (const auto q = path.quanta.find(c); q != path.quanta.end()) quantum = q->second;
    uint64_t written_at_sink = written;
    bool sink_ran = false;
    uint64_t sink_at_cycle_start = sink_total;
    const auto run_sink = [&] {
      if (path.missed_cycles.count(c) || path.sink_lost.count(c)) return;
      if (sink_last_ran >= 0 && sink_last_ran != c - 1) ++sink_gaps;
      sink_last_ran = c;
      written_at_sink = written;
      sink_ran = true;
      const int runs = path.missed_cycles.count(c - 1) ? 2 : 1;
      for (int r = 0; r < runs; ++r) sink_total += quantum;
      uint64_t fresh = 0;
      while (sink_total - answered >= path.block) {
        answered += path.block;
        fresh += path.block;
      }
      if (path.late_cycles.count(c)) {
        pending_late += fresh;
      } else {
        written += fresh;
      }
    };
    const auto run_source = [&] {
      if (path.source_missed.count(c)) return;
      SourceFill::Cycle cycle;
      cycle.queued = written - read_pos;
      cycle.this_cycle = sink_ran ? written - written_at_sink : 0;
      cycle.frames = quantum;
      cycle.block = path.block;
      cycle.position = position;
      cycle.sink_gaps = sink_gaps;
      cycle.sink_frames = sink_at_cycle_start;
      const SourceFill::Step step = fill.Next(cycle);
      read_pos += step.discard;
      if (step.silence == 0 && step.read == quantum) {
        outcome.lags.push_back(sink_at_cycle_start - read_pos);
        outcome.lag_by_cycle[c] = outcome.lags.back();
      }
      if (step.trimmed) outcome.trimmed_cycles.insert(c);
      if (step.underrun) outcome.underrun_cycles.insert(c);
      read_pos += step.read;
      outcome.underruns += step.underrun;
      outcome.trims += step.trimmed;
    };
    const uint64_t late_from_before = pending_late;
    pending_late = 0;
    if (path.source_first[c % path.source_first.size()]) {
      run_source();
      run_sink();
    } else {
      run_sink();
      run_source();
    }
    written += late_from_before;
    position += quantum;
  }
  outcome.margin = fill.Margin();
  return outcome;
}

TEST(SourceFill, HandsOutTheLastCycleWhateverTheNodesOrder) {
  struct Case {
    size_t quantum, block;
    std::vector<bool> source_first;
    uint64_t lag;
  };
  const std::vector<bool> alternating{true, false, false, true, true, true, false};
  for (const Case& c : {Case{256, 256, {true}, 256}, Case{256, 256, {false}, 256}, Case{256, 256, alternating, 256},
                        Case{64, 256, alternating, 256}, Case{128, 256, {false}, 256},
                        Case{1024, 256, alternating, 1024}, Case{2048, 256, {false}, 2048}}) {
    SCOPED_TRACE("quantum " + std::to_string(c.quantum) + ", block " + std::to_string(c.block));
    const Outcome o = Simulate(Path{c.quantum, c.block, c.source_first, {}, {}}, 400);
    EXPECT_EQ(o.underruns, 0u);
    EXPECT_EQ(o.trims, 0u);
    ASSERT_GT(o.lags.size(), 380u);
    EXPECT_EQ(std::set<uint64_t>(o.lags.begin(), o.lags.end()), std::set<uint64_t>{c.lag});
  }
}

TEST(SourceFill, AMarginFromTheStartIsKeptWholeAndSparesTheLateWriter) {
  std::set<int> late;
  for (int c = 100; c < 400; c += 7) late.insert(c);
  struct Case {
    size_t quantum;
    std::set<int> late;
  };
  for (const Case& c : {Case{256, {}}, Case{256, late}, Case{64, {}}, Case{2048, {}}}) {
    SCOPED_TRACE("quantum " + std::to_string(c.quantum) + (c.late.empty() ? "" : ", late writer"));
    const Outcome o = Simulate(Path{c.quantum, 256, {true, false, false}, c.late, {}}, 400, 0, -1, 256);
    EXPECT_EQ(o.underruns, 0u);
    EXPECT_EQ(o.margin, 256u);
    ASSERT_FALSE(o.lags.empty());
    EXPECT_EQ(std::set<uint64_t>(o.lags.begin(), o.lags.end()), std::set<uint64_t>{std::max<uint64_t>(c.quantum, 256) + 256});
  }
}

TEST(SourceFill, AWriterLateByACycleCostsOneUnderrunThenAQuantumOfLatency) {
  std::set<int> late;
  for (int c = 100; c < 400; c += 7) late.insert(c);
  const Outcome o = Simulate(Path{256, 256, {true, false}, late, {}}, 400);
  EXPECT_EQ(o.underruns, 1u);
  EXPECT_EQ(o.margin, 256u);
  EXPECT_EQ(o.lags.back(), 512u);
}

TEST(SourceFill, ASinkThatMissesACycleAndCatchesUpIsCutBack) {
  // The sink's upstream misses a cycle: the source runs short once; the
  // sink then takes two quanta in one cycle, and what that leaves beyond
  // the fill is cut.
  const Outcome o = Simulate(Path{256, 256, {true}, {}, {100, 101, 102}}, 300);
  EXPECT_GE(o.underruns, 1u);
  EXPECT_LE(o.lags.back(), 256u + o.margin);
}

TEST(SourceFill, AfterAHiccupTheLatencyReturnsToItsTargetAtTheHiccupOnly) {
  // One side of the path skips cycle 100 (or both do), amid late writes of
  // the service that the reserve absorbs: what the hiccup did to the fill
  // is undone in the broken cycle (a cut when the source fell behind, a
  // cycle of silence when the sink's audio was lost), and the latency before
  // and after is the same, at quanta below, at and above the block.
  std::set<int> late;
  for (int c = 30; c < 400; c += 7) late.insert(c);
  struct Case {
    const char* what;
    size_t quantum;
    std::set<int> sink_lost, source_missed;
    uint64_t underruns, trims;
  };
  for (const Case& c : {Case{"the source misses a cycle", 256, {}, {100}, 0, 1},
                        Case{"the source misses two cycles", 256, {}, {100, 101}, 0, 1},
                        Case{"the sink loses a cycle", 256, {100}, {}, 1, 0},
                        Case{"both miss the same cycle", 256, {100}, {100}, 0, 0},
                        Case{"the source misses a cycle", 64, {}, {100}, 0, 1},
                        Case{"the sink loses a cycle", 1024, {100}, {}, 1, 0}}) {
    for (const std::vector<bool>& order : {std::vector<bool>{true}, std::vector<bool>{false},
                                           std::vector<bool>{true, false, false}}) {
      SCOPED_TRACE(std::string(c.what) + ", quantum " + std::to_string(c.quantum) + ", source first " +
                   std::to_string(order.size()));
      // A write late by a quantum larger than the reserve is an underrun
      // of its own; the late writes go with the quanta the reserve covers.
      const std::set<int> late_writes = c.quantum <= 256 ? late : std::set<int>{};
      Path path{c.quantum, 256, order, late_writes, {}, c.sink_lost, c.source_missed};
      const Outcome o = Simulate(path, 400, 0, -1, 256);
      EXPECT_EQ(o.underruns, c.underruns);
      EXPECT_EQ(o.trims, c.trims);
      EXPECT_EQ(o.margin, 256u);
      const Outcome clean = Simulate(Path{c.quantum, 256, order, late_writes, {}}, 400, 0, -1, 256);
      ASSERT_GT(o.lags.size(), 300u);
      EXPECT_EQ(o.lags.back(), clean.lags.back());
      EXPECT_EQ(std::set<uint64_t>(o.lags.end() - 250, o.lags.end()), std::set<uint64_t>{clean.lags.back()});
    }
  }
}

TEST(SourceFill, AHiccupAfterACutOrAmidOwedSilenceRestoresTheLatencyOfThePathAsItIsNow) {
  // The target is the latency of the path as it is now: a quantum that
  // shrinks leaves a fill that is cut back, and that cut sets the target;
  // silence still due for the sink's lost audio is no longer due once the
  // source has fallen behind by more.
  std::set<int> source_missed;
  for (int c = 105; c <= 110; ++c) source_missed.insert(c);
  struct Case {
    const char* what;
    Path path;
  };
  for (const Case& c :
       {Case{"the quantum drops from 2048 to 64, then the source misses a cycle",
             Path{2048, 256, {true}, {}, {}, {}, {250}, {{150, 64}}}},
        Case{"the quantum drops from 1024 to 128, then the source misses a cycle",
             Path{1024, 256, {false}, {}, {}, {}, {250}, {{150, 128}}}},
        Case{"the sink loses four cycles, the source then misses six",
             Path{64, 256, {false}, {}, {}, {100, 101, 102, 103}, source_missed}}}) {
    SCOPED_TRACE(c.what);
    const Outcome o = Simulate(c.path, 400, 0, -1, 256);
    EXPECT_LE(o.underruns, 1u);
    ASSERT_GT(o.lags.size(), 300u);
    EXPECT_EQ(std::set<uint64_t>(o.lags.end() - 100, o.lags.end()), std::set<uint64_t>{512});
  }
}

TEST(SourceFill, LongRunsWithRepeatedHiccupsAndQuantumChangesStayBoundedAndPassQuietStretchesWhole) {
  // Stretches of trouble (lost and skipped cycles of either side, a sink
  // that catches up, late writes, quantum changes between 64 and 2048)
  // alternate with quiet stretches: in each quiet stretch the audio passes
  // whole at one latency, at most twice the fill's target and a block
  // (whatever the trouble before left in flight), however long the run.
  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const size_t quanta[] = {64, 128, 256, 512, 1024, 2048};
    constexpr int kStretch = 300;
    constexpr int kStretches = 200;
    Path path{256, 256, {true, false, false}, {}, {}};
    std::vector<size_t> quiet_quantum;
    for (int s = 0; s < kStretches; ++s) {
      const int start = 2 * s * kStretch;
      const size_t quantum = quanta[random() % 6];
      path.quanta[start] = quantum;
      for (int c = start + 20; c < start + kStretch; ++c) {
        switch (random() % 12) {
          case 0: path.sink_lost.insert(c); break;
          case 1: path.source_missed.insert(c); break;
          case 2: if (!path.missed_cycles.count(c - 1)) path.missed_cycles.insert(c); break;
          case 3: path.late_cycles.insert(c); break;
          default: break;
        }
      }
      quiet_quantum.push_back(quantum);
    }
    const Outcome o = Simulate(path, 2 * kStretches * kStretch, 0, -1, 256);
    for (int s = 0; s < kStretches; ++s) {
      const int quiet = (2 * s + 1) * kStretch + 20, end = (2 * s + 2) * kStretch - 1;
      const auto first = o.lag_by_cycle.lower_bound(quiet);
      const auto last = o.lag_by_cycle.upper_bound(end);
      std::set<uint64_t> lags;
      for (auto it = first; it != last; ++it) lags.insert(it->second);
      SCOPED_TRACE("quiet stretch " + std::to_string(s) + ", quantum " + std::to_string(quiet_quantum[s]));
      const auto in_quiet = [&](const std::set<int>& cycles) {
        const auto it = cycles.lower_bound(quiet);
        return it != cycles.end() && *it <= end;
      };
      EXPECT_FALSE(in_quiet(o.trimmed_cycles));
      EXPECT_FALSE(in_quiet(o.underrun_cycles));
      ASSERT_EQ(lags.size(), 1u);
      EXPECT_LE(*lags.begin(), 2 * (std::max<uint64_t>(quiet_quantum[s], 256) + 256) + 256);
    }
  }
}

TEST(SourceFill, ANewSourceOnADeviceThatRanBeforeKeepsItsReserve) {
  // The sink's count goes on across a sound server's restart while the new
  // source's starts at nothing: the source keeps its target fill from its
  // start, with no underrun.
  SourceFill fill(256);
  const uint64_t before = 48000 * 600;  // ten minutes handed over before
  size_t queued = 0, underruns = 0, lows = 0;
  for (uint64_t c = 0; c < 300; ++c) {
    queued += 256;  // the device answers each cycle's block
    SourceFill::Cycle cycle;
    cycle.queued = queued;
    cycle.frames = 256;
    cycle.block = 256;
    cycle.position = c * 256;
    cycle.sink_frames = before + c * 256;
    const SourceFill::Step step = fill.Next(cycle);
    queued -= step.discard + step.read;
    underruns += step.underrun;
    if (fill.Primed() && queued < 256) ++lows;
  }
  EXPECT_EQ(underruns, 0u);
  EXPECT_EQ(lows, 0u);
}

TEST(SourceFill, OnlyASkipOfHalfACycleOrMoreIsAMissedCycle) {
  struct Case {
    uint64_t last, frames, position;
    bool skipped;
  };
  constexpr uint64_t kEnd = ~uint64_t{0};
  for (const Case& c : {Case{0, 256, 256, false}, Case{1000, 278, 1279, false}, Case{1000, 279, 1278, false},
                        Case{0, 256, 512, true}, Case{0, 256, 384, true}, Case{512, 256, 512, true},
                        Case{512, 256, 0, true}, Case{kEnd - 100, 256, 155, false}, Case{kEnd - 100, 256, 411, true}}) {
    SCOPED_TRACE(std::to_string(c.last) + " + " + std::to_string(c.frames) + " -> " + std::to_string(c.position));
    EXPECT_EQ(CycleSkipped(c.last, c.frames, c.position), c.skipped);
  }
}

TEST(SourceFill, AGraphAtAnotherRateIsNoHiccup) {
  // The graph runs 256-frame cycles at 44.1 kHz: in the nodes' frames
  // (48 kHz) its clock moves by 278 or 279 frames a cycle, and the sink and
  // the source, each behind a resampler of its own, take in and hand out
  // 278 or 279 frames a cycle, not in step with each other or the clock.
  // The service writes back what the sink took in the same cycle.
  const auto frames_by = [](uint64_t cycles, uint64_t phase) { return (cycles * 256 * 48000 + phase) / 44100; };
  SourceFill fill(256);
  uint64_t sink_total = 0, queued = 0, underruns = 0, trims = 0, silence = 0;
  for (uint64_t c = 0; c < 20000; ++c) {
    SourceFill::Cycle cycle;
    cycle.frames = frames_by(c + 1, 30000) - frames_by(c, 30000);
    cycle.block = 256;
    cycle.queued = queued;
    cycle.position = frames_by(c, 0);
    cycle.sink_frames = sink_total;
    const SourceFill::Step step = fill.Next(cycle);
    queued -= step.discard + step.read;
    underruns += step.underrun;
    trims += step.trimmed;
    silence += step.silence;
    const uint64_t taken = frames_by(c + 1, 10000) - frames_by(c, 10000);
    sink_total += taken;
    queued += taken;
  }
  EXPECT_EQ(underruns, 0u);
  EXPECT_EQ(trims, 0u);
  EXPECT_EQ(silence, 0u);
  EXPECT_TRUE(fill.Primed());
}

TEST(SourceFill, AChangeOfQuantumAddsNoMargin) {
  const Outcome o = Simulate(Path{256, 256, {true, false}, {}, {}}, 300, 2048, 150);
  EXPECT_EQ(o.underruns, 1u);
  EXPECT_EQ(o.margin, 0u);
  EXPECT_EQ(o.lags.back(), 2048u);
}

}  // namespace
}  // namespace vad
