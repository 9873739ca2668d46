// Finishing a 150 MB image over a link that is cut after every 30 MB of a response, against the
// same link uncut (the baseline), in the same repetition: the engine's download with the real curl
// from the sandbox's loopback HTTPS server, into a fresh cache each time. Reported: the bytes the
// server sent per byte of the image (goal: at most 1.05 for the cut link, where a download that
// starts again from zero on every cut would never finish) and the wall time of each, with their
// ratio taken pair by pair.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Extremes.h"
#include "SandboxServer.h"
#include "ScratchFolder.h"
#include "TestCertificateAuthority.h"
#include "base/Hashing.h"
#include "installer/InstallerCore.h"

namespace {

namespace fs = std::filesystem;
using namespace orvek;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kImageSize = 150'000'000;
constexpr std::size_t kCutEvery = 30'000'000;
constexpr const char* kName = "OpenCode-2.1.4-arm64.dmg";

// Bytes with nothing for a compressor to find, written once for the whole run.
void writeImage(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 generator(20261213);
    std::vector<std::uint64_t> words(1 << 17);
    for (std::uint64_t written = 0; written < kImageSize;) {
        for (auto& word : words)
            word = generator();
        const auto bytes = std::min<std::uint64_t>(kImageSize - written, words.size() * 8);
        out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(bytes));
        written += bytes;
    }
    if (!out.flush())
        throw std::runtime_error("cannot write the image");
}

// The image, its hash and the server, shared by every repetition.
struct Setting {
    const bench::ScratchFolder scratch{"orvek-bench-download-"};
    sandbox::CertificateFiles certificates;
    std::string hash;
    std::unique_ptr<sandbox::SandboxServer> server;

    Setting() {
        fs::create_directories(scratch.path() / "tls");
        certificates = sandbox::TestCertificateAuthority().writeTo(scratch.path() / "tls");
        writeImage(scratch.path() / "image");
        hash = base::hashFile(scratch.path() / "image");
        server = std::make_unique<sandbox::SandboxServer>(certificates);
        server->serveFileOver("/uncut", scratch.path() / "image", sandbox::Link{});
        server->serveFileOver("/cut", scratch.path() / "image", sandbox::Link{kCutEvery});
    }
};

Setting& setting() {
    static Setting kSetting;
    return kSetting;
}

struct Outcome {
    double milliseconds = 0;
    double bytesPerImageByte = 0;
    // Bytes sent beyond the image's own, and the requests made for it.
    double extraBytes = 0;
    double requests = 0;
};

Outcome timeDownload(const std::string& route) {
    auto& shared = setting();
    const fs::path home = shared.scratch.path() / "home";
    fs::remove_all(home);
    fs::create_directories(home);
    installer::Deployment deployment;
    deployment.curl = "/usr/bin/curl";
    deployment.extraTrustedCa = shared.certificates.caCertificate;
    const installer::InstallerCore core(home / "resources", home, home / ".config", deployment);

    const auto servedBefore = shared.server->bytesServed(route);
    const auto requestsBefore = shared.server->requestCount(route);
    const auto start = Clock::now();
    (void)core.download(shared.server->baseUrl() + route, shared.hash, kName, kImageSize);
    Outcome outcome;
    outcome.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const auto served = shared.server->bytesServed(route) - servedBefore;
    outcome.bytesPerImageByte = static_cast<double>(served) / kImageSize;
    outcome.extraBytes = static_cast<double>(served) - static_cast<double>(kImageSize);
    outcome.requests = shared.server->requestCount(route) - requestsBefore;
    return outcome;
}

// One pair per repetition: the uncut baseline, then the cut link.
void BM_CutEvery30MBAgainstUncut(benchmark::State& state) {
    for (auto _ : state) {
        Outcome uncut;
        Outcome cut;
        try {
            uncut = timeDownload("/uncut");
            cut = timeDownload("/cut");
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
        state.SetIterationTime(cut.milliseconds / 1e3);
        state.counters["cut_ms"] = cut.milliseconds;
        state.counters["uncut_ms"] = uncut.milliseconds;
        state.counters["time_ratio"] = cut.milliseconds / uncut.milliseconds;
        state.counters["cut_bytes_per_image_byte"] = cut.bytesPerImageByte;
        state.counters["uncut_bytes_per_image_byte"] = uncut.bytesPerImageByte;
        state.counters["cut_extra_bytes"] = cut.extraBytes;
        state.counters["uncut_extra_bytes"] = uncut.extraBytes;
        state.counters["cut_requests"] = cut.requests;
        state.counters["uncut_requests"] = uncut.requests;
    }
}

} // namespace

BENCHMARK(BM_CutEvery30MBAgainstUncut)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", orvek::bench::smallest)
    ->ComputeStatistics("max", orvek::bench::largest)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
