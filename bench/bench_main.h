#pragma once

// The end of every benchmark's main() that needs no options of its own:
// the Qt application the code under test wants, quiet logging, then Google
// Benchmark over the arguments (argv[0] first).

#include "platform/logging.h"

#include <benchmark/benchmark.h>

namespace BenchMain {

template<typename Application>
int run(int argc, char **argv)
{
    Application app(argc, argv);
    // Keep the application's log lines and banners out of the benchmark table.
    Logging::install([](const QString &) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace BenchMain
