// What the JPEG conversion's tests and benchmark set: how many threads it uses.
#pragma once

namespace ombrant::detail {

// The number of threads that decode, transform and encode bands; 0 means one per core
// that this process may use. The JPEG is the same whatever the number.
extern unsigned jpeg_conversion_threads;
// When set, starting a worker fails as it does where the system has no thread to give:
// the conversion then makes every band on the calling thread.
extern bool jpeg_worker_start_fails;

} // namespace ombrant::detail
