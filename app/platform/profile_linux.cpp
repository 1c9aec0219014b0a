/*
 * Composes the Linux paths and the update script as plain text, without touching the file system.
 * Station paths all grow from stationRoot(), which settles between XDG_DATA_HOME and the home
 * folder, while bundled copies are looked for beside the executable. The hand-off functions belong
 * together: the text from handOffScript() is meant to be run by the command from handOffCommand().
 */
#include "platform/profile_linux.h"

#include "platform/profile_common.h"

namespace kestrel::linux_profile {

namespace {
// "/opt/k/client" gives "/opt/k", "/client" gives "/", and a bare "client" gives ".", so the
// result is never empty for such paths.
std::string parentDir(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}
}  // namespace

std::string joinPath(std::string_view a, std::string_view b)
{
    return profile::joinWith(a, b, "/");
}

std::string stationRoot(const std::optional<std::string>& xdgDataHome, std::string_view home)
{
    // The empty test must come before front(), which has no defined result on an empty string.
    // With home "/home/u" and no usable variable the root becomes
    // "/home/u/.local/share/KestrelStation".
    const bool usable = xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/';
    const std::string dataHome = usable ? *xdgDataHome : joinPath(home, ".local/share");
    return joinPath(dataHome, "KestrelStation");
}

std::vector<std::string> clientConfigCandidates(std::string_view exeDir, const std::optional<std::string>& xdgDataHome,
                                                std::string_view home)
{
    const std::string data = stationDataDir(xdgDataHome, home);
    return {joinPath(exeDir, "data/client_config.json"), joinPath(data, "client_config.json"),
            joinPath(data, "cloud_test.json")};
}

std::string adminConfigPath(std::string_view exeDir)
{
    return joinPath(exeDir, "data/admin_config.json");
}

std::vector<std::string> adminConfigCandidates(std::string_view exeDir, const std::optional<std::string>& xdgDataHome,
                                               std::string_view home)
{
    return {adminConfigPath(exeDir), joinPath(stationDataDir(xdgDataHome, home), "admin_config.json")};
}

std::string stationDataDir(const std::optional<std::string>& xdgDataHome, std::string_view home)
{
    return joinPath(stationRoot(xdgDataHome, home), "data");
}

std::vector<std::string> sevenZipCandidates(std::string_view exeDir, const std::optional<std::string>& xdgDataHome,
                                            std::string_view home)
{
    return {joinPath(exeDir, "data/7zip/7zz"), joinPath(stationRoot(xdgDataHome, home), "tools/7zip/7zz"), "7zz", "7z"};
}

std::string desktopRoot(const std::optional<std::string>& userProfile, std::string_view desktopDir)
{
    if (userProfile && !userProfile->empty())
        return joinPath(*userProfile, "Desktop/KestrelStation");
    return joinPath(desktopDir, "KestrelStation");
}

std::string handOffScriptName()
{
    return "install_kestrel_update.sh";
}

std::string handOffScript(std::string_view installer, std::string_view client, std::string_view script)
{
    // Option and folder are quoted together later, so a folder with spaces still reaches the
    // installer as one word.
    const std::string prefix = "--prefix=" + parentDir(client);
    // The order matters. The installer's exit code is saved at once, before another command
    // overwrites $?, and its input is /dev/null so that it cannot wait for an answer. The client
    // starts only on code 0, and in the background, so that the script goes on to the clean-up.
    // Both files are removed whether or not the installer succeeded; the script goes last.
    const std::string lines[] = {
        "sleep 2",
        "sh " + shellQuote(installer) + " --skip-license --exclude-subdir " + shellQuote(prefix) +
            " </dev/null; status=$?",
        "if [ \"$status\" -eq 0 ]; then " + shellQuote(client) + " >/dev/null 2>&1 & fi",
        "rm -f -- " + shellQuote(installer),
        "rm -f -- " + shellQuote(script),
    };
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

std::vector<std::string> handOffCommand(std::string_view script)
{
    return {"/bin/sh", std::string(script)};
}

std::string shellQuote(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

}  // namespace kestrel::linux_profile
