// The floor of one device's work per block, as the capacity benchmark
// compares the service with it: the processing library's block (convert in,
// process, convert out) over in-memory buffers, plus the device channel's
// write and read of one block through the driver host (free-running, the
// caller's side only, as the service pays it). Both are measured as
// processor time of this process, which runs nothing else meanwhile.
//
//   bench_device_floor [blocks]
// Prints "FLOOR dsp_us=X channel_us=Y total_us=Z" per block as its last line.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device_session.h"
#include "devices/driver.h"
#include "platform/paths.h"
#include "processing/dyn_loader.h"

namespace {

// Processor microseconds per call of `step`, run `count` times.
template <typename F>
double CpuMicroseconds(int count, F&& step) {
  const std::clock_t start = std::clock();
  for (int i = 0; i < count; ++i) step(i);
  return 1e6 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / count;
}

}  // namespace

int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::atoi(argv[1]) : 200000;
  if (blocks <= 0) {
    std::fprintf(stderr, "usage: bench_device_floor [blocks]\n");
    return 2;
  }
  bench::DeviceSession session;  // also points this process at a fresh root
  std::string error;
  if (!session.Start(&error)) {
    std::fprintf(stderr, "device-floor: %s\n", error.c_str());
    return 1;
  }

  norvex::helper::CDynLoader library;
  if (!library.LoadProcessingLibrary(L"norvex.arvix.so")) {
    std::fprintf(stderr, "device-floor: norvex.arvix.so can not be loaded\n");
    return 1;
  }
  // The same settings as the service's devices in the capacity run: gain,
  // limiter and meters on.
  const auto folder = std::filesystem::temp_directory_path() / ("arvix-floor-" + std::to_string(std::rand()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "state.json") << R"({"gain":-6.0,"operate":true,"limiter":true,"limit":-1.0})";
  const int32_t frames = library.GetChunkSizeInFrames()();
  const int32_t samples = 2 * frames;
  NvxParameters parameters = library.NewParameters()();
  NvxInstance instance = library.InitProcess3() != nullptr
                             ? library.InitProcess3()(folder.c_str(), parameters, frames)
                             : library.InitProcess2()(folder.c_str(), parameters);
  if (instance == nullptr) {
    std::fprintf(stderr, "device-floor: no library instance\n");
    return 1;
  }
  std::vector<int32_t> block(static_cast<size_t>(samples));
  for (int32_t i = 0; i < samples; ++i) {
    block[static_cast<size_t>(i)] = static_cast<int32_t>(0.5 * 2147483647.0 * std::sin(i * 0.0654));
  }
  float* in = library.GetBufferIn()(instance);
  float* out = library.GetBufferOut()(instance);
  const double dsp_us = CpuMicroseconds(blocks, [&](int) {
    library.AudioConvertFrom()(block.data(), in, samples, 5);
    library.ProcessAudio()(instance, library.GetBufferIn()(instance), library.GetBufferOut()(instance));
    library.AudioConvertTo()(out, block.data(), samples, 5);
  });
  library.ExitProcess()(instance);
  library.FreeParameters()(parameters);
  std::filesystem::remove_all(folder);

  norvex::CDriver driver;
  if (!driver.Open(session.Link())) {
    std::fprintf(stderr, "device-floor: cannot open the device (error %u)\n", driver.LastOpenError());
    return 1;
  }
  const uint32_t bytes = static_cast<uint32_t>(samples) * 4;
  bool failed = false;
  const int cycles = blocks / 4 > 1000 ? blocks / 4 : 1000;
  const double channel_us = CpuMicroseconds(cycles, [&](int) {
    failed |= !driver.Transfer(true, block.data(), bytes);
    failed |= !driver.Transfer(false, block.data(), bytes);
  });
  if (failed) {
    std::fprintf(stderr, "device-floor: a transfer failed\n");
    return 1;
  }
  std::printf("block of %d frames: processing %.2f us, channel round trip %.2f us of processor time\n", frames,
              dsp_us, channel_us);
  std::printf("FLOOR dsp_us=%.3f channel_us=%.3f total_us=%.3f\n", dsp_us, channel_us, dsp_us + channel_us);
  return 0;
}
