// Both OS profiles as plain strings: the Windows forms are checked here on Linux.
#include "platform/profile_common.h"
#include "platform/profile_linux.h"
#include "platform/profile_windows.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrel;

namespace {
// Lets QCOMPARE work on two QStringLists, which compares order as well as content and reports
// where the lists first differ. An empty vector gives an empty list.
QStringList qtList(const std::vector<std::string>& v)
{
    // fromStdString decodes UTF-8, so non-ASCII paths survive the trip.
    QStringList out;
    for (const auto& s : v)
        out << QString::fromStdString(s);
    return out;
}
// A data row holds a plain QString, so a separate flag says whether the variable exists at all.
// With set true and s empty the result is an engaged optional holding "", which is a different
// input from nullopt; the "empty" and "unset" rows rely on that difference.
std::optional<std::string> opt(const QString& s, bool set)
{
    return set ? std::optional<std::string>(s.toStdString()) : std::nullopt;
}
}  // namespace

// QtTest pairs each slot with the _data slot of the same name and runs it once for each row, so a
// renamed slot needs its partner renamed too. The columns are fetched by name and type, which must
// match the addColumn calls.
class ProfileTest : public QObject {
    Q_OBJECT
private slots:
    void joinPath_data();
    void joinPath();
    void sanitizeName_data();
    void sanitizeName();
    void windowsLocations_data();
    void windowsLocations();
    void linuxLocations_data();
    void linuxLocations();
    void desktopRoot_data();
    void desktopRoot();
    void windowsQuoting_data();
    void windowsQuoting();
    void cmdStart_data();
    void cmdStart();
    void windowsHandOffScript_data();
    void windowsHandOffScript();
    void linuxHandOffScriptRuns_data();
    void linuxHandOffScriptRuns();
};

// The rows look at the seam between the two parts: separators at the end of the left part and the
// start of the right one shrink to a single separator, while the inside of both parts stays as
// given.
void ProfileTest::joinPath_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("expected");
    QTest::newRow("win plain") << true << "C:\\a"
                               << "b.txt"
                               << "C:\\a\\b.txt";
    QTest::newRow("win left ends with sep") << true << "C:\\a\\"
                                            << "b"
                                            << "C:\\a\\b";
    QTest::newRow("win right starts with sep") << true << "C:\\a"
                                               << "\\b"
                                               << "C:\\a\\b";
    // Unescaped, the inputs are C:\a followed by two backslashes and two backslashes followed by
    // b. All four become one, giving C:\a\b.
    QTest::newRow("win both, doubled") << true << "C:\\a\\\\"
                                       << "\\\\b"
                                       << "C:\\a\\b";
    QTest::newRow("win drive root") << true << "C:\\"
                                    << "x"
                                    << "C:\\x";
    // A forward slash at the seam counts as a separator and is replaced by a backslash, but the
    // one after the drive is inside the left part and stays: C:/a/ and b give C:/a\b.
    QTest::newRow("win forward slash seam") << true << "C:/a/"
                                            << "b"
                                            << "C:/a\\b";
    QTest::newRow("win nested right") << true << "D:\\K"
                                      << "data\\x.json"
                                      << "D:\\K\\data\\x.json";
    // An empty side adds no separator. A leading backslash here would turn a relative name into a
    // path from the drive's root.
    QTest::newRow("win empty left") << true << ""
                                    << "b"
                                    << "b";
    QTest::newRow("win empty right") << true << "C:\\a"
                                     << ""
                                     << "C:\\a";
    QTest::newRow("linux plain") << false << "/a"
                                 << "b"
                                 << "/a/b";
    QTest::newRow("linux both seps") << false << "/a/"
                                     << "/b"
                                     << "/a/b";
    // The left part is nothing but a separator, and it must still leave one behind: "b" would be
    // relative and "//b" would have a doubled slash.
    QTest::newRow("linux root") << false << "/"
                                << "b"
                                << "/b";
    // Only the slash separates on Linux. The backslash belongs to the folder's name, so it is kept
    // and a slash is added after it.
    QTest::newRow("linux backslash is a name char") << false << "/a\\"
                                                    << "b"
                                                    << "/a\\/b";
    QTest::newRow("linux chinese") << false << "/桌面"
                                   << "已解压资源"
                                   << "/桌面/已解压资源";
}

void ProfileTest::joinPath()
{
    QFETCH(bool, windows);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, expected);
    // Both profiles are called from the same build, chosen by the row's flag. The strings go in
    // and come back as UTF-8, which is what the Chinese row depends on.
    const auto joined = windows ? windows_profile::joinPath(a.toStdString(), b.toStdString())
                                : linux_profile::joinPath(a.toStdString(), b.toStdString());
    QCOMPARE(QString::fromStdString(joined), expected);
}

// Nine characters are replaced, each by one underscore: backslash, slash, colon, asterisk,
// question mark, double quote, both angle brackets and the bar. Everything else in these rows
// passes unchanged, including dots and blanks at either end.
void ProfileTest::sanitizeName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("every forbidden char") << "a\\b/c:d*e?f\"g<h>i|j"
                                          << "a_b_c_d_e_f_g_h_i_j";
    QTest::newRow("untouched") << "Game 2.7z.001"
                               << "Game 2.7z.001";
    QTest::newRow("blanks kept") << "  x  "
                                 << "  x  ";
    // Only the ASCII slash is replaced. The full-width colon is a different character from the
    // ASCII one and stays.
    QTest::newRow("chinese kept") << "游戏/合集：上"
                                  << "游戏_合集：上";
    // Replacement is one for one and runs are not merged, so two slashes give two underscores and
    // the name keeps its length.
    QTest::newRow("runs") << "//"
                          << "__";
    QTest::newRow("empty") << ""
                           << "";
}

void ProfileTest::sanitizeName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(profile::sanitizeName(name.toStdString())), expected);
}

// The prefix column is the program's folder with exactly one backslash at its end, so the test can
// append relative paths to it whichever way the folder was written.
void ProfileTest::windowsLocations_data()
{
    QTest::addColumn<QString>("exeDir");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("plain") << "C:\\Program Files\\Kestrel"
                           << "C:\\Program Files\\Kestrel\\";
    QTest::newRow("trailing backslash") << "E:\\K\\"
                                        << "E:\\K\\";
    QTest::newRow("drive root") << "E:\\"
                                << "E:\\";
}

void ProfileTest::windowsLocations()
{
    QFETCH(QString, exeDir);
    QFETCH(QString, prefix);
    const std::string dir = exeDir.toStdString();
    // The order is part of the contract: the file beside the program comes first, and the fixed
    // station folder on D: follows. The older-looking entries may not be swapped without changing
    // this list.
    QCOMPARE(qtList(windows_profile::clientConfigCandidates(dir)),
             QStringList({prefix + "data\\client_config.json", "D:\\KestrelStation\\data\\client_config.json",
                          "D:\\KestrelStation\\data\\cloud_test.json"}));
    // The single admin path is the one beside the program, the same as the first of the candidates
    // below.
    QCOMPARE(QString::fromStdString(windows_profile::adminConfigPath(dir)), prefix + "data\\admin_config.json");
    QCOMPARE(qtList(windows_profile::adminConfigCandidates(dir)),
             QStringList({prefix + "data\\admin_config.json", "D:\\KestrelStation\\data\\admin_config.json"}));
    QCOMPARE(QString::fromStdString(windows_profile::stationDataDir()), QString("D:\\KestrelStation\\data"));
    // The copy beside the program comes first, then the station's tools folder, then the two usual
    // install folders, 64-bit before 32-bit.
    QCOMPARE(qtList(windows_profile::sevenZipCandidates(dir)),
             QStringList({prefix + "data\\7zip\\7z.exe", "D:\\KestrelStation\\tools\\7zip\\7z.exe",
                          "C:\\Program Files\\7-Zip\\7z.exe", "C:\\Program Files (x86)\\7-Zip\\7z.exe"}));
}

// The root column is the station folder that must result. An XDG value that is unset, empty or
// relative falls back to .local/share under the home folder; an absolute one is used.
void ProfileTest::linuxLocations_data()
{
    QTest::addColumn<QString>("exeDir");
    QTest::addColumn<bool>("xdgSet");
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QString>("root");
    QTest::newRow("xdg unset") << "/opt/k" << false << ""
                               << "/home/u/.local/share/KestrelStation";
    QTest::newRow("xdg empty") << "/opt/k" << true << ""
                               << "/home/u/.local/share/KestrelStation";
    QTest::newRow("xdg relative ignored") << "/opt/k" << true << "rel/data"
                                          << "/home/u/.local/share/KestrelStation";
    // Both folders end in a slash here, so this row also checks that neither leads to a doubled
    // one: /opt/k/ must still give /opt/k/data, and /srv/xdg/ must give /srv/xdg/KestrelStation.
    QTest::newRow("xdg set") << "/opt/k/" << true << "/srv/xdg/"
                             << "/srv/xdg/KestrelStation";
}

void ProfileTest::linuxLocations()
{
    QFETCH(QString, exeDir);
    QFETCH(bool, xdgSet);
    QFETCH(QString, xdg);
    QFETCH(QString, root);
    const std::string dir = exeDir.toStdString();
    // The home folder is a fixed argument and XDG comes from the row, so the expectations don't
    // depend on the environment of the machine running the test.
    const auto x = opt(xdg, xdgSet);
    const std::string home = "/home/u";
    QCOMPARE(QString::fromStdString(linux_profile::stationDataDir(x, home)), root + "/data");
    QCOMPARE(qtList(linux_profile::clientConfigCandidates(dir, x, home)),
             QStringList({"/opt/k/data/client_config.json", root + "/data/client_config.json",
                          root + "/data/cloud_test.json"}));
    // The admin path takes neither XDG nor home: it stays beside the program in each row.
    QCOMPARE(QString::fromStdString(linux_profile::adminConfigPath(dir)), QString("/opt/k/data/admin_config.json"));
    QCOMPARE(qtList(linux_profile::adminConfigCandidates(dir, x, home)),
             QStringList({"/opt/k/data/admin_config.json", root + "/data/admin_config.json"}));
    // The last two entries are bare names without a folder, the form that a PATH search takes, and
    // they come after both full paths.
    QCOMPARE(qtList(linux_profile::sevenZipCandidates(dir, x, home)),
             QStringList({"/opt/k/data/7zip/7zz", root + "/tools/7zip/7zz", "7zz", "7z"}));
}

// A non-empty profile gets Desktop\KestrelStation, or Desktop/KestrelStation on Linux, added to
// it. When it is unset or empty, Windows falls back to the public desktop and Linux to the desktop
// folder passed as second argument.
void ProfileTest::desktopRoot_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<bool>("profileSet");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("expected");
    QTest::newRow("win set") << true << true << "C:\\Users\\李"
                             << "C:\\Users\\李\\Desktop\\KestrelStation";
    QTest::newRow("win set, trailing sep") << true << true << "C:\\Users\\me\\"
                                           << "C:\\Users\\me\\Desktop\\KestrelStation";
    QTest::newRow("win unset") << true << false << ""
                               << "C:\\Users\\Public\\Desktop\\KestrelStation";
    QTest::newRow("win empty") << true << true << ""
                               << "C:\\Users\\Public\\Desktop\\KestrelStation";
    QTest::newRow("linux set") << false << true << "/tmp/p"
                               << "/tmp/p/Desktop/KestrelStation";
    QTest::newRow("linux unset uses desktop dir") << false << false << ""
                                                  << "/home/u/Schreibtisch/KestrelStation";
    QTest::newRow("linux empty uses desktop dir") << false << true << ""
                                                  << "/home/u/Schreibtisch/KestrelStation";
}

void ProfileTest::desktopRoot()
{
    QFETCH(bool, windows);
    QFETCH(bool, profileSet);
    QFETCH(QString, profile);
    QFETCH(QString, expected);
    const auto p = opt(profile, profileSet);
    // The Linux fallback is deliberately not called "Desktop": the given folder must be used as it
    // is, with only KestrelStation added, because desktop folders can have localized names.
    const auto root = windows ? windows_profile::desktopRoot(p) : linux_profile::desktopRoot(p, "/home/u/Schreibtisch");
    QCOMPARE(QString::fromStdString(root), expected);
}

// The expected strings follow the usual Windows argument parsing rules. An argument is wrapped in
// quotes only when it is empty or holds a space, a tab or a quote, and backslashes are special
// only directly before a quote.
void ProfileTest::windowsQuoting_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "url.dll,FileProtocolHandler"
                           << "url.dll,FileProtocolHandler";
    // Without the pair of quotes an empty argument would vanish from the command line and the ones
    // after it would move up.
    QTest::newRow("empty") << ""
                           << "\"\"";
    QTest::newRow("space") << "C:\\Program Files\\a b"
                           << "\"C:\\Program Files\\a b\"";
    // The last backslash is doubled because the closing quote follows it. Left single, it would
    // escape that quote and the argument would run on into the next; the backslash after C: has no
    // quote behind it and stays single.
    QTest::newRow("backslashes before closing quote") << "C:\\My Dir\\"
                                                      << "\"C:\\My Dir\\\\\"";
    QTest::newRow("embedded quote") << "a\"b"
                                    << "\"a\\\"b\"";
    // Two backslashes stand before the quote. They double to four, and a fifth escapes the quote
    // itself, so n backslashes before a quote become 2n+1.
    QTest::newRow("backslashes before quote") << "a\\\\\"b"
                                              << "\"a\\\\\\\\\\\"b\"";
    // Nothing here calls for wrapping, so neither the leading pair nor the final backslash is
    // doubled.
    QTest::newRow("unc without space untouched") << "\\\\srv\\share\\"
                                                 << "\\\\srv\\share\\";
    QTest::newRow("tab") << "a\tb"
                         << "\"a\tb\"";
}

void ProfileTest::windowsQuoting()
{
    QFETCH(QString, arg);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(windows_profile::quoteArgument(arg.toStdString())), expected);
    // The same quoting must apply inside a whole command line, with one space between the parts.
    // The program path holds a space, so it is always quoted, and the empty row must still end in
    // a visible pair of quotes.
    const auto line = windows_profile::commandLine({"C:\\x y\\p.exe", arg.toStdString()});
    QCOMPARE(QString::fromStdString(line), "\"C:\\x y\\p.exe\" " + expected);
}

void ProfileTest::cmdStart_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");  // empty: refused
    // /d skips the AutoRun commands and /v:off turns off delayed expansion with exclamation marks.
    // The empty pair of quotes is the window title for start, which would otherwise take a first
    // quoted argument as the title.
    const QString head = "C:\\Windows\\system32\\cmd.exe /d /v:off /c start \"\" ";
    QTest::newRow("plain") << "https://example.com/a" << head + "https://example.com/a";
    // Each character that cmd treats as an operator gets a caret, and so does the caret itself.
    // The tail ^! therefore becomes ^^^!: two characters, each with its own caret.
    QTest::newRow("operators escaped") << "https://e.com/?a=1&b=2|x<y>(z)^!"
                                       << head + "https://e.com/?a=1^&b=2^|x^<y^>^(z^)^^^!";
    // Percent signs are expanded before carets are removed. With ^%PATH^% cmd looks for a variable
    // named PATH^ instead of PATH, finds none on a command line and leaves the text, after which
    // the carets drop out.
    QTest::newRow("variables cannot expand")
        << "https://e.com/%PATH%/%E4%B8%AD" << head + "https://e.com/^%PATH^%/^%E4^%B8^%AD";
    // From here on the URL is refused as a whole instead of being escaped. A space would split it
    // into two arguments for start.
    QTest::newRow("space refused") << "https://e.com/a b"
                                   << "";
    // A double quote opens a quoted stretch in which cmd takes carets literally, so the escaping
    // used above would no longer hold.
    QTest::newRow("quote refused") << "https://e.com/\"&calc"
                                   << "";
    QTest::newRow("newline refused") << "https://e.com/\r\ncalc"
                                     << "";
    // start reads a leading slash as one of its own switches, so this text would never be opened
    // as an address.
    QTest::newRow("start switch refused") << "/min"
                                          << "";
    QTest::newRow("empty refused") << ""
                                   << "";
}

void ProfileTest::cmdStart()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    const auto line = windows_profile::cmdStartCommandLine("C:\\Windows\\system32\\cmd.exe", url.toStdString());
    // An empty expectation stands for a refusal, so the optional must be filled exactly when the
    // expectation is not empty. The text is compared only after that, since a refused URL has no
    // line to read.
    QCOMPARE(line.has_value(), !expected.isEmpty());
    if (line)
        QCOMPARE(QString::fromStdString(*line), expected);
}

void ProfileTest::windowsHandOffScript_data()
{
    // Every quote that ends a single-quoted PowerShell string, as it appears in
    // the client's folder and as it must be written (doubled).
    QTest::addColumn<QByteArray>("quote");
    // The column holds raw UTF-8 bytes, so the script can be compared byte for byte without any
    // conversion in between.
    QTest::newRow("apostrophe") << QByteArray("'");
    QTest::newRow("U+2018") << QByteArray("\xE2\x80\x98");
    QTest::newRow("U+2019") << QByteArray("\xE2\x80\x99");
    QTest::newRow("U+201A") << QByteArray("\xE2\x80\x9A");
    QTest::newRow("U+201B") << QByteArray("\xE2\x80\x9B");
}

void ProfileTest::windowsHandOffScript()
{
    QFETCH(QByteArray, quote);
    // The quote lands inside a folder name, D'Angelo for the first row. Only the client's path
    // carries it; the installer and script paths are plain.
    const QByteArray client = "C:\\Users\\D" + quote + "Angelo\\k\\kestrel_station.exe";
    const auto script = windows_profile::handOffScript("C:\\Temp\\kestrel_launcher_update\\kestrel-0.11.exe",
                                                       client.toStdString(),
                                                       "C:\\Temp\\kestrel_launcher_update\\install_kestrel_update.ps1");
    // The script starts with a UTF-8 byte order mark, without which Windows PowerShell would read
    // it in the system's ANSI code page and garble non-ASCII paths. -PassThru with -Wait yields
    // the process object whose ExitCode is read next. The client starts only on exit code 0, while
    // both removals run either way, the script's own file last.
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "Start-Sleep -Seconds 2\r\n"
        "$install = Start-Process -FilePath 'C:\\Temp\\kestrel_launcher_update\\kestrel-0.11.exe' "
        "-ArgumentList @('/VERYSILENT','/SUPPRESSMSGBOXES','/NORESTART','/CLOSEAPPLICATIONS') -Wait -PassThru\r\n"
        "if ($install.ExitCode -eq 0) { Start-Process -FilePath 'C:\\Users\\D" +
        quote + quote +
        "Angelo\\k\\kestrel_station.exe' }\r\n"
        "Remove-Item -LiteralPath 'C:\\Temp\\kestrel_launcher_update\\kestrel-0.11.exe' -Force -ErrorAction "
        "SilentlyContinue\r\n"
        "Remove-Item -LiteralPath 'C:\\Temp\\kestrel_launcher_update\\install_kestrel_update.ps1' -Force -ErrorAction "
        "SilentlyContinue\r\n";
    QCOMPARE(QByteArray::fromStdString(script), expected);
    QCOMPARE(QString::fromStdString(windows_profile::handOffScriptName()), QString("install_kestrel_update.ps1"));
    // -File has to come last among the options, because PowerShell takes whatever follows it as
    // the script and the script's arguments.
    const std::vector<std::string> command{"powershell.exe", "-NoProfile", "-ExecutionPolicy",
                                           "Bypass",         "-File",      "C:\\T\\s.ps1"};
    QVERIFY(windows_profile::handOffCommand("C:\\T\\s.ps1") == command);
}

void ProfileTest::linuxHandOffScriptRuns_data()
{
    QTest::addColumn<int>("installerExit");
    QTest::newRow("installer succeeds") << 0;
    QTest::newRow("installer fails") << 3;
}

// Runs the real script with stand-ins for installer and client, in folders whose
// names carry quotes and spaces, and checks the five steps by their traces.
void ProfileTest::linuxHandOffScriptRuns()
{
    QFETCH(int, installerExit);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString base = tmp.path();
    // One folder name holds an apostrophe and a space and the other a space, so a path that the
    // script leaves unquoted or quotes wrongly breaks the run.
    QVERIFY(QDir(base).mkpath("it's client"));
    QVERIFY(QDir(base).mkpath("up date"));
    const QString clientDir = base + "/it's client";
    const QString trace = base + "/trace.txt";
    const QString installer = base + "/up date/kestrel-0.11.exe";
    const QString client = clientDir + "/kestrel_station";
    const QString script = base + "/up date/" + QString::fromStdString(linux_profile::handOffScriptName());

    // The exec flag adds the owner's execute bit. The installer and the script are written without
    // it, so both must be passed to a shell as files; the client gets it.
    const auto write = [](const QString& path, const QByteArray& text, bool exec) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        if (exec)
            f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    };
    // The temporary folder's path goes into the text of two shell scripts below, so it needs
    // quoting there as well.
    const QByteArray traceQ = QByteArray::fromStdString(linux_profile::shellQuote(trace.toStdString()));
    // "$*" joins the received arguments with single spaces, so the trace shows them as they
    // arrived, after the shell has removed its quotes. The bar closes the entry, and the script
    // then exits with the row's code.
    write(installer,
          "printf 'installer %s|' \"$*\" >> " + traceQ + "\nexit " + QByteArray::number(installerExit) + "\n", false);
    write(client, "#!/bin/sh\nprintf 'client|' >> " + traceQ + "\n", true);
    write(script,
          QByteArray::fromStdString(
              linux_profile::handOffScript(installer.toStdString(), client.toStdString(), script.toStdString())),
          false);

    // Two parts are expected: the program to run and the script's path. QProcess passes the path
    // as one argument without a shell, so the space in it needs no quoting here.
    const auto command = linux_profile::handOffCommand(script.toStdString());
    QCOMPARE(command.size(), std::size_t(2));
    QProcess sh;
    sh.start(QString::fromStdString(command[0]), {QString::fromStdString(command[1])});
    QVERIFY(sh.waitForFinished(20000));
    // The script itself ends with 0 in both rows: an installer that exits with 3 doesn't make the
    // hand-off fail.
    QCOMPARE(sh.exitCode(), 0);
    // The client is started in the background; give it a moment to leave its trace.
    // Generous: on a loaded machine the detached start can take seconds.
    if (installerExit == 0) {
        // The condition is evaluated again until it holds or 30 seconds pass. The size check comes
        // first, so the file is opened only once something has been written.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile(trace).size() > 0 &&
                [&] {
                    QFile f(trace);
                    // The installer's trace ends in "client|" too (the folder's name).
                    return f.open(QIODevice::ReadOnly) && f.readAll().endsWith("|client|");
                }(),
            30000);
    }

    QFile f(trace);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // For exit code 0 the trace is the installer's entry followed by "client|"; for 3 it stops
    // after the installer's bar. The prefix is the client's folder, not the client file.
    const QString expected =
        "installer --skip-license --exclude-subdir --prefix=" + clientDir + "|" + (installerExit == 0 ? "client|" : "");
    QCOMPARE(QString::fromUtf8(f.readAll()), expected);
    // The installer and the script are removed even when the installation failed, while the client
    // must still be there.
    QVERIFY(!QFile::exists(installer));
    QVERIFY(!QFile::exists(script));
    QVERIFY(QFile::exists(client));
}

// No window is created here, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(ProfileTest)
#include "profile_test.moc"
