#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace scrivlet::test {

using FuzzTarget = int (*)(const std::uint8_t* data, std::size_t size);

// Runs a fuzz target over every seed of fuzz/corpus/<folder> in the ordinary
// sanitizer build. A target traps when a reader breaks one of its promises,
// so every seed, and every input a fuzzer once found, keeps holding without
// clang or libFuzzer. Fails when the folder holds no seed or a non-empty seed
// is one the target declines.
void replayFuzzSeeds(const QString& folder, FuzzTarget target);

} // namespace scrivlet::test
