// kestrel_release: the release key's offline tool. Makes the key pair and
// signs installers; the secret key never has to reach the gateway.
//   kestrel_release keygen OUT_DIR
//   kestrel_release sign INSTALLER --key SECRET_KEY --version V [--platform P]
//   kestrel_release verify INSTALLER --public-key FILE --version V [--platform P]
#include "release_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

using namespace kestrel::release;

namespace {

int usage()
{
    std::cerr << "usage: kestrel_release keygen OUT_DIR\n"
                 "       kestrel_release sign INSTALLER --key SECRET_KEY --version V [--platform windows]\n"
                 "       kestrel_release verify INSTALLER --public-key FILE --version V [--platform windows]\n";
    return 2;
}

// The bytes come back unchanged, final newline included, because decodeKeyText and parsePublicKeys
// trim blanks themselves. An empty file gives an empty string; nullopt means the file could not be
// opened.
std::optional<std::string> readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written only where nothing is yet, readable by its owner alone when secret.
bool writeNew(const std::string& path, const std::string& text, mode_t mode)
{
    // O_EXCL makes the open fail when the name already exists, so keygen cannot overwrite an
    // earlier key. Passing the mode at creation means the file never exists with wider
    // permissions; the umask can only narrow them.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        std::cerr << "kestrel_release: " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    // A short write counts as failure, and fsync must succeed before the caller reports the file
    // as written.
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even when ok is
    // already false.
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        std::cerr << "kestrel_release: could not write " << path << "\n";
    return ok;
}

// The secret key is written first: if release.key already exists, keygen stops before it touches
// release.pub.
int keygen(const std::string& dir)
{
    std::string publicKey(kPublicKeyBytes, '\0'), secretKey(kSecretKeyBytes, '\0');
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0)
        return 1;
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                        reinterpret_cast<unsigned char*>(secretKey.data()));
    const std::string secretText = encodeKeyText(secretKey) + "\n";
    sodium_memzero(secretKey.data(), secretKey.size());
    if (!writeNew(dir + "/release.key", secretText, 0600))
        return 1;
    if (!writeNew(dir + "/release.pub", encodeKeyText(publicKey) + "\n", 0644))
        return 1;
    std::cout << dir << "/release.pub\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string verb = argv[1];
    if (verb == "keygen")
        return argc == 3 ? keygen(argv[2]) : usage();
    if (verb != "sign" && verb != "verify")
        return usage();

    const std::string installer = argv[2];
    std::map<std::string, std::string> options{{"--platform", "windows"}};
    // Options are read as name and value pairs, and a repeated name keeps its last value. "sign
    // a.exe --key k --version 1.2" gives argc 7, so 4 words remain; without "1.2" 3 remain, and
    // the parity test below answers with the usage text.
    for (int i = 3; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    if ((argc - 3) % 2 != 0 || !options.count("--version") ||
        !options.count(verb == "sign" ? "--key" : "--public-key"))
        return usage();

    const auto digest = digestOfFile(installer);
    if (!digest) {
        std::cerr << "kestrel_release: cannot read " << installer << "\n";
        return 1;
    }
    if (verb == "sign") {
        const auto keyText = readText(options["--key"]);
        // The length is checked here, so a public key passed by mistake is refused: it has 44
        // characters where a secret key needs 88.
        auto secretKey = keyText ? decodeKeyText(*keyText, kSecretKeyBytes) : std::nullopt;
        if (!secretKey) {
            std::cerr << "kestrel_release: " << options["--key"] << " is not a release secret key\n";
            return 1;
        }
        const std::string signature = digest->sign(*secretKey, options["--version"], options["--platform"]);
        sodium_memzero(secretKey->data(), secretKey->size());
        const std::string out = installer + ".sig";
        ::unlink(out.c_str());  // a new signature replaces the old one
        // writeNew refuses an existing name, so signing an installer again depends on the unlink
        // above.
        if (!writeNew(out, signature + "\n", 0644))
            return 1;
        std::cout << out << "\n";
        return 0;
    }
    const auto keyText = readText(options["--public-key"]);
    const auto keys = keyText ? parsePublicKeys(*keyText) : std::nullopt;
    const auto signature = readText(installer + ".sig");
    // A file holding only blanks or semicolons parses to an empty list, not nullopt, hence the
    // separate test.
    if (!keys || keys->empty() || !signature) {
        std::cerr << "kestrel_release: the public key or " << installer << ".sig cannot be read\n";
        return 1;
    }
    if (!digest->verify(*signature, options["--version"], options["--platform"], *keys)) {
        std::cerr << "kestrel_release: the signature does not match\n";
        return 1;
    }
    std::cout << "good signature\n";
    return 0;
}
