// The saved-password unlock's key derivation: 1000 SHA-256 computations (salt + password, then
// the 32-byte digest over and over), with each of our engines and with OpenSSL's SHA256() doing
// the same work, side by side.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

#include "service/saved_password_unlock.h"
#include "service/sha256.h"

namespace {

constexpr int kIterations = 1000;
constexpr std::u16string_view kSalt = u"KRZ.";
constexpr std::u16string_view kPassword = u"correct horse battery staple";

using Engine = void (*)(const uint8_t*, uint64_t, uint8_t*);

void OpenSslEngine(const uint8_t* message, uint64_t bitLength, uint8_t* digest) {
    SHA256(message, bitLength / 8, digest);
}

// OpenSSL without the per-call name lookup of SHA256(): the digest fetched once, one context
// reused for every hash.
class OpenSslEvp {
  public:
    OpenSslEvp() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), context_(EVP_MD_CTX_new()) {}
    ~OpenSslEvp() {
        EVP_MD_CTX_free(context_);
        EVP_MD_free(md_);
    }
    OpenSslEvp(const OpenSslEvp&) = delete;
    OpenSslEvp& operator=(const OpenSslEvp&) = delete;

    static void Hash(const uint8_t* message, uint64_t bitLength, uint8_t* digest) {
        static OpenSslEvp evp;
        EVP_DigestInit_ex2(evp.context_, evp.md_, nullptr);
        EVP_DigestUpdate(evp.context_, message, bitLength / 8);
        EVP_DigestFinal_ex(evp.context_, digest, nullptr);
    }

  private:
    EVP_MD* md_;
    EVP_MD_CTX* context_;
};

// Salt and password as UTF-16LE, as the unlock hashes them.
size_t FirstMessage(uint8_t* into) {
    size_t bytes = 0;
    for (std::u16string_view part : {kSalt, kPassword}) {
        for (char16_t unit : part) {
            into[bytes++] = static_cast<uint8_t>(unit & 0xFF);
            into[bytes++] = static_cast<uint8_t>(unit >> 8);
        }
    }
    return bytes;
}

void Derive(benchmark::State& state, Engine engine) {
    uint8_t message[128];
    const size_t messageBytes = FirstMessage(message);
    uint8_t digest[32];
    for (auto _ : state) {
        engine(message, messageBytes * 8, digest);
        for (int done = 1; done < kIterations; ++done)
            engine(digest, 256, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetItemsProcessed(state.iterations() * kIterations);
}

using Rehash = void (*)(uint8_t*, uint64_t);
void DeriveOurs(benchmark::State& state, Engine engine, Rehash rehash) {
    uint8_t message[128];
    const size_t messageBytes = FirstMessage(message);
    uint8_t digest[32];
    for (auto _ : state) {
        engine(message, messageBytes * 8, digest);
        rehash(digest, kIterations - 1);
        benchmark::DoNotOptimize(digest);
    }
    state.SetItemsProcessed(state.iterations() * kIterations);
}

void BM_DerivationPortable(benchmark::State& state) {
    DeriveOurs(state, sha256::Sha256Portable, sha256::RehashPortable);
}

void BM_DerivationShaExtensions(benchmark::State& state) {
    if (!sha256::HasShaExtensions()) {
        state.SkipWithError("this processor has no SHA extensions");
        return;
    }
    DeriveOurs(state, sha256::Sha256ShaNi, sha256::RehashShaNi);
}

// SHA256() as OpenSSL 3 ships it looks the digest up by name on every call.
void BM_DerivationOpenSsl(benchmark::State& state) {
    Derive(state, OpenSslEngine);
}

void BM_DerivationOpenSslEvp(benchmark::State& state) {
    Derive(state, OpenSslEvp::Hash);
}

// What the agent runs: the engine chosen at run time, through DeriveUnlockDigest.
void BM_DeriveUnlockDigest(benchmark::State& state) {
    uint8_t digest[32];
    for (auto _ : state) {
        saved_password::DeriveUnlockDigest(kSalt, kIterations, kPassword.data(), kPassword.size(),
                                           digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetItemsProcessed(state.iterations() * kIterations);
}

BENCHMARK(BM_DerivationPortable);
BENCHMARK(BM_DerivationShaExtensions);
BENCHMARK(BM_DerivationOpenSsl);
BENCHMARK(BM_DerivationOpenSslEvp);
BENCHMARK(BM_DeriveUnlockDigest);

}  // namespace
