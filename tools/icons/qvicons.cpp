// qvicons SOURCE.png OUTPUT_FOLDER SIZE...: writes OUTPUT_FOLDER/SIZExSIZE.png, the source
// picture scaled smoothly to each size, for the icon theme's size folders. Exit 1 when the
// source cannot be read or an output cannot be written.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: qvicons SOURCE.png OUTPUT_FOLDER SIZE...\n");
    return 2;
  }
  const QImage source(QString::fromLocal8Bit(argv[1]));
  if (source.isNull()) {
    std::fprintf(stderr, "qvicons: cannot read %s\n", argv[1]);
    return 1;
  }
  const QString folder = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(folder);
  for (int i = 3; i < argc; ++i) {
    const int size = QString::fromLatin1(argv[i]).toInt();
    if (size <= 0) {
      std::fprintf(stderr, "qvicons: bad size %s\n", argv[i]);
      return 2;
    }
    const QImage scaled = source.convertToFormat(QImage::Format_ARGB32)
                              .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QString out = QStringLiteral("%1/%2x%2.png").arg(folder).arg(size);
    if (!scaled.save(out, "PNG")) {
      std::fprintf(stderr, "qvicons: cannot write %s\n", qPrintable(out));
      return 1;
    }
  }
  return 0;
}
