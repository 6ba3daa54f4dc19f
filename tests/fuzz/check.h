// FUZZ_CHECK: the invariant check of the fuzz targets. A violated
// invariant prints its condition and place on standard error and aborts,
// which libFuzzer reports as a crash together with the input, and which
// ends a replay of the seed corpus with a failure.
//
// Every target defines LLVMFuzzerTestOneInput over one input of any bytes;
// it keeps no state from one input to the next, except what it builds once
// (a scratch folder) and reuses.
#ifndef TALVENNA_TESTS_FUZZ_CHECK_H_
#define TALVENNA_TESTS_FUZZ_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                \
  do {                                                                       \
    if (!(condition)) {                                                      \
      fprintf(stderr, "%s:%d: invariant violated: %s\n", __FILE__, __LINE__, \
              #condition);                                                   \
      abort();                                                               \
    }                                                                        \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#endif  // TALVENNA_TESTS_FUZZ_CHECK_H_
