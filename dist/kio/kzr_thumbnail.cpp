// The thumbnail of a KZR archive in KDE's file manager: KIO's thumbnail worker loads compiled
// plugins only, so this one runs what the package's .thumbnailer runs for the other desktops,
// `kzr render --fit --size N --max-seconds 5`, and hands KIO the picture it writes.
#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>

namespace {

// The .thumbnailer's bound; kzr stops the drawing there itself.
constexpr int kMaxSeconds = 5;
// Past kzr's own bound: time for it to end its drawing process and say why, then for an
// interrupt to end it with that process, before it is killed outright.
constexpr int kExitGraceMs = 1000;
// The sides kzr render draws; KIO scales what it gets to the size it asked for.
constexpr int kSmallestSide = 16;
constexpr int kLargestSide = 4096;

// Ends kzr if it is still running past the bound: an interrupt first, which it passes on to
// the process that draws, then a kill.
void endPastBound(QProcess& kzr) {
  if (kzr.waitForFinished((kMaxSeconds * 1000) + kExitGraceMs)) {
    return;
  }
  kzr.terminate();
  if (!kzr.waitForFinished(kExitGraceMs)) {
    kzr.kill();
    kzr.waitForFinished(kExitGraceMs);
  }
}

}  // namespace

class KzrThumbnailCreator : public KIO::ThumbnailCreator {
  Q_OBJECT
 public:
  KzrThumbnailCreator(QObject* parent, const QVariantList& args)
      : KIO::ThumbnailCreator(parent, args) {}

  KIO::ThumbnailResult create(const KIO::ThumbnailRequest& request) override {
    const QString path = request.url().toLocalFile();
    // As the thumbnailer's TryExec: the kzr on the PATH, or no thumbnail.
    const QString kzrProgram = QStandardPaths::findExecutable(QStringLiteral("kzr"));
    if (path.isEmpty() || kzrProgram.isEmpty()) {
      return KIO::ThumbnailResult::fail();
    }
    const QSize target = request.targetSize();
    const int side =
        std::clamp(std::min(target.width(), target.height()), kSmallestSide, kLargestSide);

    // The PNG comes on standard output, so nothing is left in a folder however kzr ends.
    QProcess kzr;
    kzr.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    kzr.setStandardInputFile(QProcess::nullDevice());
    kzr.start(kzrProgram,
              {QStringLiteral("render"), QStringLiteral("--fit"), QStringLiteral("--size"),
               QString::number(side), QStringLiteral("--max-seconds"), QString::number(kMaxSeconds),
               QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("--"), path});
    if (!kzr.waitForStarted()) {
      return KIO::ThumbnailResult::fail();
    }
    endPastBound(kzr);
    if (kzr.exitStatus() != QProcess::NormalExit || kzr.exitCode() != 0) {
      return KIO::ThumbnailResult::fail();
    }
    QImage picture;
    if (!picture.loadFromData(kzr.readAllStandardOutput(), "PNG")) {
      return KIO::ThumbnailResult::fail();
    }
    return KIO::ThumbnailResult::pass(picture);
  }
};

K_PLUGIN_CLASS_WITH_JSON(KzrThumbnailCreator, "kzr_thumbnail.json")

#include "kzr_thumbnail.moc"
