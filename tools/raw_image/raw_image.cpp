// Build-time helper: turns a picture into ready-to-draw pixels, so the client
// shows it without an image decoder on its start-up path.
//   raw_image <input> <output> <size>
// Output: "KRAW", width and height (native 32-bit), then premultiplied ARGB32
// rows, in the byte order of the machine that builds (and runs) the client.
#include <QFile>
#include <QImage>

#include <cstdint>
#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: raw_image <input> <output> <size>\n");
        return 2;
    }
    const int size = QByteArray(argv[3]).toInt();
    QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull() || size <= 0) {
        std::fprintf(stderr, "raw_image: cannot read %s\n", argv[1]);
        return 1;
    }
    image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "raw_image: cannot write %s\n", argv[2]);
        return 1;
    }
    const std::uint32_t header[2] = {std::uint32_t(image.width()), std::uint32_t(image.height())};
    out.write("KRAW", 4);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    for (int y = 0; y < image.height(); ++y)
        out.write(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
    return out.flush() ? 0 : 1;
}
