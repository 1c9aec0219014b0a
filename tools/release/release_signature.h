#pragma once
// Release signatures: Ed25519ph over an installer's bytes followed by
// "\n" + version + "\n" + platform, so a signature names the one release it
// was made for and an old signed installer cannot pass for a newer one.
// Shared by the offline signing tool, the gateway's publishing check and the
// client's verification. Keys and signatures travel as Base64 text.
#include <sodium.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::release {

inline constexpr std::size_t kPublicKeyBytes = crypto_sign_PUBLICKEYBYTES;
inline constexpr std::size_t kSecretKeyBytes = crypto_sign_SECRETKEYBYTES;
inline constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;

// Standard Base64 with padding; surrounding blanks and line ends are ignored.
// Empty when the text is not Base64 or does not decode to exactly `bytes`.
std::optional<std::string> decodeKeyText(std::string_view text, std::size_t bytes);
std::string encodeKeyText(std::string_view raw);

// The release keys in a build setting: Base64 public keys separated by ';'
// (current and next, so a key can be rotated). Empty entries are skipped;
// nullopt when any entry is not a key.
std::optional<std::vector<std::string>> parsePublicKeys(std::string_view setting);

// Fed with the installer's bytes as they stream, then asked once per release.
class ReleaseDigest {
public:
    ReleaseDigest();
    void add(const void* data, std::size_t size);

    // Whether `signature` (Base64) is one of `publicKeys`' (raw) over the bytes
    // added and this version and platform.
    bool verify(std::string_view signatureText, std::string_view version, std::string_view platform,
                const std::vector<std::string>& publicKeys) const;
    // The Base64 signature with `secretKey` (raw).
    std::string sign(std::string_view secretKey, std::string_view version, std::string_view platform) const;

private:
    crypto_sign_state withSuffix(std::string_view version, std::string_view platform) const;
    crypto_sign_state m_state;
};

// Reads the file in pieces; nullopt when it cannot be read.
std::optional<ReleaseDigest> digestOfFile(const std::string& path);

}  // namespace kestrel::release
