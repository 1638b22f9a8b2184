#pragma once

#include <QtGlobal>

// A small deterministic generator (SplitMix64): the sandbox's data must be
// the same for the same seed on every machine and Qt version.
class SandboxRandom
{
public:
    explicit SandboxRandom(quint64 seed)
        : _state(seed)
    {
    }
    SandboxRandom(quint64 seed, quint64 stream)
        : _state(seed * 0x9E3779B97F4A7C15ULL ^ (stream + 0x632BE59BD9B4E019ULL))
    {
        next();
    }

    quint64 next()
    {
        quint64 z = (_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. bound-1
    int below(int bound) { return bound <= 0 ? 0 : static_cast<int>(next() % static_cast<quint64>(bound)); }
    int between(int low, int high) { return low + below(high - low + 1); }
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double between(double low, double high) { return low + (high - low) * unit(); }
    bool chance(int percent) { return below(100) < percent; }

private:
    quint64 _state;
};
