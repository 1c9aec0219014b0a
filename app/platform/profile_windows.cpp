/*
 * Composes Windows paths, the PowerShell update script and command lines as plain text. Three
 * quoting rules live side by side and must not be mixed: psQuoted() for strings inside the script,
 * quoteArgument() for program arguments, and caret escapes for a URL that passes through cmd.
 * commandLine() and cmdStartCommandLine() both build on quoteArgument().
 */
#include "platform/profile_windows.h"

#include "platform/profile_common.h"

namespace kestrel::windows_profile {

namespace {
std::string underRoot(std::string_view tail)
{
    return joinPath(kStationRoot, tail);
}

// A single-quoted PowerShell string ends at ' and also at the typographic
// single quotes U+2018..U+201B; each is escaped by doubling it.
std::string psQuoted(std::string_view text)
{
    std::string out = "'";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        // In UTF-8 these quotes are the three bytes E2 80 98 to E2 80 9B. The length test comes
        // first so that a text cut off after E2 is not read past its end.
        const bool typographic =
            i + 2 < text.size() && byte(i) == 0xE2 && byte(i + 1) == 0x80 && byte(i + 2) >= 0x98 && byte(i + 2) <= 0x9B;
        if (typographic) {
            const std::string_view quote = text.substr(i, 3);
            out.append(quote).append(quote);
            // Together with the loop's own step this passes all three bytes of the quote.
            i += 2;
            continue;
        }
        if (text[i] == '\'')
            out += '\'';
        out += text[i];
    }
    out += '\'';
    return out;
}
}  // namespace

std::string joinPath(std::string_view a, std::string_view b)
{
    // The backslash stands first because joinWith() inserts the first character of the list; the
    // slash is only recognised at the seam.
    return profile::joinWith(a, b, "\\/");
}

std::vector<std::string> clientConfigCandidates(std::string_view exeDir)
{
    return {joinPath(exeDir, "data\\client_config.json"), underRoot("data\\client_config.json"),
            underRoot("data\\cloud_test.json")};
}

std::string adminConfigPath(std::string_view exeDir)
{
    return joinPath(exeDir, "data\\admin_config.json");
}

std::vector<std::string> adminConfigCandidates(std::string_view exeDir)
{
    return {adminConfigPath(exeDir), underRoot("data\\admin_config.json")};
}

std::string stationDataDir()
{
    return underRoot("data");
}

std::vector<std::string> sevenZipCandidates(std::string_view exeDir)
{
    return {joinPath(exeDir, "data\\7zip\\7z.exe"), underRoot("tools\\7zip\\7z.exe"),
            "C:\\Program Files\\7-Zip\\7z.exe", "C:\\Program Files (x86)\\7-Zip\\7z.exe"};
}

std::string desktopRoot(const std::optional<std::string>& userProfile)
{
    // An empty variable counts as unset; otherwise the join would give a relative
    // "Desktop\KestrelStation".
    const std::string base = userProfile && !userProfile->empty() ? *userProfile : std::string("C:\\Users\\Public");
    return joinPath(base, "Desktop\\KestrelStation");
}

std::string handOffScriptName()
{
    return "install_kestrel_update.ps1";
}

std::string handOffScript(std::string_view installer, std::string_view client, std::string_view script)
{
    // -PassThru makes Start-Process return the process object and -Wait holds the script until it
    // has ended, so ExitCode can be read on the next line. The client starts only on code 0, but
    // both files are removed in either case. -LiteralPath keeps brackets in a path from being read
    // as wildcards.
    const std::string lines[] = {
        "Start-Sleep -Seconds 2",
        "$install = Start-Process -FilePath " + psQuoted(installer) +
            " -ArgumentList @('/VERYSILENT','/SUPPRESSMSGBOXES','/NORESTART','/CLOSEAPPLICATIONS')"
            " -Wait -PassThru",
        "if ($install.ExitCode -eq 0) { Start-Process -FilePath " + psQuoted(client) + " }",
        "Remove-Item -LiteralPath " + psQuoted(installer) + " -Force -ErrorAction SilentlyContinue",
        "Remove-Item -LiteralPath " + psQuoted(script) + " -Force -ErrorAction SilentlyContinue",
    };
    // Windows PowerShell reads a script without this UTF-8 mark in the system's code page, which
    // would garble paths with non-ASCII characters.
    std::string out = "\xEF\xBB\xBF";
    for (const auto& line : lines)
        out += line + "\r\n";
    return out;
}

std::vector<std::string> handOffCommand(std::string_view script)
{
    // -File must be the last option, since whatever follows the script's path is passed to the
    // script as its arguments.
    return {"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", std::string(script)};
}

std::string quoteArgument(std::string_view arg)
{
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(arg);
    // Backslashes are literal except in front of a quote, where each must be doubled.
    std::string out = "\"";
    // Backslashes are held back until the next character shows whether they stand before a quote.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubles the pending backslashes and adds one to escape the quote itself: one
            // backslash before a quote becomes three.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string commandLine(const std::vector<std::string>& argv)
{
    std::string out;
    for (const auto& arg : argv) {
        // Works as a test for the first argument because quoteArgument() returns at least a pair
        // of quotes.
        if (!out.empty())
            out += ' ';
        out += quoteArgument(arg);
    }
    return out;
}

std::optional<std::string> cmdStartCommandLine(std::string_view cmdExe, std::string_view url)
{
    if (url.empty())
        return std::nullopt;
    for (unsigned char c : url) {
        // Bytes from 0x80 up pass, so a URL with UTF-8 letters is accepted.
        if (c <= 0x20 || c == 0x7F || c == '"')
            return std::nullopt;
    }
    // `start` would read a leading "/" as one of its own switches.
    if (url.front() == '/')
        return std::nullopt;
    // Outside quotes cmd honours ^ as an escape. A caret before each % also breaks
    // up %name% so that no variable is expanded (expansion runs before carets go).
    std::string escaped;
    // For example, a&b=%20 becomes a^&b=^%20.
    for (char c : url) {
        switch (c) {
        case '^':
        case '&':
        case '|':
        case '<':
        case '>':
        case '(':
        case ')':
        case '!':
        case '%': escaped += '^'; break;
        default: break;
        }
        escaped += c;
    }
    // /d skips cmd's AutoRun commands, and /v:off turns off delayed expansion, so that "!" stays
    // an ordinary character. The empty quotes fill the place of the window title, which `start`
    // takes from a first quoted argument.
    return quoteArgument(cmdExe) + " /d /v:off /c start \"\" " + escaped;
}

}  // namespace kestrel::windows_profile
