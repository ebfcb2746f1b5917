// One thumbnail asked of KIO as KDE's file manager asks it: a PreviewJob over one file with the
// plugins the file manager enables by default, which must include the package's. KIO starts its
// thumbnail worker, which loads the plugin found on QT_PLUGIN_PATH.
//
//   kzr_kio_preview SIZE FILE OUT.png   exit 0: OUT.png is the preview; 1: KIO reported that
//                                       it failed; 2: usage, or the plugin is not offered
// Either way the milliseconds from the request to KIO's answer are printed.
#include <KFileItem>
#include <KIO/PreviewJob>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

namespace {

const QString kPlugin = QStringLiteral("kzr_thumbnail");

int usage(const char* message) {
  std::fprintf(stderr, "kzr_kio_preview: %s\n", message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  bool sizeOk = false;
  const int size = args.value(1).toInt(&sizeOk);
  if (args.size() != 4 || !sizeOk || size <= 0) {
    return usage("usage: kzr_kio_preview SIZE FILE OUT.png");
  }
  const QStringList plugins = KIO::PreviewJob::defaultPlugins();
  if (!plugins.contains(kPlugin)) {
    return usage("kzr_thumbnail is not among the plugins enabled by default");
  }

  const KFileItem item(QUrl::fromLocalFile(args[2]));
  auto* job = KIO::filePreview(KFileItemList{item}, QSize(size, size), &plugins);
  QElapsedTimer clock;
  clock.start();
  int status = 1;
  QObject::connect(
      job, &KIO::PreviewJob::gotPreview, [&](const KFileItem&, const QPixmap& preview) {
        status = preview.toImage().save(args[3], "PNG") ? 0 : usage("cannot write the picture");
      });
  QObject::connect(job, &KJob::result, [&] {
    QTextStream(stdout) << clock.elapsed() << "\n";
    app.exit(status);
  });
  return app.exec();
}
