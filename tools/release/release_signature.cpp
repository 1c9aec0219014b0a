/*
 * Turns installer bytes, a version and a platform into one Ed25519ph signature, and checks such
 * signatures against a list of public keys. digestOfFile streams a file into a ReleaseDigest,
 * whose running hash state covers the bytes alone. Signing and verifying each work on a copy of
 * that state with the version and platform appended, so one digest can answer repeatedly. Keys and
 * signatures pass through the Base64 helpers, which accept one exact decoded length. The helpers
 * and the digest constructor start libsodium before they use it.
 */
#include "release_signature.h"

#include <fstream>
#include <stdexcept>

namespace kestrel::release {

namespace {

struct SodiumReady {
    SodiumReady()
    {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium could not start");
    }
};

void ensureSodium()
{
    // A function-local static is initialised once, even with several threads calling. If the
    // constructor throws, the next call tries again.
    static const SodiumReady ready;
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> decodeKeyText(std::string_view text, std::size_t bytes)
{
    ensureSodium();
    // Trimming comes first because the length test below is exact. The macro counts the
    // terminating zero, hence the minus one: 32 bytes need 44 characters, 64 bytes need 88.
    text = trimmed(text);
    // Exactly the padded length of `bytes`, so nothing trails the key.
    if (text.size() != sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_ORIGINAL) - 1)
        return std::nullopt;
    std::string raw(bytes, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // The null ignore list makes any foreign character inside the text stop the decoding, and end
    // then shows whether all of it was consumed.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != bytes || end != text.data() + text.size())
        return std::nullopt;
    return raw;
}

std::string encodeKeyText(std::string_view raw)
{
    ensureSodium();
    std::string text(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

// One malformed entry rejects the whole setting instead of being dropped. "A; ;B" yields the keys
// A and B, since the middle entry trims to nothing; an empty setting yields an empty list.
std::optional<std::vector<std::string>> parsePublicKeys(std::string_view setting)
{
    std::vector<std::string> keys;
    while (!setting.empty()) {
        const std::size_t cut = setting.find(';');
        const std::string_view entry = trimmed(setting.substr(0, cut));
        // Without a further semicolon the rest was the last entry, so the view is emptied to end
        // the loop.
        setting = cut == std::string_view::npos ? std::string_view() : setting.substr(cut + 1);
        if (entry.empty())
            continue;
        auto key = decodeKeyText(entry, kPublicKeyBytes);
        if (!key)
            return std::nullopt;
        keys.push_back(std::move(*key));
    }
    return keys;
}

ReleaseDigest::ReleaseDigest()
{
    ensureSodium();
    crypto_sign_init(&m_state);
}

// Can be called repeatedly; how the bytes are split between calls does not change the result, but
// their order does.
void ReleaseDigest::add(const void* data, std::size_t size)
{
    crypto_sign_update(&m_state, static_cast<const unsigned char*>(data), size);
}

crypto_sign_state ReleaseDigest::withSuffix(std::string_view version, std::string_view platform) const
{
    // A copy: one digest answers for several keys, and verifying consumes it.
    crypto_sign_state state = m_state;
    // Version "1.2" on windows appends "\n1.2\nwindows". Signer and verifier must build this text
    // identically, or no signature matches.
    const std::string suffix = "\n" + std::string(version) + "\n" + std::string(platform);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(suffix.data()), suffix.size());
    return state;
}

bool ReleaseDigest::verify(std::string_view signatureText, std::string_view version, std::string_view platform,
                           const std::vector<std::string>& publicKeys) const
{
    const auto signature = decodeKeyText(signatureText, kSignatureBytes);
    if (!signature)
        return false;
    for (const std::string& key : publicKeys) {
        // libsodium takes a bare pointer and reads a fixed number of bytes, so a key of another
        // length must not reach it.
        if (key.size() != kPublicKeyBytes)
            continue;
        crypto_sign_state state = withSuffix(version, platform);
        if (crypto_sign_final_verify(&state,
                                     reinterpret_cast<const unsigned char*>(signature->data()),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0)
            return true;
    }
    return false;
}

std::string ReleaseDigest::sign(std::string_view secretKey, std::string_view version, std::string_view platform) const
{
    if (secretKey.size() != kSecretKeyBytes)
        throw std::invalid_argument("not an Ed25519 secret key");
    crypto_sign_state state = withSuffix(version, platform);
    std::string signature(kSignatureBytes, '\0');
    // The length output is null because an Ed25519 signature has a fixed size, already given to
    // the buffer.
    crypto_sign_final_create(&state, reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(secretKey.data()));
    return encodeKeyText(signature);
}

std::optional<ReleaseDigest> digestOfFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    ReleaseDigest digest;
    std::vector<char> buffer(256 * 1024);
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        // The last read usually comes up short and sets the fail state while still delivering
        // bytes, so the count decides, not the stream. A 600 KiB file arrives as 256, 256 and 88
        // KiB.
        if (in.gcount() > 0)
            digest.add(buffer.data(), std::size_t(in.gcount()));
    }
    // Reaching the end also sets failbit, so only badbit tells a real read error from a normal
    // finish.
    if (in.bad())
        return std::nullopt;
    return digest;
}

}  // namespace kestrel::release
