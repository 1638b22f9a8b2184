#pragma once

class QThreadPool;

// The application's own threads for long work: decoding photos, hashing,
// reading whole files. Qt keeps using the global pool for its own short
// jobs, and its smooth image scaler waits for them on the GUI thread, so
// long jobs there would stall painting for as long as they run.
namespace WorkPool {

// As many threads as the machine has cores; created on first use.
QThreadPool *instance();

} // namespace WorkPool
