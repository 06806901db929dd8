#pragma once
// Test support: counts every operator new of the test process per thread,
// the processing library's included (the executable's replacement
// operators take precedence over the C++ library's for every module).
namespace dsp_test {
long Allocations() noexcept;
}
