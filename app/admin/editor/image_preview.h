#pragma once
// A local picture shown small: decoded and scaled on a worker thread under
// an allocation limit, so a large or hostile file never stalls the window.
#include <QLabel>

namespace kestrel {

class ImagePreview : public QLabel {
    Q_OBJECT
public:
    ImagePreview(int size, QWidget* parent = nullptr);

    // Starts decoding `path`; a later call wins over an earlier one.
    void showFile(const QString& path);
    QString file() const { return m_path; }
    bool decoded() const { return !pixmap().isNull(); }

signals:
    // The file is no picture this build can decode.
    void undecodable(const QString& path);
    void ready();

private:
    int m_size;
    QString m_path;
    int m_generation = 0;
};

}  // namespace kestrel
