// Base64 of a door-image-sized block (64 KiB) through our functions and, as the baseline,
// through OpenSSL's block functions on the same data in the same run.

#include <utils/base64.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

// 65536 is not a multiple of 3, so the encoded text ends in padding: 21846 groups of four make
// 87384 characters.
constexpr unsigned int BLOCK = 64 * 1024;

const std::vector<unsigned char>& block()
{
    // Built once on first use, with a fixed seed, so every benchmark and run works on the same
    // bytes and the filling stays out of the timed loops.
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> bytes(BLOCK);
        std::mt19937 generator(42);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(generator());
        return bytes;
    }();
    return data;
}

const std::string& encodedBlock()
{
    // Encoded once, outside the timed loops, so the decode benchmarks time decoding alone.
    static const std::string text = utils::base64Encode(block().data(), BLOCK, false, true);
    return text;
}

void Base64Encode_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        std::string text = utils::base64Encode(block().data(), BLOCK, false, true);
        benchmark::DoNotOptimize(text);
    }
    // Every benchmark reports the raw block size, decoders included, so their byte rates compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
}

void Base64Encode_OpenSslBaseline(benchmark::State& state)
{
    // 65536 / 3 * 4 + 8 = 87388 bytes: room for the 87384 characters and the terminating zero
    // EVP_EncodeBlock writes.
    std::vector<unsigned char> out(BLOCK / 3 * 4 + 8);
    for (auto _ : state) {
        const int n = EVP_EncodeBlock(out.data(), block().data(), BLOCK);
        benchmark::DoNotOptimize(n);
        // Marks the buffer as used so the encoder's writes cannot be dropped.
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
}

void Base64Decode_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        std::string bytes = utils::base64Decode(encodedBlock(), false);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
}

void Base64Decode_OpenSslBaseline(benchmark::State& state)
{
    // The encoded length is more than the 3 bytes per 4 characters that decoding yields, so the
    // output fits.
    std::vector<unsigned char> out(encodedBlock().size());
    const auto* in = reinterpret_cast<const unsigned char*>(encodedBlock().data());
    const int length = static_cast<int>(encodedBlock().size());
    for (auto _ : state) {
        const int n = EVP_DecodeBlock(out.data(), in, length);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
}

} // namespace

BENCHMARK(Base64Encode_Ours);
BENCHMARK(Base64Encode_OpenSslBaseline);
BENCHMARK(Base64Decode_Ours);
BENCHMARK(Base64Decode_OpenSslBaseline);
// Medians of several runs, each side's runs mixed with its baseline's in a random order.
int main(int argc, char** argv)
{
    return bench_common::runInterleaved(argc, argv, 5);
}
