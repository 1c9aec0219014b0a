#pragma once
// The fuzz targets as plain functions: the libFuzzer executables call one
// each, and the replay test calls them all over their committed inputs.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrel::fuzz {

using TargetFunction = int (*)(const std::uint8_t* data, std::size_t size);

struct Target {
    const char* name;  // also the folder of its corpus, fuzz/corpus/<name>/
    TargetFunction run;
};

std::span<const Target> targets();

// Gateway side.
int fuzzRequestHead(const std::uint8_t* data, std::size_t size);
int fuzzByteRange(const std::uint8_t* data, std::size_t size);
int fuzzJsonBody(const std::uint8_t* data, std::size_t size);
int fuzzScreenshot(const std::uint8_t* data, std::size_t size);
int fuzzPictureIntake(const std::uint8_t* data, std::size_t size);
int fuzzPaymentNotify(const std::uint8_t* data, std::size_t size);
int fuzzSignedUrl(const std::uint8_t* data, std::size_t size);

// Client side.
int fuzzCatalog(const std::uint8_t* data, std::size_t size);
int fuzzNetdiskManifest(const std::uint8_t* data, std::size_t size);
int fuzzDownloadHistory(const std::uint8_t* data, std::size_t size);
int fuzzAccountHistory(const std::uint8_t* data, std::size_t size);
int fuzzOrderAnswer(const std::uint8_t* data, std::size_t size);
int fuzzTicketList(const std::uint8_t* data, std::size_t size);
int fuzzUpdateAnswer(const std::uint8_t* data, std::size_t size);
int fuzzTextOverrides(const std::uint8_t* data, std::size_t size);
int fuzzImageUrl(const std::uint8_t* data, std::size_t size);
int fuzzVideoLink(const std::uint8_t* data, std::size_t size);
int fuzzGatewayTime(const std::uint8_t* data, std::size_t size);
int fuzzContentRange(const std::uint8_t* data, std::size_t size);

}  // namespace kestrel::fuzz
