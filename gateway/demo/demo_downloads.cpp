/*
 * Fills a netdisk folder and the matching database rows with reproducible sample downloads. For
 * most samples, seedDemoDownloads writes source files into a build folder, has 7-Zip pack them,
 * moves the archives into the netdisk under fixed ids and links them to a pack. Files must be in
 * place before they are linked, because sharing reads their size and hash from disk. Packs that
 * already have files are skipped, so repeated runs only add what is lacking.
 */
#include "demo_downloads.h"

#include "demo_images.h"
#include "../netdisk/object_key.h"
#include "../storage/storage.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <stdexcept>

namespace kestrel::gw::demo {

// Used both for making the neon archive and for the password stored with its pack, so the two
// cannot drift apart.
const char* const kNeonArchivePassword = "neon-night-42";

namespace {

constexpr qint64 kMiB = 1024 * 1024;

struct DemoFile {
    QString name;    // as the pack lists it
    QString fileId;  // on the netdisk
};

void fail(const QString& what)
{
    // Throws every time; callers rely on it not returning and go on without an else.
    throw std::runtime_error(what.toStdString());
}

void writeFile(const QString& path, const QByteArray& data)
{
    // Creates the parent folders too, which is also how the build folder comes into being.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        fail(QStringLiteral("cannot write demo file ") + path);
}

// Incompressible, but the same on every run.
QByteArray noise(quint32 seed, qint64 size)
{
    // A fixed seed fixes the bytes, and data that does not shrink makes the archive size, and so
    // the number of volumes, predictable.
    QRandomGenerator rng(seed);
    QByteArray out(size, Qt::Uninitialized);
    // Whole 32-bit words first, then the loop fills the remainder: a size of 10 gives two words
    // and then bytes 8 and 9.
    rng.fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    for (qint64 i = size / 4 * 4; i < size; ++i)
        out[i] = char(rng.bounded(256));
    return out;
}

QByteArray jpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 92);
    return bytes;
}

// 7-Zip run directly (no shell), its arguments as a list, stdin closed.
void run7z(const QString& program, const QString& workDir, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    // Both output streams are merged so that the error message below can quote whatever 7-Zip
    // printed.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // With its input closed, a program that asks a question reads end of file instead of waiting
    // for an answer.
    p.closeWriteChannel();
    // Allows 10 seconds to start and 120 to finish. The exit status and code mean something only
    // after the first two tests have passed, so the order matters.
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0)
        fail(QStringLiteral("7-Zip could not make a demo archive: ") + QString::fromLocal8Bit(p.readAll()).trimmed());
}

// Files already on the netdisk, each shared under an id and code derived
// from its file id (so the demo's links stay the same from run to run).
QList<PackFileEntry> shareFiles(Storage& storage, const QString& netdiskRoot, const QList<DemoFile>& files)
{
    NetdiskStore& n = storage.netdisk();
    QList<PackFileEntry> entries;
    for (const DemoFile& f : files) {
        QFile file(QDir(netdiskRoot).filePath(f.fileId));
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("demo file missing: ") + file.fileName());
        QCryptographicHash sha(QCryptographicHash::Sha256);
        // Hashes from the open file in pieces, without loading it whole.
        sha.addData(&file);
        // Packs that share files, as the two starfall packs do, bring the same ids here twice, so
        // adding a file or a share has to tolerate a repeat.
        n.addFile({f.fileId, f.name, file.size(), QString::fromLatin1(sha.result().toHex()), f.fileId});
        const QByteArray digest = QCryptographicHash::hash(f.fileId.toUtf8(), QCryptographicHash::Sha1).toHex();
        // The 40 hex digits are split without overlap: digits 0 to 10 follow the "d" of the share
        // id, and digits 11 to 14 form the code.
        const QString shareId = QStringLiteral("d") + QString::fromLatin1(digest.left(11));
        const QString code = QString::fromLatin1(digest.mid(11, 4));
        n.addShare({shareId, code, f.fileId, false});
        entries.append({encodeObjectKey({shareId, code, f.fileId}), f.name, file.size()});
    }
    return entries;
}

// The pack's files, already on the netdisk, as the shares and links of it.
void link(Storage& storage, const QString& packId, const QString& netdiskRoot, const QList<DemoFile>& files)
{
    // These rows are what the done test in seedDemoDownloads looks for, so linking marks a pack as
    // finished and belongs after its files are complete.
    storage.netdisk().setPackFiles(packId, shareFiles(storage, netdiskRoot, files));
}

// Moves what 7-Zip made into the netdisk folder under the given ids.
QList<DemoFile> collect(const QString& buildDir, const QString& netdiskRoot, const QStringList& names,
                        const QString& idPrefix)
{
    QList<DemoFile> out;
    for (int i = 0; i < names.size(); ++i) {
        // Numbered from 1 in the order of names: the prefix demo-neon gives demo-neon-1, then
        // demo-neon-2.
        const QString id = QStringLiteral("%1-%2").arg(idPrefix).arg(i + 1);
        const QString target = QDir(netdiskRoot).filePath(id);
        // QFile::rename does not overwrite, so a file left by an unfinished run has to go first.
        QFile::remove(target);
        if (!QFile::rename(QDir(buildDir).filePath(names[i]), target))
            fail(QStringLiteral("cannot move demo file ") + names[i]);
        out.append({names[i], id});
    }
    return out;
}

QStringList volumesOf(const QString& dir, const QString& archive)
{
    // 7-Zip names volumes archive.001, archive.002 and so on; sorting by name puts them in volume
    // order, which collect turns into ids.
    QStringList names = QDir(dir).entryList({archive + QStringLiteral(".*")}, QDir::Files, QDir::Name);
    return names;
}

}  // namespace

QString sevenZipProgram()
{
    // 7zz is preferred when both are installed. An empty result tells the caller there is none.
    for (const char* name : {"7zz", "7z"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

void seedDemoDownloads(Storage& storage, const QString& netdiskRoot, const QString& defaultArchivePassword)
{
    if (!QDir().mkpath(netdiskRoot))
        fail(QStringLiteral("cannot create ") + netdiskRoot);
    const QString build = QDir(netdiskRoot).filePath(QStringLiteral(".demo-build"));
    // Clears what an interrupted run left behind. 7-Zip's "a" command adds to an existing archive,
    // so a stale one would end up with mixed contents.
    QDir(build).removeRecursively();
    NetdiskStore& n = storage.netdisk();
    // Asked per pack, so a run that stopped halfway resumes with the packs still lacking files.
    auto done = [&](const QString& packId) { return !n.packFiles(packId).isEmpty(); };

    // Plain files: a setup program and its notes.
    if (!done(QStringLiteral("pk-pixel-sprites"))) {
        QByteArray setup = noise(7, 3 * kMiB / 2);
        // The two bytes that open a Windows executable replace two bytes of noise, so the length
        // stays at 1.5 MiB.
        setup.replace(0, 2, "MZ");
        writeFile(QDir(netdiskRoot).filePath(QStringLiteral("demo-pixel-1")), setup);
        writeFile(
            QDir(netdiskRoot).filePath(QStringLiteral("demo-pixel-2")),
            QStringLiteral("像素冒险岛 精灵图与音效包（演示数据）\r\n\r\n运行 setup.exe 即可解出全部精灵图与音效。\r\n")
                .toUtf8());
        link(storage, QStringLiteral("pk-pixel-sprites"), netdiskRoot,
             {{QStringLiteral("setup.exe"), QStringLiteral("demo-pixel-1")},
              {QStringLiteral("readme.txt"), QStringLiteral("demo-pixel-2")}});
    }

    const QString zip = sevenZipProgram();
    if (zip.isEmpty()) {
        // Not an error: the plain files above are already linked, and a later run with 7-Zip
        // present makes the rest.
        qWarning("no 7-Zip (7zz or 7z) on PATH: the demo archives are not made");
        return;
    }
    // The folder and archive names are relative to the build folder, where run7z starts. It must
    // exist by then, so write the source files before calling this.
    auto archive = [&](const QString& folder, const QString& archiveName, const QString& password, bool volumes) {
        // Level 1 compresses fast, which is enough for noise. -mhe=on encrypts the file names as
        // well as the data, and -y answers any prompt with yes.
        QStringList args = {QStringLiteral("a"),       QStringLiteral("-t7z"),          QStringLiteral("-mx=1"),
                            QStringLiteral("-mhe=on"), QStringLiteral("-p") + password, QStringLiteral("-y")};
        if (volumes)
            args << QStringLiteral("-v1m");
        args << archiveName << folder;
        run7z(zip, build, args);
    };

    // One resource, two variants, the very same three volumes.
    if (!done(QStringLiteral("pk-starfall-pc")) || !done(QStringLiteral("pk-starfall-mobile"))) {
        // If either pack lacks files, the volumes are made again for both under the same ids.
        const QString folder = QStringLiteral("星陨遗迹 角色模型与贴图");
        // The three noise files add up to 1100 + 900 + 500 = 2500 KiB, about 2.4 MiB, which 1 MiB
        // volumes split into three.
        writeFile(build + QLatin1Char('/') + folder + QStringLiteral("/models/hero_01.mesh"), noise(11, 1100 * 1024));
        writeFile(build + QLatin1Char('/') + folder + QStringLiteral("/textures/hero_01_albedo.tex"),
                  noise(12, 900 * 1024));
        writeFile(build + QLatin1Char('/') + folder + QStringLiteral("/textures/hero_01_normal.tex"),
                  noise(13, 500 * 1024));
        writeFile(build + QLatin1Char('/') + folder + QStringLiteral("/说明.txt"),
                  QStringLiteral("星陨遗迹 全角色模型与贴图（演示数据）\r\n").toUtf8());
        const QString name = QStringLiteral("StarfallRelics.7z");
        archive(folder, name, defaultArchivePassword, true);
        const QList<DemoFile> files =
            collect(build, netdiskRoot, volumesOf(build, name), QStringLiteral("demo-starfall"));
        // Checked before linking, so a wrong count leaves neither pack linked to these volumes.
        if (files.size() != 3)
            fail(QStringLiteral("the starfall demo archive has %1 volumes, not 3").arg(files.size()));
        link(storage, QStringLiteral("pk-starfall-pc"), netdiskRoot, files);
        link(storage, QStringLiteral("pk-starfall-mobile"), netdiskRoot, files);
    }

    // Two volumes with the pack's own password.
    if (!done(QStringLiteral("pk-neon-story"))) {
        const QString folder = QStringLiteral("霓虹夜话 互动影游");
        // 1200 + 500 = 1700 KiB, about 1.7 MiB, hence two volumes.
        writeFile(build + QLatin1Char('/') + folder + QStringLiteral("/chapter01.video"), noise(21, 1200 * 1024));
        writeFile(build + QLatin1Char('/') + folder + QStringLiteral("/chapter02.video"), noise(22, 500 * 1024));
        const QString name = QStringLiteral("NeonNights.7z");
        archive(folder, name, QString::fromLatin1(kNeonArchivePassword), true);
        link(storage, QStringLiteral("pk-neon-story"), netdiskRoot,
             collect(build, netdiskRoot, volumesOf(build, name), QStringLiteral("demo-neon")));
        // The other archives use the default password; this one differs, so its password has to be
        // stored with the pack.
        n.setArchivePassword(QStringLiteral("pk-neon-story"), QString::fromLatin1(kNeonArchivePassword));
    }

    // One archive of CG pictures.
    if (!done(QStringLiteral("pk-moonlit-cg"))) {
        const QString folder = QStringLiteral("月下回廊 CG 合集");
        // Pictures are named CG_01 to CG_06, each drawn from its own seed.
        for (int i = 0; i < 6; ++i)
            writeFile(build + QStringLiteral("/%1/CG_%2.jpg").arg(folder).arg(i + 1, 2, 10, QLatin1Char('0')),
                      jpeg(drawGallery(0x4d6f6f6e + quint32(i), i)));
        const QString name = QStringLiteral("MoonlitCorridor_CG.7z");
        // Without volumes 7-Zip writes one file under the plain name, which volumesOf would not
        // match; collect therefore gets the name itself.
        archive(folder, name, defaultArchivePassword, false);
        link(storage, QStringLiteral("pk-moonlit-cg"), netdiskRoot,
             collect(build, netdiskRoot, {name}, QStringLiteral("demo-moonlit")));
    }

    // Two volumes shared on the netdisk and linked to nothing yet: what an
    // operator pastes into the resource editor (links in gateway/README.md).
    if (!n.file(QStringLiteral("demo-aurora-1"))) {
        // No pack refers to these files, so the record of the first one serves as the mark that
        // this part is done.
        const QString folder = QStringLiteral("极光旅人 设定集");
        writeFile(build + QLatin1Char('/') + folder + QStringLiteral("/artbook.pdf"), noise(41, 1300 * 1024));
        writeFile(build + QLatin1Char('/') + folder + QStringLiteral("/说明.txt"),
                  QStringLiteral("极光旅人 设定集（演示数据）\r\n").toUtf8());
        const QString name = QStringLiteral("AuroraTraveler.7z");
        archive(folder, name, defaultArchivePassword, true);
        const QList<DemoFile> files = collect(build, netdiskRoot, volumesOf(build, name), QStringLiteral("demo-aurora"));
        // A wrong count stops before anything is recorded, so the next run tries this part again.
        if (files.size() != 2)
            fail(QStringLiteral("the aurora demo archive has %1 volumes, not 2").arg(files.size()));
        shareFiles(storage, netdiskRoot, files);
    }

    // A damaged archive: its data fails the check when unpacked.
    if (!done(QStringLiteral("pk-ost-collection"))) {
        const QString folder = QStringLiteral("晨雾之城 原声音乐集");
        writeFile(build + QLatin1Char('/') + folder + QStringLiteral("/01 晨雾.flac"), noise(31, 800 * 1024));
        const QString name = QStringLiteral("MistyCity_OST.7z");
        archive(folder, name, defaultArchivePassword, false);
        // The zeros replace 64 KiB from the middle without changing the length. A 7z file keeps
        // its headers at the start and end, so they survive and only the packed data is hit.
        QFile damaged(QDir(build).filePath(name));
        if (!damaged.open(QIODevice::ReadWrite) || !damaged.seek(damaged.size() / 2) ||
            damaged.write(QByteArray(64 * 1024, '\0')) != 64 * 1024)
            fail(QStringLiteral("cannot damage the demo archive"));
        // Closing writes out the damage before the file is moved and hashed. The recorded SHA-256
        // is that of the damaged file, so a download matches it and the fault appears only on
        // unpacking.
        damaged.close();
        link(storage, QStringLiteral("pk-ost-collection"), netdiskRoot,
             collect(build, netdiskRoot, {name}, QStringLiteral("demo-ost")));
    }
    // Skipped when something above throws; the removal at the start of the next run then does this
    // work.
    QDir(build).removeRecursively();
}

}  // namespace kestrel::gw::demo
