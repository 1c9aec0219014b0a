/*
 * The file is opened first, and its type and size come from that same descriptor, so the checks,
 * the headers and the bytes sent concern one file even if the path is replaced meanwhile. The
 * range is resolved against that size, then the library pulls the body through a callback that
 * shares ownership of the descriptor.
 */
#include "file_response.h"

#include "byte_range.h"
#include "../http_util.h"

#include <QFile>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::gw {

namespace {

constexpr size_t kChunk = 256 * 1024;

struct OpenFile {
    int fd = -1;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

void sendFile(const httplib::Request& req, httplib::Response& res, const QString& path, const std::string& contentType)
{
    // Shared because the library calls the provider after this function has returned; the
    // descriptor closes when the last holder goes, also when an exception leaves early.
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw HttpFailure(404, "未找到该文件。");
    const auto size = std::uint64_t(st.st_size);

    const ByteRange range = resolveRange(rangeHeader(req), size);
    res.set_header("Accept-Ranges", "bytes");
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        throw HttpFailure(416, "请求的范围超出文件大小。",
                          {{"Content-Range", "bytes */" + std::to_string(size)}, {"Accept-Ranges", "bytes"}});
    }
    std::uint64_t first = 0;
    std::uint64_t length = size;
    if (range.kind == ByteRange::Kind::Partial) {
        first = range.first;
        // Both ends are inclusive: bytes 100 to 199 make a length of 100.
        length = range.last - range.first + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                            "/" + std::to_string(size));
    } else {
        res.status = 200;
    }
    if (length == 0) {
        res.set_content("", contentType);
        return;
    }
    res.set_content_provider(
        size_t(length), contentType, [file, first](size_t offset, size_t want, httplib::DataSink& sink) {
            char buffer[kChunk];
            // The offset counts from the start of the answer, so with first at 100 an offset of 50
            // reads the file at 150.
            const ssize_t got = ::pread(file->fd, buffer, std::min(want, kChunk), off_t(first + offset));
            if (got <= 0)
                return false;  // the file shrank: end the answer short
            return sink.write(buffer, size_t(got));
        });
}

}  // namespace kestrel::gw
