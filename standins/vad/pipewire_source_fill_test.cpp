#include "pipewire_source_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
};

struct Outcome {
  uint64_t underruns = 0;
  uint64_t trims = 0;
  // Frames the sink had taken in when the source read, minus the index of
  // the first frame it handed out: the path's latency, per cycle read whole.
  std::vector<uint64_t> lags;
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
      if (step.silence == 0 && step.read == quantum) outcome.lags.push_back(sink_at_cycle_start - read_pos);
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

TEST(SourceFill, AChangeOfQuantumAddsNoMargin) {
  const Outcome o = Simulate(Path{256, 256, {true, false}, {}, {}}, 300, 2048, 150);
  EXPECT_EQ(o.underruns, 1u);
  EXPECT_EQ(o.margin, 0u);
  EXPECT_EQ(o.lags.back(), 2048u);
}

}  // namespace
}  // namespace vad
