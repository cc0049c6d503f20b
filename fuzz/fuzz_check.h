// The one check the fuzz targets use: a broken invariant is a crash, which
// the fuzzer keeps as a finding and the corpus replay reports as a failure.
#ifndef QUEVIS_FUZZ_FUZZ_CHECK_H_
#define QUEVIS_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

namespace quevis {

inline void Require(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::abort();
}

}  // namespace quevis

#endif  // QUEVIS_FUZZ_FUZZ_CHECK_H_
