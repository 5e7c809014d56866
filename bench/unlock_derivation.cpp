// The saved-password unlock's key derivation, 1000 SHA-256 computations (salt + password, then
// the 32-byte digest over and over), by each of our engines beside OpenSSL doing the same work:
//
//   Derivation/ShaExtensions/...  our SHA-extension path against OpenSSL's low-level API, EVP with
//                                 a reused context and the one-shot SHA256(), and against the
//                                 limit of the work: a dependent chain of 1000 single-block
//                                 compressions in registers, each digest the next block's
//                                 message (DependentChainLimit). Beside them our general
//                                 per-hash engine run hash by hash (GeneralEngine), and, as
//                                 detail, one message of 1000 blocks, ours and OpenSSL's, which
//                                 is faster than any dependent chain (its blocks do not wait for
//                                 each other's digests).
//   Derivation/Portable/...       our portable path (and its build for any x86-64, without
//                                 BMI2's rotates) against OpenSSL's code without the SHA
//                                 extensions, and the portable chain and engine as above. OpenSSL
//                                 reads OPENSSL_ia32cap when it loads, so its figures here come
//                                 from a process started with the extensions masked
//                                 (bench/run-benchmarks.sh); elsewhere they skip.
#define OPENSSL_SUPPRESS_DEPRECATED  // SHA256_Init/Update/Final: the fastest API to compare with
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "service/saved_password_unlock.h"

namespace {

constexpr int kIterations = 1000;
constexpr std::u16string_view kSalt = u"KRZ.";
constexpr std::u16string_view kPassword = u"correct horse battery staple";

using Engine = void (*)(const uint8_t*, uint64_t, uint8_t*);
using Rehash = void (*)(uint8_t*, uint64_t);

void OpenSslOneShot(const uint8_t* message, uint64_t bitLength, uint8_t* digest) {
    SHA256(message, bitLength / 8, digest);
}

void OpenSslLowLevel(const uint8_t* message, uint64_t bitLength, uint8_t* digest) {
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, message, bitLength / 8);
    SHA256_Final(digest, &context);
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

void Finish(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kIterations);
}

// The derivation with one whole-message call per hash, as any general SHA-256 API does it.
void DeriveHashByHash(benchmark::State& state, Engine engine) {
    uint8_t message[128];
    const size_t messageBytes = FirstMessage(message);
    uint8_t digest[32];
    for (auto _ : state) {
        engine(message, messageBytes * 8, digest);
        for (int done = 1; done < kIterations; ++done)
            engine(digest, 256, digest);
        benchmark::DoNotOptimize(digest);
    }
    Finish(state);
}

// The derivation as the unlock runs it: one hash of the message, then the rehash chain.
void DeriveWithRehash(benchmark::State& state, Engine engine, Rehash rehash) {
    uint8_t message[128];
    const size_t messageBytes = FirstMessage(message);
    uint8_t digest[32];
    for (auto _ : state) {
        engine(message, messageBytes * 8, digest);
        rehash(digest, kIterations - 1);
        benchmark::DoNotOptimize(digest);
    }
    Finish(state);
}

// One message of 1000 blocks: the padding block aside, 1000 compressions back to back with
// nothing between them but the next block's load; no block waits for the digest before it.
void LongMessage(benchmark::State& state, Engine engine) {
    const std::vector<uint8_t> message(64 * kIterations, 0x5A);
    uint8_t digest[32];
    for (auto _ : state) {
        engine(message.data(), uint64_t{message.size()} * 8, digest);
        benchmark::DoNotOptimize(digest);
    }
    Finish(state);
}

// The limit of the derivation's work: 1000 single-block compressions, each block made of the
// previous digest and the fixed padding, the chain never leaving the registers. The first hash of
// the derivation (salt and password) is left out, so the derivation cannot reach it.
void DependentChain(benchmark::State& state, Rehash rehash) {
    uint8_t digest[32] = {0x5A};
    for (auto _ : state) {
        rehash(digest, kIterations);
        benchmark::DoNotOptimize(digest);
    }
    Finish(state);
}

bool NeedShaExtensions(benchmark::State& state) {
    if (sha256::HasShaExtensions())
        return true;
    state.SkipWithError("this processor has no SHA extensions");
    return false;
}

bool NeedOpenSslMasked(benchmark::State& state) {
    if (std::getenv("OPENSSL_ia32cap") != nullptr)
        return true;
    state.SkipWithError("needs OPENSSL_ia32cap set before start (bench/run-benchmarks.sh)");
    return false;
}

void ShaExtensionsOurs(benchmark::State& state) {
    if (NeedShaExtensions(state))
        DeriveWithRehash(state, sha256::Sha256ShaNi, sha256::RehashShaNi);
}
void ShaExtensionsDependentChainLimit(benchmark::State& state) {
    if (NeedShaExtensions(state))
        DependentChain(state, sha256::RehashShaNi);
}
void ShaExtensionsGeneralEngine(benchmark::State& state) {
    if (NeedShaExtensions(state))
        DeriveHashByHash(state, sha256::Sha256ShaNi);
}
void ShaExtensionsLongMessage(benchmark::State& state) {
    if (NeedShaExtensions(state))
        LongMessage(state, sha256::Sha256ShaNi);
}
void ShaExtensionsOpenSslLongMessage(benchmark::State& state) {
    LongMessage(state, OpenSslLowLevel);
}
void ShaExtensionsOpenSslLowLevel(benchmark::State& state) {
    DeriveHashByHash(state, OpenSslLowLevel);
}
void ShaExtensionsOpenSslEvp(benchmark::State& state) {
    DeriveHashByHash(state, OpenSslEvp::Hash);
}
void ShaExtensionsOpenSslOneShot(benchmark::State& state) {
    DeriveHashByHash(state, OpenSslOneShot);
}

void PortableOurs(benchmark::State& state) {
    DeriveWithRehash(state, sha256::Sha256Portable, sha256::RehashPortable);
}
void PortableOursAnyProcessor(benchmark::State& state) {
    DeriveWithRehash(state, sha256::Sha256Portable, sha256::RehashPortableAnyProcessor);
}
void PortableDependentChainLimit(benchmark::State& state) {
    DependentChain(state, sha256::RehashPortable);
}
void PortableGeneralEngine(benchmark::State& state) {
    DeriveHashByHash(state, sha256::Sha256Portable);
}
void PortableOpenSslLowLevel(benchmark::State& state) {
    if (NeedOpenSslMasked(state))
        DeriveHashByHash(state, OpenSslLowLevel);
}
void PortableOpenSslEvp(benchmark::State& state) {
    if (NeedOpenSslMasked(state))
        DeriveHashByHash(state, OpenSslEvp::Hash);
}

// What the agent runs: the engine chosen at run time, through DeriveUnlockDigest.
void DeriveUnlockDigest(benchmark::State& state) {
    uint8_t digest[32];
    for (auto _ : state) {
        saved_password::DeriveUnlockDigest(kSalt, kIterations, kPassword.data(), kPassword.size(),
                                           digest);
        benchmark::DoNotOptimize(digest);
    }
    Finish(state);
}

BENCHMARK(ShaExtensionsOurs)->Name("Derivation/ShaExtensions/Ours");
BENCHMARK(ShaExtensionsDependentChainLimit)->Name("Derivation/ShaExtensions/DependentChainLimit");
BENCHMARK(ShaExtensionsGeneralEngine)->Name("Derivation/ShaExtensions/GeneralEngine");
BENCHMARK(ShaExtensionsLongMessage)->Name("Derivation/ShaExtensions/LongMessage");
BENCHMARK(ShaExtensionsOpenSslLongMessage)->Name("Derivation/ShaExtensions/OpenSslLongMessage");
BENCHMARK(ShaExtensionsOpenSslLowLevel)->Name("Derivation/ShaExtensions/OpenSslLowLevel");
BENCHMARK(ShaExtensionsOpenSslEvp)->Name("Derivation/ShaExtensions/OpenSslEvp");
BENCHMARK(ShaExtensionsOpenSslOneShot)->Name("Derivation/ShaExtensions/OpenSslOneShot");
BENCHMARK(PortableOurs)->Name("Derivation/Portable/Ours");
BENCHMARK(PortableOursAnyProcessor)->Name("Derivation/Portable/OursAnyProcessor");
BENCHMARK(PortableDependentChainLimit)->Name("Derivation/Portable/DependentChainLimit");
BENCHMARK(PortableGeneralEngine)->Name("Derivation/Portable/GeneralEngine");
BENCHMARK(PortableOpenSslLowLevel)->Name("Derivation/Portable/OpenSslLowLevel");
BENCHMARK(PortableOpenSslEvp)->Name("Derivation/Portable/OpenSslEvp");
BENCHMARK(DeriveUnlockDigest)->Name("Derivation/DeriveUnlockDigest");

}  // namespace
